// The image calling the port driver: each SCSIPORT.SYS service, its
// arguments read off the image's stack and translated, the stand-in's own
// service entry points called with them (the same ones the hosted driver
// links against), and the result handed back in EAX (and EDX).
#include <cstring>

#include <fmt/format.h>

#include "frame/records.h"
#include "image/image_runner.h"
#include "image/routine_stand_ins.h"
#include "nt/record_layout.h"
#include "scsi/byte_order.h"

namespace orvane::image {
namespace {

namespace layout = orvane::i386_layout;

// The registration record as the port driver reads it: either generation.
union NativeRegistration {
    // ServiceInitialize edits a record of either generation through this member, so the fields it
    // touches must lie at the same offsets in both.
    HW_INITIALIZATION_DATA_EARLIER earlier;
    HW_INITIALIZATION_DATA_CURRENT current;
};

}  // namespace

void ImageRunner::RunService(Service service) {
    uint32_t eax = 0;
    uint32_t edx = emulator_.Register(UC_X86_REG_EDX);
    auto native = [&](uint32_t index) { return addresses_.ToNative(Argument(index)); };
    auto byte = [&](uint32_t index) { return static_cast<UCHAR>(Argument(index)); };
    switch (service) {
        case Service::Initialize:
            eax = ServiceInitialize(Argument(0), Argument(1), Argument(2), Argument(3));
            break;
        case Service::GetLogicalUnit:
            eax = ServiceGetLogicalUnit(Argument(0), byte(1), byte(2), byte(3));
            break;
        case Service::Notification: {
            const auto type = static_cast<SCSI_NOTIFICATION_TYPE>(Argument(0));
            // The port driver looks at the SRB as it is now.
            SyncToNative();
            if (type == RequestComplete) {
                ScsiPortNotification(type, native(1), native(2));
            } else if (type == RequestTimerCall || type == CallDisableInterrupts ||
                       type == CallEnableInterrupts) {
                ServiceCallbackNotification(type, Argument(1), Argument(2),
                                            type == RequestTimerCall ? Argument(3) : 0);
            } else if (type == NextLuRequest) {
                ScsiPortNotification(type, native(1), byte(2), byte(3), byte(4));
            } else {
                ScsiPortNotification(type, native(1));
            }
            break;
        }
        case Service::CompleteRequest:
            SyncToNative();
            ScsiPortCompleteRequest(native(0), byte(1), byte(2), byte(3), byte(4));
            break;
        case Service::LogError:
            SyncToNative();
            ScsiPortLogError(native(0), static_cast<PSCSI_REQUEST_BLOCK>(native(1)), byte(2), byte(3),
                             byte(4), Argument(5), Argument(6));
            break;
        case Service::StallExecution:
            ScsiPortStallExecution(Argument(0));
            break;
        case Service::ConvertUlongToPhysicalAddress: {
            // An 8-byte aggregate comes back in EDX:EAX.
            const SCSI_PHYSICAL_ADDRESS address = ScsiPortConvertUlongToPhysicalAddress(Argument(0));
            eax = address.u.LowPart;
            edx = static_cast<uint32_t>(address.u.HighPart);
            break;
        }
        case Service::FlushDma:
            ScsiPortFlushDma(native(0));
            break;
    }
    emulator_.SetRegister(UC_X86_REG_EAX, eax);
    emulator_.SetRegister(UC_X86_REG_EDX, edx);
}

uint32_t ImageRunner::ServiceInitialize(uint32_t argument1, uint32_t argument2, uint32_t registration,
                                        uint32_t context) {
    uint8_t sizeBytes[4] = {};
    if (!emulator_.TryRead(registration, sizeBytes)) {
        Violation(host::Violation::ImageOutOfBounds,
                  fmt::format("ScsiPortInitialize: the registration record at {:#010x} is {}",
                              registration, confinement_.Describe(registration)));
        return static_cast<uint32_t>(STATUS_INVALID_PARAMETER);
    }
    const uint32_t size = scsi::ReadLe32(sizeBytes);
    NativeRegistration record{};
    const RecordTranslation* translation = nullptr;
    if (size == layout::hw_initialization_data_current::kSize) {
        translation = &CurrentRegistrationRecord();
    } else if (size == layout::hw_initialization_data_earlier::kSize) {
        translation = &EarlierRegistrationRecord();
        earlierRegistration_ = true;
    }
    if (translation == nullptr) {
        // Neither generation: the port driver refuses it by its size.
        record.earlier.HwInitializationDataSize = size;
    } else {
        std::vector<uint8_t> bytes(translation->imageSize);
        if (!emulator_.TryRead(registration, bytes)) {
            Violation(host::Violation::ImageOutOfBounds,
                      fmt::format("ScsiPortInitialize: the registration record at {:#010x} runs past "
                                  "the image's memory",
                                  registration));
            return static_cast<uint32_t>(STATUS_INVALID_PARAMETER);
        }
        ToNative(*translation, bytes, &record, addresses_);
        HW_INITIALIZATION_DATA_EARLIER& shared = record.earlier;
        shared.HwInitializationDataSize =
            translation == &CurrentRegistrationRecord() ? sizeof(HW_INITIALIZATION_DATA_CURRENT)
                                                        : sizeof(HW_INITIALIZATION_DATA_EARLIER);
        auto image = [](auto routine) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine)); };
        routines_.initialize = image(shared.HwInitialize);
        routines_.startIo = image(shared.HwStartIo);
        routines_.interrupt = image(shared.HwInterrupt);
        routines_.findAdapter = image(shared.HwFindAdapter);
        routines_.resetBus = image(shared.HwResetBus);
        routines_.dmaStarted = image(shared.HwDmaStarted);
        // The port driver calls the native stand-ins; a routine left null stays null.
        shared.HwInitialize = routines_.initialize ? &ImageHwInitialize : nullptr;
        shared.HwStartIo = routines_.startIo ? &ImageHwStartIo : nullptr;
        shared.HwInterrupt = routines_.interrupt ? &ImageHwInterrupt : nullptr;
        shared.HwFindAdapter = routines_.findAdapter ? &ImageHwFindAdapter : nullptr;
        shared.HwResetBus = routines_.resetBus ? &ImageHwResetBus : nullptr;
        shared.HwDmaStarted = routines_.dmaStarted ? &ImageHwDmaStarted : nullptr;
        // This port driver never saves adapter state, so nothing calls it.
        shared.HwAdapterState = nullptr;
        // The port driver allocates the records in its own layout, which the
        // runner translates; a size that is not the image's own record
        // cannot be translated.
        if (shared.DeviceExtensionSize != layout::device_extension::kSize ||
            (shared.SpecificLuExtensionSize != 0 &&
             shared.SpecificLuExtensionSize != layout::lu_extension::kSize)) {
            Violation(host::Violation::ImageFault,
                      fmt::format("ScsiPortInitialize: records of {} and {} bytes registered; the "
                                  "driver's adapter and unit records are {} and {}",
                                  shared.DeviceExtensionSize, shared.SpecificLuExtensionSize,
                                  layout::device_extension::kSize, layout::lu_extension::kSize));
            return static_cast<uint32_t>(STATUS_INVALID_PARAMETER);
        }
        shared.DeviceExtensionSize = sizeof(HW_DEVICE_EXTENSION);
        if (shared.SpecificLuExtensionSize != 0) shared.SpecificLuExtensionSize = sizeof(SPECIFIC_LU_EXTENSION);
    }
    return static_cast<uint32_t>(ScsiPortInitialize(addresses_.ToNative(argument1),
                                                    addresses_.ToNative(argument2), reinterpret_cast<PHW_INITIALIZATION_DATA>(&record),
                                                    addresses_.ToNative(context)));
}

void ImageRunner::ServiceCallbackNotification(SCSI_NOTIFICATION_TYPE type, uint32_t extension,
                                              uint32_t routine, uint32_t microseconds) {
    host::PortDriver* port = host::PortDriver::Current();
    if (port == nullptr) return;
    const char* name = type == RequestTimerCall        ? "HwScsiTimer"
                       : type == CallDisableInterrupts ? "HwScsiDisableInterruptsCallback"
                                                       : "HwScsiEnableInterruptsCallback";
    // The port driver calls the routine later, with the adapter record: the
    // call enters the image at the routine's address.
    host::MiniportCallback callback;
    if (routine != 0) {
        callback = [this, name, routine](PVOID native) {
            Call(name, routine, {AdapterImageAddress(native)});
            ReleaseCallRecords();
        };
    }
    port->ServiceCallbackNotification(type, addresses_.ToNative(extension), std::move(callback),
                                      microseconds);
}

// Gives the image the address of its own copy of a unit record, making that copy the first time
// the unit is seen. A unit the port driver does not have comes back as 0.
uint32_t ImageRunner::ServiceGetLogicalUnit(uint32_t extension, uint8_t pathId, uint8_t targetId,
                                            uint8_t lun) {
    void* unit = ScsiPortGetLogicalUnit(addresses_.ToNative(extension), pathId, targetId, lun);
    if (unit == nullptr) return 0;
    // Keyed by the native pointer, so asking again for a unit yields the same image address, and
    // the image's changes are not overwritten by a fresh copy.
    auto known = units_.find(unit);
    if (known == units_.end()) {
        Region& region = confinement_.Give(
            fmt::format("the unit record of {}:{}:{}", pathId, targetId, lun), layout::lu_extension::kSize,
            unit, sizeof(SPECIFIC_LU_EXTENSION));
        CopyRecordToImage(UnitRecord(), region);
        // From here on SyncToNative carries this record back along with the adapter's.
        known = units_.emplace(unit, &region).first;
    }
    return known->second->address;
}

}  // namespace orvane::image
