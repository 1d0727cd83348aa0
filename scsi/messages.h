// The messages of the message phases.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::scsi {

namespace message {
constexpr uint8_t kCommandComplete = 0x00;
constexpr uint8_t kExtendedMessage = 0x01;
constexpr uint8_t kSaveDataPointer = 0x02;
constexpr uint8_t kRestorePointers = 0x03;
constexpr uint8_t kDisconnect = 0x04;
constexpr uint8_t kInitiatorDetectedError = 0x05;
constexpr uint8_t kAbort = 0x06;
constexpr uint8_t kMessageReject = 0x07;
constexpr uint8_t kNoOperation = 0x08;
constexpr uint8_t kMessageParityError = 0x09;
constexpr uint8_t kBusDeviceReset = 0x0C;
// IDENTIFY: bit 7 set, the logical unit in bits 2-0.
constexpr uint8_t kIdentify = 0x80;
constexpr uint8_t kIdentifyDisconnectAllowed = 0x40;
}  // namespace message

// "COMMAND COMPLETE", "IDENTIFY lun 0, disconnect allowed"; empty for a
// message without a name.
std::string MessageName(uint8_t message);

}  // namespace orvane::scsi
