#include "image/record_translation.h"

#include <cstring>

#include "frame/records.h"
#include "nt/record_layout.h"

namespace orvane::image {
namespace {

namespace layout = orvane::i386_layout;

// Builds one table entry: name, image offset and size, native offset and size, kind. The image
// numbers come from the layout constants and the native ones from the compiler, so a changed host
// struct is picked up on the next build while the image side stays fixed. The null pointer is only
// named inside sizeof, which does not evaluate its operand, so nothing is dereferenced.
#define ORVANE_FIELD(Record, Space, Field, Kind)                                              \
    FieldTranslation {                                                                       \
        #Field, layout::Space::Field.offset, layout::Space::Field.size, offsetof(Record, Field), \
            sizeof(static_cast<Record*>(nullptr)->Field), FieldKind::Kind                      \
    }

// A value keeps its size across the two layouts; a pointer (or an array of
// them) is 4 bytes an element in the image and 8 here.
constexpr bool Consistent(std::span<const FieldTranslation> fields) {
    // Only sizes are compared. A field left out of a table passes unnoticed here and is then not
    // copied in either direction.
    for (const FieldTranslation& f : fields) {
        // The copy loops use imageSize as the length for both sides of a value, which is correct
        // only while the two sizes agree.
        if (f.kind == FieldKind::Value && f.imageSize != f.nativeSize) return false;
        // With 8-byte host pointers, an image size of 4 needs a native size of 8, and an array of
        // two pointers needs 8 and 16. An image size of 6 fails on the remainder before the
        // division could round it down to one element.
        if (f.kind == FieldKind::Pointer &&
            (f.imageSize % 4 != 0 || f.nativeSize != f.imageSize / 4 * sizeof(void*))) {
            return false;
        }
    }
    return true;
}

// Entries need not follow the order of the struct, since each one carries its own offsets.
// DataBuffer, SenseInfoBuffer, NextSrb, OriginalRequest and SrbExtension are pointers whose
// addresses are translated; the memory they point to is not copied, and a chain through NextSrb is
// not followed. Cdb is an array, but as a Value it takes a single entry and is copied whole.
constexpr FieldTranslation kSrbFields[] = {
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, Length, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, Function, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, SrbStatus, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, ScsiStatus, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, PathId, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, TargetId, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, Lun, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, QueueTag, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, QueueAction, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, CdbLength, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, SenseInfoBufferLength, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, SrbFlags, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, DataTransferLength, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, TimeOutValue, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, DataBuffer, Pointer),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, SenseInfoBuffer, Pointer),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, NextSrb, Pointer),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, OriginalRequest, Pointer),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, SrbExtension, Pointer),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, QueueSortKey, Value),
    ORVANE_FIELD(SCSI_REQUEST_BLOCK, srb, Cdb, Value),
};
// Checked at compile time, so a wrong kind or a type of a different width stops the build instead
// of shifting or cutting data when a request is copied.
static_assert(Consistent(kSrbFields), "SCSI_REQUEST_BLOCK: a field changes size between the layouts");

// Describes one range, so an array of them needs one copy per element, stepping by the image size
// on one side and the native size on the other. RangeStart is a Value: it crosses unchanged and
// never reaches the AddressMap, unlike the AccessRanges pointer in the configuration records.
constexpr FieldTranslation kAccessRangeFields[] = {
    ORVANE_FIELD(ACCESS_RANGE, access_range, RangeStart, Value),
    ORVANE_FIELD(ACCESS_RANGE, access_range, RangeLength, Value),
    ORVANE_FIELD(ACCESS_RANGE, access_range, RangeInMemory, Value),
};
static_assert(Consistent(kAccessRangeFields), "ACCESS_RANGE: a field changes size between the layouts");

// The shorter form of the configuration record, ending at DemandMode. AccessRanges and Reserved
// are the only pointers. Translating AccessRanges changes just the address; the ranges behind it
// have to be copied separately with AccessRangeRecord. NumberOfAccessRanges is copied as it stands
// and is not used here to size anything.
constexpr FieldTranslation kEarlierConfigurationFields[] = {
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, Length, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, SystemIoBusNumber, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AdapterInterfaceType, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, BusInterruptLevel, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, BusInterruptVector, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, InterruptMode, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, MaximumTransferLength, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, NumberOfPhysicalBreaks, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, DmaChannel, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, DmaPort, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, DmaWidth, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, DmaSpeed, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AlignmentMask, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, NumberOfAccessRanges, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AccessRanges, Pointer),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, Reserved, Pointer),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, NumberOfBuses, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, InitiatorBusId, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, ScatterGather, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, Master, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, CachesData, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AdapterScansDown, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AtdiskPrimaryClaimed, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AtdiskSecondaryClaimed, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, Dma32BitAddresses, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, DemandMode, Value),
};
static_assert(Consistent(kEarlierConfigurationFields), "PORT_CONFIGURATION_INFORMATION_EARLIER: a field changes size between the layouts");

// Repeats the entries of the earlier form up to DemandMode and then adds those from MapBuffers to
// DmaSpeed2, all of them values. The common fields are listed again because their offsets are
// taken from a different struct and a different layout namespace. A change to a shared field's
// kind therefore has to be made in both tables.
constexpr FieldTranslation kCurrentConfigurationFields[] = {
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, Length, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, SystemIoBusNumber, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AdapterInterfaceType, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, BusInterruptLevel, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, BusInterruptVector, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, InterruptMode, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, MaximumTransferLength, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, NumberOfPhysicalBreaks, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaChannel, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaPort, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaWidth, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaSpeed, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AlignmentMask, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, NumberOfAccessRanges, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AccessRanges, Pointer),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, Reserved, Pointer),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, NumberOfBuses, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, InitiatorBusId, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, ScatterGather, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, Master, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, CachesData, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AdapterScansDown, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AtdiskPrimaryClaimed, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AtdiskSecondaryClaimed, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, Dma32BitAddresses, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DemandMode, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, MapBuffers, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, NeedPhysicalAddresses, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, TaggedQueuing, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AutoRequestSense, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, MultipleRequestPerLu, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, ReceiveEvent, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, RealModeInitialized, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, BufferAccessScsiPortControlled, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, MaximumNumberOfTargets, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, ReservedUchars, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, SlotNumber, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, BusInterruptLevel2, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, BusInterruptVector2, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, InterruptMode2, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaChannel2, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaPort2, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaWidth2, Value),
    ORVANE_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaSpeed2, Value),
};
static_assert(Consistent(kCurrentConfigurationFields), "PORT_CONFIGURATION_INFORMATION_CURRENT: a field changes size between the layouts");

// The entries from HwInitialize to HwAdapterState are routine addresses and go through the
// AddressMap like data pointers. A routine left null stays null in both directions, so a test for
// an absent routine still works after translation. The extension sizes are plain numbers and cross
// unchanged, with no allowance for an extension being larger in the host's layout.
constexpr FieldTranslation kEarlierRegistrationFields[] = {
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwInitializationDataSize, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, AdapterInterfaceType, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwInitialize, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwStartIo, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwInterrupt, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwFindAdapter, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwResetBus, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwDmaStarted, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwAdapterState, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, DeviceExtensionSize, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, SpecificLuExtensionSize, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, SrbExtensionSize, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, NumberOfAccessRanges, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, Reserved, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, MapBuffers, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, NeedPhysicalAddresses, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, TaggedQueuing, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, AutoRequestSense, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, MultipleRequestPerLu, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, ReceiveEvent, Value),
};
static_assert(Consistent(kEarlierRegistrationFields), "HW_INITIALIZATION_DATA_EARLIER: a field changes size between the layouts");

// Extends the earlier registration table with the vendor and device identifiers. VendorId and
// DeviceId are pointers, so only their addresses are translated, while the matching length fields
// cross as plain values. The identifier text itself is not copied here.
constexpr FieldTranslation kCurrentRegistrationFields[] = {
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwInitializationDataSize, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, AdapterInterfaceType, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwInitialize, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwStartIo, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwInterrupt, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwFindAdapter, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwResetBus, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwDmaStarted, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwAdapterState, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, DeviceExtensionSize, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, SpecificLuExtensionSize, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, SrbExtensionSize, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, NumberOfAccessRanges, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, Reserved, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, MapBuffers, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, NeedPhysicalAddresses, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, TaggedQueuing, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, AutoRequestSense, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, MultipleRequestPerLu, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, ReceiveEvent, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, VendorIdLength, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, VendorId, Pointer),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, ReservedUshort, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, DeviceIdLength, Value),
    ORVANE_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, DeviceId, Pointer),
};
static_assert(Consistent(kCurrentRegistrationFields), "HW_INITIALIZATION_DATA_CURRENT: a field changes size between the layouts");

constexpr FieldTranslation kAdapterFields[] = {
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, DataPointer, Pointer),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, DataLength, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, ActiveLu, Pointer),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, PathId, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, InitiatorId, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, BlockDelay, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, InquiryPending, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, TargetFlags, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, BlockSize, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, LinkMode, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, EppActive, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, LinkBase, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, FirstBlock, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, BlockReadRoutine, Pointer),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, BlockWriteRoutine, Pointer),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, VendorD0Command, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, Group40Command, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, DataTransferred, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, DataOverrun, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, HandshakeStalled, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, DataInBroken, Value),
    ORVANE_FIELD(HW_DEVICE_EXTENSION, device_extension, ReadyLineTells, Value),
};
static_assert(Consistent(kAdapterFields), "HW_DEVICE_EXTENSION: a field changes size between the layouts");

// The state kept per logical unit. RequestBuffer and Srb are translated as addresses, so after a
// copy to the image Srb refers to the request's image address, provided the confinement knows the
// request; otherwise it holds a handle or a passed-through number.
constexpr FieldTranslation kUnitFields[] = {
    ORVANE_FIELD(SPECIFIC_LU_EXTENSION, lu_extension, RequestState, Value),
    ORVANE_FIELD(SPECIFIC_LU_EXTENSION, lu_extension, RequestBuffer, Pointer),
    ORVANE_FIELD(SPECIFIC_LU_EXTENSION, lu_extension, RequestLength, Value),
    ORVANE_FIELD(SPECIFIC_LU_EXTENSION, lu_extension, Srb, Pointer),
};
static_assert(Consistent(kUnitFields), "SPECIFIC_LU_EXTENSION: a field changes size between the layouts");

}  // namespace

// As in the accessors below, the record is a function-local static, built on the first call and
// shared by later ones, so the returned reference stays valid for the rest of the program. The
// initializer gives the image size before the native size, in the same order as the entries of the
// field table.
const RecordTranslation& SrbRecord() {
    static const RecordTranslation record{"SCSI_REQUEST_BLOCK", layout::srb::kSize, sizeof(SCSI_REQUEST_BLOCK), kSrbFields};
    return record;
}

// Both sizes are those of a single element, which makes them the strides for walking an array of
// ranges.
const RecordTranslation& AccessRangeRecord() {
    static const RecordTranslation record{"ACCESS_RANGE", layout::access_range::kSize, sizeof(ACCESS_RANGE), kAccessRangeFields};
    return record;
}

// Must be paired with a host PORT_CONFIGURATION_INFORMATION_EARLIER. The copy functions take an
// untyped pointer, so the compiler cannot notice the earlier and current forms being mixed up.
const RecordTranslation& EarlierConfigurationRecord() {
    static const RecordTranslation record{"PORT_CONFIGURATION_INFORMATION_EARLIER", layout::port_configuration_earlier::kSize, sizeof(PORT_CONFIGURATION_INFORMATION_EARLIER), kEarlierConfigurationFields};
    return record;
}

// The larger counterpart of the earlier record. Using it on storage sized for the earlier form
// would reach past the end at MapBuffers and beyond.
const RecordTranslation& CurrentConfigurationRecord() {
    static const RecordTranslation record{"PORT_CONFIGURATION_INFORMATION_CURRENT", layout::port_configuration_current::kSize, sizeof(PORT_CONFIGURATION_INFORMATION_CURRENT), kCurrentConfigurationFields};
    return record;
}

// For registration data without the vendor and device identifiers; the host side must be a
// HW_INITIALIZATION_DATA_EARLIER.
const RecordTranslation& EarlierRegistrationRecord() {
    static const RecordTranslation record{"HW_INITIALIZATION_DATA_EARLIER", layout::hw_initialization_data_earlier::kSize, sizeof(HW_INITIALIZATION_DATA_EARLIER), kEarlierRegistrationFields};
    return record;
}

// For registration data with the identifiers; the fields from VendorIdLength on exist only in this
// form.
const RecordTranslation& CurrentRegistrationRecord() {
    static const RecordTranslation record{"HW_INITIALIZATION_DATA_CURRENT", layout::hw_initialization_data_current::kSize, sizeof(HW_INITIALIZATION_DATA_CURRENT), kCurrentRegistrationFields};
    return record;
}

// The two sizes differ from each other by more than the pointer widths may suggest, since
// alignment padding also changes, so space on each side must be reserved from its own size.
const RecordTranslation& AdapterRecord() {
    static const RecordTranslation record{"HW_DEVICE_EXTENSION", layout::device_extension::kSize, sizeof(HW_DEVICE_EXTENSION), kAdapterFields};
    return record;
}

// The image side needs the i386 size and the host side the native size; neither can stand in for
// the other.
const RecordTranslation& UnitRecord() {
    static const RecordTranslation record{"SPECIFIC_LU_EXTENSION", layout::lu_extension::kSize, sizeof(SPECIFIC_LU_EXTENSION), kUnitFields};
    return record;
}
// The window is a range of image addresses set aside for handles. It must cover at least one page,
// because the page count is used as a divisor. The confinement must not resolve addresses inside
// it: ToNative asks the confinement first, so a handle there would come back as some other memory.
AddressMap::AddressMap(const Confinement& confinement, uint32_t handleWindow, uint32_t handleWindowSize)
    : confinement_(confinement), window_(handleWindow), windowSize_(handleWindowSize) {}

uint32_t AddressMap::ToImage(const void* native) {
    if (native == nullptr) return 0;
    if (const auto address = confinement_.ToImage(native)) return *address;
    // A value such as 5 that the confinement does not know returns as 5, and ToNative gives it
    // back unchanged. A number already in use as a handle is excluded, since ToNative would turn
    // it into that handle's target.
    const auto value = reinterpret_cast<uintptr_t>(native);
    // A number that came from the image's side goes back as it came.
    if (value <= UINT32_MAX && handleTargets_.find(static_cast<uint32_t>(value)) == handleTargets_.end()) {
        return static_cast<uint32_t>(value);
    }
    // The same pointer gets the same handle each time, so the image can compare two handles for
    // equality and repeated copies of a record use up no further pages of the window.
    if (const auto known = handles_.find(native); known != handles_.end()) return known->second;
    // Handles are spaced a page apart so none is mistaken for an offset
    // into another; the window is large enough for any run.
    const uint32_t handle = window_ + static_cast<uint32_t>(handles_.size() % (windowSize_ / kPageSize)) * kPageSize;
    // The two maps must be written together. The first lets a later call find this handle again;
    // the second lets ToNative recover the pointer and keeps the number test above from treating
    // the handle as an ordinary value.
    handles_[native] = handle;
    handleTargets_[handle] = native;
    return handle;
}

// Reverses ToImage by trying the same sources: null, image memory, handles, then the bare number.
// It is const because it only looks handles up; an unknown address creates no entry.
void* AddressMap::ToNative(uint32_t address) const {
    if (address == 0) return nullptr;
    if (void* native = confinement_.ToNative(address)) return native;
    // The match is on the exact handle. A handle the image has added an offset to is not found and
    // comes back as a bare number, not as an offset into the target.
    if (const auto handle = handleTargets_.find(address); handle != handleTargets_.end()) {
        return const_cast<void*>(handle->second);
    }
    // The result is a number in pointer form, not necessarily memory that may be read. It exists
    // so that such values survive a round trip.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// Fills the image's copy from a host record. `image` must reach the end of the furthest listed
// field, as the span's indexing is not checked against its length. Bytes that no entry covers,
// such as padding, keep their previous contents, so a caller wanting them zero must clear them
// first. The map is taken non-const because a pointer seen for the first time may add a handle.
void ToImage(const RecordTranslation& record, const void* native, std::span<uint8_t> image,
             AddressMap& addresses) {
    const auto* from = static_cast<const uint8_t*>(native);
    for (const FieldTranslation& f : record.fields) {
        if (f.kind == FieldKind::Value) {
            // Values are copied byte for byte with no swapping, which relies on the host being
            // little-endian like the i386.
            std::memcpy(&image[f.imageOffset], from + f.nativeOffset, f.imageSize);
            continue;
        }
        // The loop runs once per pointer in the field. For an array of two on a 64-bit host, it
        // reads at native offsets +0 and +8 and writes at image offsets +0 and +4.
        for (uint32_t i = 0; i < f.imageSize / 4; ++i) {
            void* pointer;
            // Going through memcpy avoids any demand on alignment or on the field's declared
            // pointer type, so data pointers and routine pointers share this path.
            std::memcpy(&pointer, from + f.nativeOffset + i * sizeof(void*), sizeof pointer);
            const uint32_t address = addresses.ToImage(pointer);
            std::memcpy(&image[f.imageOffset + i * 4], &address, 4);
        }
    }
}

// Fills a host record from the image's copy. `native` must point to a record of the type the table
// was built from, since its offsets are applied without a check. Host fields not listed in the
// table keep what they held. Pointers come back correctly only through the AddressMap that made
// their handles; another map would return the handle's number as a pointer.
void ToNative(const RecordTranslation& record, std::span<const uint8_t> image, void* native,
              const AddressMap& addresses) {
    auto* to = static_cast<uint8_t*>(native);
    for (const FieldTranslation& f : record.fields) {
        if (f.kind == FieldKind::Value) {
            std::memcpy(to + f.nativeOffset, &image[f.imageOffset], f.imageSize);
            continue;
        }
        // The element count again comes from the image size, so a single pointer with image size 4
        // gives one pass, reading 4 bytes and writing a full host pointer.
        for (uint32_t i = 0; i < f.imageSize / 4; ++i) {
            uint32_t address;
            std::memcpy(&address, &image[f.imageOffset + i * 4], 4);
            void* pointer = addresses.ToNative(address);
            // The whole host pointer is written, upper half included, so no bits of an earlier
            // pointer remain in the field.
            std::memcpy(to + f.nativeOffset + i * sizeof(void*), &pointer, sizeof pointer);
        }
    }
}

}  // namespace orvane::image
