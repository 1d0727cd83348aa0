#include "scsi/messages.h"

#include <string_view>

#include <fmt/format.h>

namespace orvane::scsi {
namespace {

struct NamedMessage {
    uint8_t value;
    std::string_view name;
};

constexpr NamedMessage kMessages[] = {
    {message::kCommandComplete, "COMMAND COMPLETE"},
    {message::kExtendedMessage, "EXTENDED MESSAGE"},
    {message::kSaveDataPointer, "SAVE DATA POINTER"},
    {message::kRestorePointers, "RESTORE POINTERS"},
    {message::kDisconnect, "DISCONNECT"},
    {message::kInitiatorDetectedError, "INITIATOR DETECTED ERROR"},
    {message::kAbort, "ABORT"},
    {message::kMessageReject, "MESSAGE REJECT"},
    {message::kNoOperation, "NO OPERATION"},
    {message::kMessageParityError, "MESSAGE PARITY ERROR"},
    {message::kBusDeviceReset, "BUS DEVICE RESET"},
};

}  // namespace

std::string MessageName(uint8_t value) {
    if (value & message::kIdentify) {
        return fmt::format("IDENTIFY lun {}{}", value & 7,
                           value & message::kIdentifyDisconnectAllowed ? ", disconnect allowed" : "");
    }
    for (const auto& entry : kMessages) {
        if (entry.value == value) return std::string(entry.name);
    }
    return "";
}

}  // namespace orvane::scsi
