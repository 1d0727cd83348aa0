// The port driver calling the image: each registered routine with its
// records handed over in the image's layout for the call, and handed back.
#include <cstring>

#include <fmt/format.h>

#include "frame/records.h"
#include "image/image_runner.h"
#include "image/routine_stand_ins.h"
#include "nt/record_layout.h"

namespace orvane::image {

namespace layout = orvane::i386_layout;

void ImageRunner::CopyRecordToImage(const RecordTranslation& record, const Region& region) {
    std::vector<uint8_t> bytes(record.imageSize);
    // The translation fills in only the listed fields, so the image's present bytes are read
    // first; otherwise the write below would zero the unlisted ones.
    emulator_.Read(region.address, bytes);
    ToImage(record, region.native, bytes, addresses_);
    emulator_.Write(region.address, bytes);
}

void ImageRunner::CopyRecordToNative(const RecordTranslation& record, const Region& region) {
    std::vector<uint8_t> bytes(record.imageSize);
    emulator_.Read(region.address, bytes);
    ToNative(record, bytes, region.native, addresses_);
}

Region& ImageRunner::AdapterFor(PVOID extension) {
    if (adapter_ != nullptr && extension != adapter_->native) {
        // The runner keeps one adapter record in the image's layout; a
        // second HwFindAdapter (Again set) is handed the same copy, which
        // it would share with the first.
        Violation(host::Violation::ImageFault,
                  "HwFindAdapter called for a second adapter: the runner translates one adapter "
                  "record");
        stopped_ = true;
    }
    if (adapter_ == nullptr) {
        // The port driver hands over a zero-filled record; the image's copy
        // starts as the translation of it.
        adapter_ = &confinement_.Give("the adapter record", layout::device_extension::kSize, extension,
                                      sizeof(HW_DEVICE_EXTENSION));
        CopyRecordToImage(AdapterRecord(), *adapter_);
    }
    return *adapter_;
}

// Unlike AdapterFor, this never creates the region, so the image sees its adapter record only once
// CallFindAdapter has handed it over.
uint32_t ImageRunner::AdapterImageAddress(PVOID extension) {
    // Any other record is passed as the port driver gave it; the image
    // cannot reach it.
    if (adapter_ != nullptr && extension == adapter_->native) return adapter_->address;
    return addresses_.ToImage(extension);
}

// For plain bytes that have the same layout on both sides. Listing the region in call_.buffers is
// what gets it copied back by SyncToNative and taken away by ReleaseCallRecords.
Region& ImageRunner::GiveBuffer(std::string what, void* native, uint32_t length) {
    Region& region = confinement_.Give(std::move(what), length, native, length);
    emulator_.Write(region.address, {static_cast<const uint8_t*>(native), length});
    call_.buffers.push_back(&region);
    return region;
}

void ImageRunner::GiveSrb(PSCSI_REQUEST_BLOCK srb) {
    // The buffers go in before the SRB, because its pointers to them translate to image addresses
    // only once those regions exist.
    if (srb->DataBuffer != nullptr) GiveBuffer("the SRB's data buffer", srb->DataBuffer, srb->DataTransferLength);
    if (srb->SenseInfoBuffer != nullptr) {
        GiveBuffer("the SRB's sense buffer", srb->SenseInfoBuffer, srb->SenseInfoBufferLength);
    }
    call_.srb = &confinement_.Give("the SRB", layout::srb::kSize, srb, sizeof(SCSI_REQUEST_BLOCK));
    CopyRecordToImage(SrbRecord(), *call_.srb);
}

// Copies one way only, from image to native. It has to run while the regions are still handed
// over, so that pointers between the records turn back into native pointers.
void ImageRunner::SyncToNative() {
    for (Region* buffer : call_.buffers) {
        emulator_.Read(buffer->address, {static_cast<uint8_t*>(buffer->native), buffer->size});
    }
    if (call_.srb != nullptr) CopyRecordToNative(SrbRecord(), *call_.srb);
    if (adapter_ != nullptr) CopyRecordToNative(AdapterRecord(), *adapter_);
    for (const auto& [native, unit] : units_) CopyRecordToNative(UnitRecord(), *unit);
}

// The sync must come first, since it reads the regions that are taken away next.
void ImageRunner::ReleaseCallRecords() {
    SyncToNative();
    if (call_.srb != nullptr) confinement_.Take(*call_.srb);
    for (Region* buffer : call_.buffers) confinement_.Take(*buffer);
    // Clearing call_ drops the pointers to the regions just taken, so the next SyncToNative does
    // not read through them.
    call_ = {};
    // With the request's records gone, pointers to them in the adapter and
    // unit records are plain numbers again on the port driver's side.
    if (adapter_ != nullptr) CopyRecordToNative(AdapterRecord(), *adapter_);
    for (const auto& [native, unit] : units_) CopyRecordToNative(UnitRecord(), *unit);
}

// ---- The routines --------------------------------------------------------------

NTSTATUS ImageRunner::CallDriverEntry(PVOID driverObject, PVOID argument2) {
    return static_cast<NTSTATUS>(Call("DriverEntry", image_.entryPoint,
                                      {addresses_.ToImage(driverObject), addresses_.ToImage(argument2)}));
}

ULONG ImageRunner::CallFindAdapter(PVOID extension, PVOID context, PVOID busInformation,
                                   PCHAR argumentString, PVOID configuration, PBOOLEAN again) {
    const uint32_t adapter = AdapterFor(extension).address;
    uint32_t argumentAddress = 0;
    if (argumentString != nullptr) {
        // The extra byte carries the terminator: "a=1" is handed over as 4 bytes. A null string
        // stays address 0.
        argumentAddress = GiveBuffer("the option string", argumentString,
                                     static_cast<uint32_t>(std::strlen(argumentString) + 1))
                              .address;
    }
    uint32_t againAddress = 0;
    // The image's answer in this byte reaches the caller through the sync in ReleaseCallRecords.
    if (again != nullptr) againAddress = GiveBuffer("the Again flag", again, 1).address;

    // The access ranges first, so that the configuration's pointer to them
    // translates to the image's copy.
    const RecordTranslation& record =
        earlierRegistration_ ? EarlierConfigurationRecord() : CurrentConfigurationRecord();
    // Both generations are read through the earlier type, so NumberOfAccessRanges and AccessRanges
    // must sit at the same native offsets in each.
    const auto* shared = static_cast<const PORT_CONFIGURATION_INFORMATION_EARLIER*>(configuration);
    std::vector<Region*> given;
    Region* ranges = nullptr;
    // Taken once, before the call. The image may change the count in its configuration record, but
    // the copy back must still match the region, which was sized from this value.
    const ULONG rangeCount = shared->NumberOfAccessRanges;
    if (shared->AccessRanges != nullptr) {
        ranges = &confinement_.Give("the access ranges", rangeCount * layout::access_range::kSize,
                                    *shared->AccessRanges, rangeCount * sizeof(ACCESS_RANGE));
        std::vector<uint8_t> bytes(ranges->size);
        for (ULONG i = 0; i < rangeCount; ++i) {
            // Elements are spaced by the image's record size in the bytes and by the native size
            // in the array, so range 1 starts at kSize here whatever sizeof(ACCESS_RANGE) is.
            ToImage(AccessRangeRecord(), &(*shared->AccessRanges)[i],
                    std::span(bytes).subspan(i * layout::access_range::kSize, layout::access_range::kSize),
                    addresses_);
        }
        emulator_.Write(ranges->address, bytes);
    }
    Region& config = confinement_.Give("the configuration record", record.imageSize, configuration,
                                       record.nativeSize);
    CopyRecordToImage(record, config);

    const auto found = Call("HwFindAdapter", routines_.findAdapter,
                            {adapter, addresses_.ToImage(context), addresses_.ToImage(busInformation),
                             argumentAddress, config.address, againAddress});

    // Read back while the ranges are still handed over, so that the AccessRanges pointer returns
    // as the native one and the loop below can use it.
    CopyRecordToNative(record, config);
    if (ranges != nullptr) {
        std::vector<uint8_t> bytes(ranges->size);
        emulator_.Read(ranges->address, bytes);
        for (ULONG i = 0; i < rangeCount; ++i) {
            ToNative(AccessRangeRecord(),
                     std::span<const uint8_t>(bytes).subspan(i * layout::access_range::kSize,
                                                             layout::access_range::kSize),
                     &(*shared->AccessRanges)[i], addresses_);
        }
    }
    ReleaseCallRecords();
    // The configuration and the ranges are not part of call_, so ReleaseCallRecords leaves them
    // and they are taken here.
    confinement_.Take(config);
    if (ranges != nullptr) confinement_.Take(*ranges);
    return found;
}

BOOLEAN ImageRunner::CallInitialize(PVOID extension) {
    const auto result = Call("HwInitialize", routines_.initialize, {AdapterImageAddress(extension)});
    // Needed even without an SRB: it brings the image's changes to the adapter and unit records
    // back to the port driver.
    ReleaseCallRecords();
    // A BOOLEAN comes back in the low byte of EAX and the rest may be leftovers, so the cast
    // matters: 0x12345600 is FALSE.
    return static_cast<BOOLEAN>(result);
}

BOOLEAN ImageRunner::CallInterrupt(PVOID extension) {
    const auto result = Call("HwInterrupt", routines_.interrupt, {AdapterImageAddress(extension)});
    ReleaseCallRecords();
    return static_cast<BOOLEAN>(result);
}

BOOLEAN ImageRunner::CallStartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb) {
    const uint32_t adapter = AdapterImageAddress(extension);
    uint32_t srbAddress = 0;
    if (srb != nullptr) {
        GiveSrb(srb);
        // Valid only after GiveSrb, which sets call_.srb. A null SRB reaches the image as address
        // 0.
        srbAddress = call_.srb->address;
    }
    const auto result = Call("HwStartIo", routines_.startIo, {adapter, srbAddress});
    ReleaseCallRecords();
    return static_cast<BOOLEAN>(result);
}

BOOLEAN ImageRunner::CallResetBus(PVOID extension, ULONG pathId) {
    const auto result = Call("HwResetBus", routines_.resetBus, {AdapterImageAddress(extension), pathId});
    ReleaseCallRecords();
    return static_cast<BOOLEAN>(result);
}

void ImageRunner::CallDmaStarted(PVOID extension) {
    Call("HwDmaStarted", routines_.dmaStarted, {AdapterImageAddress(extension)});
    ReleaseCallRecords();
}


// ---- The native stand-ins the port driver calls ----------------------------------


NTSTATUS ORVANE_STDCALL ImageDriverEntry(PVOID driverObject, PVOID argument2) {
    return ImageRunner::Current()->CallDriverEntry(driverObject, argument2);
}
ULONG ORVANE_STDCALL ImageHwFindAdapter(PVOID extension, PVOID context, PVOID busInformation,
                                        PCHAR argumentString, PVOID configuration, PBOOLEAN again) {
    return ImageRunner::Current()->CallFindAdapter(extension, context, busInformation, argumentString,
                                                   configuration, again);
}
BOOLEAN ORVANE_STDCALL ImageHwInitialize(PVOID extension) {
    return ImageRunner::Current()->CallInitialize(extension);
}
BOOLEAN ORVANE_STDCALL ImageHwInterrupt(PVOID extension) {
    return ImageRunner::Current()->CallInterrupt(extension);
}
BOOLEAN ORVANE_STDCALL ImageHwStartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb) {
    return ImageRunner::Current()->CallStartIo(extension, srb);
}
BOOLEAN ORVANE_STDCALL ImageHwResetBus(PVOID extension, ULONG pathId) {
    return ImageRunner::Current()->CallResetBus(extension, pathId);
}
VOID ORVANE_STDCALL ImageHwDmaStarted(PVOID extension) { ImageRunner::Current()->CallDmaStarted(extension); }


}  // namespace orvane::image
