/*
 * The port driver's records and the driver's own records as the i386 image
 * lays them out: the offset and size of every field, and each record's size.
 *
 * The image runner (image/) translates between these layouts and the hosted
 * ones at every call into and out of the shipped image; the kernel build
 * checks every number here against the declarations it compiles
 * (record_layout_checks.cpp), so a layout that moves fails the image build
 * and cannot reach the runner unnoticed.
 */
#ifndef ORVANE_NT_RECORD_LAYOUT_H
#define ORVANE_NT_RECORD_LAYOUT_H

#include <stdint.h>

namespace orvane::i386_layout {

// Fixes the i386 byte layout of eight records as compile-time constants, so code built for another
// pointer size can still reach their fields. Each record has its own namespace with kSize and one
// FieldPlace per listed field, so the same name can stand for different places: PathId is at 5 in
// srb and at 12 in device_extension. To reach a field, add its offset in bytes to the record's
// start and move exactly size bytes. Nothing here holds state or depends on an order of use; being
// inline constexpr, the constants can be included in several sources and used in static_assert.
struct FieldPlace {
    uint32_t offset;
    // Covers the whole field, arrays included, and leaves out any padding after it, so offset plus
    // size may fall short of the next field's offset.
    uint32_t size;
};

namespace srb {  // SCSI_REQUEST_BLOCK
// The places leave no gap: the 2 bytes of Length and ten single bytes make 12, nine 4-byte fields
// bring that to 48, and the 16 of Cdb to 64.
inline constexpr uint32_t kSize = 64;
inline constexpr FieldPlace Length{0, 2};
inline constexpr FieldPlace Function{2, 1};
// One byte wide with neighbours on both sides: a 4-byte write here would cover offsets 3 to 6 and
// overwrite ScsiStatus, PathId and TargetId as well.
inline constexpr FieldPlace SrbStatus{3, 1};
inline constexpr FieldPlace ScsiStatus{4, 1};
inline constexpr FieldPlace PathId{5, 1};
inline constexpr FieldPlace TargetId{6, 1};
inline constexpr FieldPlace Lun{7, 1};
inline constexpr FieldPlace QueueTag{8, 1};
inline constexpr FieldPlace QueueAction{9, 1};
inline constexpr FieldPlace CdbLength{10, 1};
inline constexpr FieldPlace SenseInfoBufferLength{11, 1};
inline constexpr FieldPlace SrbFlags{12, 4};
inline constexpr FieldPlace DataTransferLength{16, 4};
inline constexpr FieldPlace TimeOutValue{20, 4};
inline constexpr FieldPlace DataBuffer{24, 4};
inline constexpr FieldPlace SenseInfoBuffer{28, 4};
inline constexpr FieldPlace NextSrb{32, 4};
inline constexpr FieldPlace OriginalRequest{36, 4};
inline constexpr FieldPlace SrbExtension{40, 4};
inline constexpr FieldPlace QueueSortKey{44, 4};
inline constexpr FieldPlace Cdb{48, 16};
}  // namespace srb

namespace access_range {  // ACCESS_RANGE
// The last field ends at 13 and the record is rounded up to 16. In an array of ranges the step is
// this size, so the third element starts at 32.
inline constexpr uint32_t kSize = 16;
inline constexpr FieldPlace RangeStart{0, 8};
inline constexpr FieldPlace RangeLength{8, 4};
inline constexpr FieldPlace RangeInMemory{12, 1};
}  // namespace access_range

namespace port_configuration_earlier {  // PORT_CONFIGURATION_INFORMATION_EARLIER
// DemandMode ends at 81, so the trailing bytes 81 to 83 belong to no listed field of this form;
// the current form puts fields there.
inline constexpr uint32_t kSize = 84;
inline constexpr FieldPlace Length{0, 4};
inline constexpr FieldPlace SystemIoBusNumber{4, 4};
inline constexpr FieldPlace AdapterInterfaceType{8, 4};
inline constexpr FieldPlace BusInterruptLevel{12, 4};
inline constexpr FieldPlace BusInterruptVector{16, 4};
inline constexpr FieldPlace InterruptMode{20, 4};
inline constexpr FieldPlace MaximumTransferLength{24, 4};
inline constexpr FieldPlace NumberOfPhysicalBreaks{28, 4};
inline constexpr FieldPlace DmaChannel{32, 4};
inline constexpr FieldPlace DmaPort{36, 4};
inline constexpr FieldPlace DmaWidth{40, 4};
inline constexpr FieldPlace DmaSpeed{44, 4};
inline constexpr FieldPlace AlignmentMask{48, 4};
inline constexpr FieldPlace NumberOfAccessRanges{52, 4};
inline constexpr FieldPlace AccessRanges{56, 4};
inline constexpr FieldPlace Reserved{60, 4};
inline constexpr FieldPlace NumberOfBuses{64, 1};
inline constexpr FieldPlace InitiatorBusId{65, 8};
inline constexpr FieldPlace ScatterGather{73, 1};
inline constexpr FieldPlace Master{74, 1};
inline constexpr FieldPlace CachesData{75, 1};
inline constexpr FieldPlace AdapterScansDown{76, 1};
inline constexpr FieldPlace AtdiskPrimaryClaimed{77, 1};
inline constexpr FieldPlace AtdiskSecondaryClaimed{78, 1};
inline constexpr FieldPlace Dma32BitAddresses{79, 1};
inline constexpr FieldPlace DemandMode{80, 1};
}  // namespace port_configuration_earlier

namespace port_configuration_current {  // PORT_CONFIGURATION_INFORMATION_CURRENT
// Everything up to DemandMode sits at the same offsets as in the earlier form, so code that
// touches only those 26 fields can use either set of places. The added fields grow the record by
// 40 bytes, from 84 to 124.
inline constexpr uint32_t kSize = 124;
inline constexpr FieldPlace Length{0, 4};
inline constexpr FieldPlace SystemIoBusNumber{4, 4};
inline constexpr FieldPlace AdapterInterfaceType{8, 4};
inline constexpr FieldPlace BusInterruptLevel{12, 4};
inline constexpr FieldPlace BusInterruptVector{16, 4};
inline constexpr FieldPlace InterruptMode{20, 4};
inline constexpr FieldPlace MaximumTransferLength{24, 4};
inline constexpr FieldPlace NumberOfPhysicalBreaks{28, 4};
inline constexpr FieldPlace DmaChannel{32, 4};
inline constexpr FieldPlace DmaPort{36, 4};
inline constexpr FieldPlace DmaWidth{40, 4};
inline constexpr FieldPlace DmaSpeed{44, 4};
inline constexpr FieldPlace AlignmentMask{48, 4};
inline constexpr FieldPlace NumberOfAccessRanges{52, 4};
inline constexpr FieldPlace AccessRanges{56, 4};
inline constexpr FieldPlace Reserved{60, 4};
inline constexpr FieldPlace NumberOfBuses{64, 1};
inline constexpr FieldPlace InitiatorBusId{65, 8};
inline constexpr FieldPlace ScatterGather{73, 1};
inline constexpr FieldPlace Master{74, 1};
inline constexpr FieldPlace CachesData{75, 1};
inline constexpr FieldPlace AdapterScansDown{76, 1};
inline constexpr FieldPlace AtdiskPrimaryClaimed{77, 1};
inline constexpr FieldPlace AtdiskSecondaryClaimed{78, 1};
inline constexpr FieldPlace Dma32BitAddresses{79, 1};
inline constexpr FieldPlace DemandMode{80, 1};
// The first field the earlier form lacks. It and the next two, at 81 to 83, still fall inside the
// earlier form's 84 bytes, so a record of that length covers these bytes without giving them a
// meaning.
inline constexpr FieldPlace MapBuffers{81, 1};
inline constexpr FieldPlace NeedPhysicalAddresses{82, 1};
inline constexpr FieldPlace TaggedQueuing{83, 1};
inline constexpr FieldPlace AutoRequestSense{84, 1};
inline constexpr FieldPlace MultipleRequestPerLu{85, 1};
inline constexpr FieldPlace ReceiveEvent{86, 1};
inline constexpr FieldPlace RealModeInitialized{87, 1};
inline constexpr FieldPlace BufferAccessScsiPortControlled{88, 1};
inline constexpr FieldPlace MaximumNumberOfTargets{89, 1};
inline constexpr FieldPlace ReservedUchars{90, 2};
inline constexpr FieldPlace SlotNumber{92, 4};
inline constexpr FieldPlace BusInterruptLevel2{96, 4};
inline constexpr FieldPlace BusInterruptVector2{100, 4};
inline constexpr FieldPlace InterruptMode2{104, 4};
inline constexpr FieldPlace DmaChannel2{108, 4};
inline constexpr FieldPlace DmaPort2{112, 4};
inline constexpr FieldPlace DmaWidth2{116, 4};
inline constexpr FieldPlace DmaSpeed2{120, 4};
}  // namespace port_configuration_current

namespace hw_initialization_data_earlier {  // HW_INITIALIZATION_DATA_EARLIER
// Fourteen 4-byte fields fill the first 56 bytes and six single bytes reach 62; the last two bytes
// only round the size up to 64.
inline constexpr uint32_t kSize = 64;
inline constexpr FieldPlace HwInitializationDataSize{0, 4};
inline constexpr FieldPlace AdapterInterfaceType{4, 4};
inline constexpr FieldPlace HwInitialize{8, 4};
inline constexpr FieldPlace HwStartIo{12, 4};
inline constexpr FieldPlace HwInterrupt{16, 4};
inline constexpr FieldPlace HwFindAdapter{20, 4};
inline constexpr FieldPlace HwResetBus{24, 4};
inline constexpr FieldPlace HwDmaStarted{28, 4};
inline constexpr FieldPlace HwAdapterState{32, 4};
inline constexpr FieldPlace DeviceExtensionSize{36, 4};
inline constexpr FieldPlace SpecificLuExtensionSize{40, 4};
inline constexpr FieldPlace SrbExtensionSize{44, 4};
inline constexpr FieldPlace NumberOfAccessRanges{48, 4};
inline constexpr FieldPlace Reserved{52, 4};
inline constexpr FieldPlace MapBuffers{56, 1};
inline constexpr FieldPlace NeedPhysicalAddresses{57, 1};
inline constexpr FieldPlace TaggedQueuing{58, 1};
inline constexpr FieldPlace AutoRequestSense{59, 1};
inline constexpr FieldPlace MultipleRequestPerLu{60, 1};
inline constexpr FieldPlace ReceiveEvent{61, 1};
}  // namespace hw_initialization_data_earlier

namespace hw_initialization_data_current {  // HW_INITIALIZATION_DATA_CURRENT
inline constexpr uint32_t kSize = 76;
inline constexpr FieldPlace HwInitializationDataSize{0, 4};
inline constexpr FieldPlace AdapterInterfaceType{4, 4};
inline constexpr FieldPlace HwInitialize{8, 4};
inline constexpr FieldPlace HwStartIo{12, 4};
inline constexpr FieldPlace HwInterrupt{16, 4};
inline constexpr FieldPlace HwFindAdapter{20, 4};
inline constexpr FieldPlace HwResetBus{24, 4};
inline constexpr FieldPlace HwDmaStarted{28, 4};
inline constexpr FieldPlace HwAdapterState{32, 4};
inline constexpr FieldPlace DeviceExtensionSize{36, 4};
inline constexpr FieldPlace SpecificLuExtensionSize{40, 4};
inline constexpr FieldPlace SrbExtensionSize{44, 4};
inline constexpr FieldPlace NumberOfAccessRanges{48, 4};
inline constexpr FieldPlace Reserved{52, 4};
inline constexpr FieldPlace MapBuffers{56, 1};
inline constexpr FieldPlace NeedPhysicalAddresses{57, 1};
inline constexpr FieldPlace TaggedQueuing{58, 1};
inline constexpr FieldPlace AutoRequestSense{59, 1};
inline constexpr FieldPlace MultipleRequestPerLu{60, 1};
inline constexpr FieldPlace ReceiveEvent{61, 1};
// Takes the two bytes at 62 and 63 that the earlier form leaves unnamed, so none of the shared
// fields move. VendorId at 64 is the first field wholly past the earlier record's end.
inline constexpr FieldPlace VendorIdLength{62, 2};
inline constexpr FieldPlace VendorId{64, 4};
inline constexpr FieldPlace ReservedUshort{68, 2};
inline constexpr FieldPlace DeviceIdLength{70, 2};
inline constexpr FieldPlace DeviceId{72, 4};
}  // namespace hw_initialization_data_current

namespace device_extension {  // HW_DEVICE_EXTENSION
inline constexpr uint32_t kSize = 96;
inline constexpr FieldPlace DataPointer{0, 4};
inline constexpr FieldPlace DataLength{4, 4};
inline constexpr FieldPlace ActiveLu{8, 4};
inline constexpr FieldPlace PathId{12, 1};
inline constexpr FieldPlace InitiatorId{13, 1};
inline constexpr FieldPlace BlockDelay{14, 1};
inline constexpr FieldPlace InquiryPending{15, 1};
inline constexpr FieldPlace TargetFlags{16, 28};
inline constexpr FieldPlace BlockSize{44, 4};
inline constexpr FieldPlace LinkMode{48, 1};
inline constexpr FieldPlace EppActive{49, 1};
inline constexpr FieldPlace LinkBase{52, 4};
inline constexpr FieldPlace FirstBlock{56, 1};
inline constexpr FieldPlace BlockReadRoutine{60, 16};
inline constexpr FieldPlace BlockWriteRoutine{76, 8};
inline constexpr FieldPlace VendorD0Command{84, 1};
inline constexpr FieldPlace Group40Command{85, 1};
inline constexpr FieldPlace DataTransferred{88, 4};
inline constexpr FieldPlace DataOverrun{92, 1};
inline constexpr FieldPlace HandshakeStalled{93, 1};
inline constexpr FieldPlace DataInBroken{94, 1};
inline constexpr FieldPlace ReadyLineTells{95, 1};
}  // namespace device_extension

namespace lu_extension {  // SPECIFIC_LU_EXTENSION
// Four 4-byte fields without padding, 4 * 4 = 16, so the end of Srb is also the end of the record.
inline constexpr uint32_t kSize = 16;
inline constexpr FieldPlace RequestState{0, 4};
inline constexpr FieldPlace RequestBuffer{4, 4};
inline constexpr FieldPlace RequestLength{8, 4};
inline constexpr FieldPlace Srb{12, 4};
}  // namespace lu_extension

}  // namespace orvane::i386_layout

#endif /* ORVANE_NT_RECORD_LAYOUT_H */
