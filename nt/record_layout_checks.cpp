// The record layouts of nt/record_layout.h, checked against the records as
// this build declares them: a field that moves or grows, or a record that
// changes size, stops the image build here.
#include <stddef.h>

#include "frame/records.h"
#include "nt/record_layout.h"

namespace layout = orvane::i386_layout;

// Compares the layout constants with what the compiler makes of the real declarations, and adds no
// code or data to the image. Each record gets one size line and one line per listed field; every
// assertion stands alone, so their order has no effect. The Field token names both the member and
// the constant, so the two must be spelled alike and a rename has to be made on both sides. sizeof
// does not evaluate its operand, so the null Record pointer is never dereferenced. A deliberate
// layout change needs the declaration and the constant changed together, and a new field also
// needs a line here.
#define ORVANE_PIN_FIELD(Record, Space, Field)                                          \
    static_assert(offsetof(Record, Field) == layout::Space::Field.offset &&             \
                      sizeof(((Record*)0)->Field) == layout::Space::Field.size,         \
                  #Record "." #Field " has moved or changed size")
// Catches what the field checks cannot: a new last field leaves every listed offset alone but can
// change sizeof. A 4-byte field added after Srb in SPECIFIC_LU_EXTENSION, for example, would pass
// that record's four field lines and fail here with 20 against 16. sizeof counts trailing padding,
// so kSize must be the rounded number and not the end of the last field.
#define ORVANE_PIN_SIZE(Record, Space) \
    static_assert(sizeof(Record) == layout::Space::kSize, #Record " has changed size")


// The pointer fields of this record are pinned at 4 bytes, so these lines belong to the i386 image
// build; with 8-byte pointers they would stop the compilation.
ORVANE_PIN_SIZE(SCSI_REQUEST_BLOCK, srb);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, Length);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, Function);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, SrbStatus);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, ScsiStatus);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, PathId);
// When several lines of a block fail together, the first one points to the cause. A TargetId
// widened to 2 bytes fails here on its size, then Lun fails on its offset, 8 against 7, and later
// lines may fail only because of that shift.
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, TargetId);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, Lun);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, QueueTag);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, QueueAction);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, CdbLength);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, SenseInfoBufferLength);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, SrbFlags);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, DataTransferLength);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, TimeOutValue);
// If this field grew to 8 bytes its offset could still be 24, and only the size half of the check
// would fail here; SenseInfoBuffer would then fail on its offset, 32 against 28.
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, DataBuffer);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, SenseInfoBuffer);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, NextSrb);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, OriginalRequest);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, SrbExtension);
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, QueueSortKey);
// sizeof applied to an array member gives the whole array, here 16 bytes, and not the size of a
// pointer. A change in the array's length is therefore caught on this line.
ORVANE_PIN_FIELD(SCSI_REQUEST_BLOCK, srb, Cdb);

ORVANE_PIN_SIZE(ACCESS_RANGE, access_range);
ORVANE_PIN_FIELD(ACCESS_RANGE, access_range, RangeStart);
ORVANE_PIN_FIELD(ACCESS_RANGE, access_range, RangeLength);
// Declared as a 4-byte type, this field would still start at 12 and the record would still measure
// 16, so the size half of this line is the only check that would notice.
ORVANE_PIN_FIELD(ACCESS_RANGE, access_range, RangeInMemory);

// The earlier and current configuration records are separate types and each is pinned in full,
// even where their fields share offsets. A change made to just one of them then fails in that
// record's block alone.
ORVANE_PIN_SIZE(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, Length);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, SystemIoBusNumber);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AdapterInterfaceType);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, BusInterruptLevel);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, BusInterruptVector);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, InterruptMode);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, MaximumTransferLength);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, NumberOfPhysicalBreaks);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, DmaChannel);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, DmaPort);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, DmaWidth);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, DmaSpeed);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AlignmentMask);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, NumberOfAccessRanges);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AccessRanges);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, Reserved);
// Offset 64 is the sum of the sixteen 4-byte fields before it, 16 * 4. One more such field among
// them would put this one at 68 and shift the rest of the block with it.
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, NumberOfBuses);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, InitiatorBusId);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, ScatterGather);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, Master);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, CachesData);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AdapterScansDown);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AtdiskPrimaryClaimed);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, AtdiskSecondaryClaimed);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, Dma32BitAddresses);
// A single byte declared after this field would land at 81, in the trailing padding: the end moves
// to 82, which still rounds up to 84. No line of this block would fail, so such a field is checked
// only once it has its own constant and its own line.
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_EARLIER, port_configuration_earlier, DemandMode);

// The 124 bytes hold no padding, so here even one extra byte at the end shows up: 125 rounds up to
// 128.
ORVANE_PIN_SIZE(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, Length);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, SystemIoBusNumber);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AdapterInterfaceType);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, BusInterruptLevel);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, BusInterruptVector);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, InterruptMode);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, MaximumTransferLength);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, NumberOfPhysicalBreaks);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaChannel);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaPort);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaWidth);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaSpeed);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AlignmentMask);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, NumberOfAccessRanges);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AccessRanges);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, Reserved);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, NumberOfBuses);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, InitiatorBusId);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, ScatterGather);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, Master);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, CachesData);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AdapterScansDown);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AtdiskPrimaryClaimed);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AtdiskSecondaryClaimed);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, Dma32BitAddresses);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DemandMode);
// From here to the end of the block the constants exist only in port_configuration_current. The
// same line written for the earlier record would not compile, as its namespace has no such name.
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, MapBuffers);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, NeedPhysicalAddresses);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, TaggedQueuing);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, AutoRequestSense);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, MultipleRequestPerLu);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, ReceiveEvent);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, RealModeInitialized);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, BufferAccessScsiPortControlled);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, MaximumNumberOfTargets);
// Cut down to one byte, this array would end at 91 and alignment would still put SlotNumber at 92,
// so only the size half of this line would catch the change.
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, ReservedUchars);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, SlotNumber);
// Because one token picks both the member and the constant, this field at 96 cannot be compared by
// mistake with BusInterruptLevel at 12.
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, BusInterruptLevel2);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, BusInterruptVector2);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, InterruptMode2);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaChannel2);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaPort2);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaWidth2);
ORVANE_PIN_FIELD(PORT_CONFIGURATION_INFORMATION_CURRENT, port_configuration_current, DmaSpeed2);

// The size alone would not reveal a lost flag: five single bytes end at 61, which still rounds up
// to 64. The line naming the missing member would fail to compile instead.
ORVANE_PIN_SIZE(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwInitializationDataSize);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, AdapterInterfaceType);
// The seven entries from here to HwAdapterState are 4 bytes each, at offsets 8 to 32 in steps of
// 4. Their sizes are alike, so the offsets are what reveals a changed order: with HwStartIo and
// HwInterrupt exchanged, the two would sit at 16 and 12 and both lines would fail.
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwInitialize);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwStartIo);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwInterrupt);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwFindAdapter);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwResetBus);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwDmaStarted);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, HwAdapterState);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, DeviceExtensionSize);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, SpecificLuExtensionSize);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, SrbExtensionSize);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, NumberOfAccessRanges);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, Reserved);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, MapBuffers);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, NeedPhysicalAddresses);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, TaggedQueuing);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, AutoRequestSense);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, MultipleRequestPerLu);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_EARLIER, hw_initialization_data_earlier, ReceiveEvent);

// The five added fields take 14 bytes, yet the record grows by only 12, from 64 to 76, because
// VendorIdLength uses the two bytes that were padding in the earlier record.
ORVANE_PIN_SIZE(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwInitializationDataSize);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, AdapterInterfaceType);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwInitialize);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwStartIo);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwInterrupt);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwFindAdapter);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwResetBus);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwDmaStarted);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, HwAdapterState);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, DeviceExtensionSize);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, SpecificLuExtensionSize);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, SrbExtensionSize);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, NumberOfAccessRanges);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, Reserved);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, MapBuffers);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, NeedPhysicalAddresses);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, TaggedQueuing);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, AutoRequestSense);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, MultipleRequestPerLu);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, ReceiveEvent);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, VendorIdLength);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, VendorId);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, ReservedUshort);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, DeviceIdLength);
ORVANE_PIN_FIELD(HW_INITIALIZATION_DATA_CURRENT, hw_initialization_data_current, DeviceId);

ORVANE_PIN_SIZE(HW_DEVICE_EXTENSION, device_extension);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, DataPointer);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, DataLength);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, ActiveLu);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, PathId);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, InitiatorId);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, BlockDelay);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, InquiryPending);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, TargetFlags);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, BlockSize);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, LinkMode);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, EppActive);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, LinkBase);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, FirstBlock);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, BlockReadRoutine);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, BlockWriteRoutine);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, VendorD0Command);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, Group40Command);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, DataTransferred);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, DataOverrun);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, HandshakeStalled);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, DataInBroken);
ORVANE_PIN_FIELD(HW_DEVICE_EXTENSION, device_extension, ReadyLineTells);

ORVANE_PIN_SIZE(SPECIFIC_LU_EXTENSION, lu_extension);
ORVANE_PIN_FIELD(SPECIFIC_LU_EXTENSION, lu_extension, RequestState);
ORVANE_PIN_FIELD(SPECIFIC_LU_EXTENSION, lu_extension, RequestBuffer);
ORVANE_PIN_FIELD(SPECIFIC_LU_EXTENSION, lu_extension, RequestLength);
// This Srb is a 4-byte place inside lu_extension. It is unrelated to the lower-case srb namespace,
// which lays out the request block itself.
ORVANE_PIN_FIELD(SPECIFIC_LU_EXTENSION, lu_extension, Srb);
