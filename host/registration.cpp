/*
 * Turns the raw record a miniport passes in into one generation-neutral MiniportRegistration, or
 * into a refusal with a status and a readable problem. The record's own size field picks the
 * layout, and the common fields are then copied by value. The later checks look only at that copy,
 * so they are written once for both generations. The first failing check returns, so a record with
 * several faults reports just one.
 */
#include "host/registration.h"

#include <fmt/format.h>

namespace orvane::host {
namespace {

// A template because the two record types are unrelated to the compiler: each instantiation reads
// the same member names at that type's own offsets.
template <class Record>
MiniportRegistration ReadCommonFields(const Record& record, Generation generation) {
    MiniportRegistration r;
    r.generation = generation;
    r.adapterInterfaceType = record.AdapterInterfaceType;
    r.hwInitialize = record.HwInitialize;
    r.hwStartIo = record.HwStartIo;
    r.hwInterrupt = record.HwInterrupt;
    r.hwFindAdapter = record.HwFindAdapter;
    r.hwResetBus = record.HwResetBus;
    r.hwDmaStarted = record.HwDmaStarted;
    r.deviceExtensionSize = record.DeviceExtensionSize;
    r.specificLuExtensionSize = record.SpecificLuExtensionSize;
    r.numberOfAccessRanges = record.NumberOfAccessRanges;
    r.mapBuffers = record.MapBuffers;
    r.needPhysicalAddresses = record.NeedPhysicalAddresses;
    r.taggedQueuing = record.TaggedQueuing;
    r.autoRequestSense = record.AutoRequestSense;
    r.multipleRequestPerLu = record.MultipleRequestPerLu;
    r.receiveEvent = record.ReceiveEvent;
    return r;
}

RegistrationCheck Refuse(NTSTATUS status, std::string problem) {
    return RegistrationCheck{status, std::move(problem), std::nullopt};
}

}  // namespace

RegistrationCheck CheckRegistration(const void* record) {
    if (record == nullptr) return Refuse(STATUS_INVALID_PARAMETER, "no registration record");

    // The size comes first in both generations, so it can be read before we
    // know which one we hold.
    const ULONG size = static_cast<const HW_INITIALIZATION_DATA_EARLIER*>(record)->HwInitializationDataSize;
    MiniportRegistration r;
    // The match is exact. A record even one byte longer or shorter than a known layout is refused,
    // so no field is read through the wrong type.
    if (size == sizeof(HW_INITIALIZATION_DATA_CURRENT)) {
        r = ReadCommonFields(*static_cast<const HW_INITIALIZATION_DATA_CURRENT*>(record),
                             Generation::Current);
    } else if (size == sizeof(HW_INITIALIZATION_DATA_EARLIER)) {
        r = ReadCommonFields(*static_cast<const HW_INITIALIZATION_DATA_EARLIER*>(record),
                             Generation::Earlier);
    } else {
        return Refuse(STATUS_REVISION_MISMATCH,
                      fmt::format("HwInitializationDataSize {} is neither {} (current) nor {} "
                                  "(earlier)",
                                  size, sizeof(HW_INITIALIZATION_DATA_CURRENT),
                                  sizeof(HW_INITIALIZATION_DATA_EARLIER)));
    }

    // The table order decides which missing routine is named. HwInterrupt and HwDmaStarted are not
    // in it, so they may be null here and a caller must test them before use.
    const struct {
        bool missing;
        const char* name;
    } required[] = {
        {r.hwInitialize == nullptr, "HwInitialize"},
        {r.hwStartIo == nullptr, "HwStartIo"},
        {r.hwFindAdapter == nullptr, "HwFindAdapter"},
        {r.hwResetBus == nullptr, "HwResetBus"},
    };
    for (const auto& routine : required) {
        if (routine.missing) {
            return Refuse(STATUS_INVALID_PARAMETER, fmt::format("{} is null", routine.name));
        }
    }
    // Only the adapter record must have a size; a SpecificLuExtensionSize of 0 passes.
    if (r.deviceExtensionSize == 0) {
        return Refuse(STATUS_INVALID_PARAMETER, "DeviceExtensionSize is 0");
    }
    // The bound is inclusive: 1048576 bytes passes, 1048577 is refused.
    if (r.deviceExtensionSize > kMaximumExtensionSize ||
        r.specificLuExtensionSize > kMaximumExtensionSize) {
        return Refuse(STATUS_INVALID_PARAMETER,
                      fmt::format("extension sizes {} and {}: at most {} bytes each",
                                  r.deviceExtensionSize, r.specificLuExtensionSize,
                                  kMaximumExtensionSize));
    }
    // Zero ranges pass, as do 16; 17 is refused.
    if (r.numberOfAccessRanges > kMaximumAccessRanges) {
        return Refuse(STATUS_INVALID_PARAMETER,
                      fmt::format("NumberOfAccessRanges {}: at most {}", r.numberOfAccessRanges,
                                  kMaximumAccessRanges));
    }
    return RegistrationCheck{STATUS_SUCCESS, {}, r};
}

}  // namespace orvane::host
