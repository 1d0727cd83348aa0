/*
 * Prepares the configuration record a miniport fills in, checks what it reports and turns its
 * access ranges into claims. PrefillConfiguration has to run first, as it sets the lengths, counts
 * and "not set" values that CheckReportedConfiguration later compares against. Both work from the
 * same MiniportRegistration, and the array of ranges belongs to the caller. ClaimedRangesOf gives
 * the form in which the port buses and traps take the ranges.
 */
#include "host/configuration.h"

#include <cstring>

#include <fmt/format.h>

namespace orvane::host {
namespace {

// The port driver's own value for "not set": a byte of SP_UNINITIALIZED_VALUE.
constexpr UCHAR kUninitializedBusId = static_cast<UCHAR>(SP_UNINITIALIZED_VALUE);
constexpr UCHAR kTargetsPerBus = 8;
// One past the last port, 0xFFFF, so a range may end exactly here.
constexpr uint64_t kIoSpaceEnd = 0x10000;

// A miniport may leave any number in an enum field; read it as the number it
// is, without assuming it is one of the enum's values.
template <class Enum>
uint32_t RawValue(const Enum& field) {
    // The copy below takes four bytes, so an enum of another size must fail to build rather than
    // be read wrongly.
    static_assert(sizeof(Enum) == sizeof(uint32_t));
    uint32_t value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// Prefilling and checking both take the length from here, so an untouched Length matches for
// either generation.
ULONG RecordLength(Generation generation) {
    return generation == Generation::Current ? sizeof(PORT_CONFIGURATION_INFORMATION_CURRENT)
                                             : sizeof(PORT_CONFIGURATION_INFORMATION_EARLIER);
}

}  // namespace

// Fields known to both generations are written through record.earlier, the later ones through
// record.current. The record keeps a pointer to ranges, so that array has to outlive its use.
void PrefillConfiguration(ConfigurationRecord& record, const MiniportRegistration& registration,
                          ACCESS_RANGE* ranges) {
    std::memset(&record, 0, sizeof record);
    PORT_CONFIGURATION_INFORMATION_EARLIER& c = record.earlier;
    c.Length = RecordLength(registration.generation);
    c.SystemIoBusNumber = 0;
    c.AdapterInterfaceType = registration.adapterInterfaceType;
    // No interrupt assigned; ISA interrupts are edge-triggered.
    c.BusInterruptLevel = 0;
    c.BusInterruptVector = 0;
    c.InterruptMode = registration.adapterInterfaceType == Isa ? Latched : LevelSensitive;
    // The miniport must replace this value: left as it is, or set to 0, it is reported as a
    // problem.
    c.MaximumTransferLength = SP_UNINITIALIZED_VALUE;
    c.NumberOfPhysicalBreaks = SP_UNINITIALIZED_VALUE;
    c.DmaChannel = SP_UNINITIALIZED_VALUE;
    c.DmaPort = SP_UNINITIALIZED_VALUE;
    c.DmaWidth = Width8Bits;
    c.DmaSpeed = Compatible;
    c.AlignmentMask = 0;
    c.NumberOfAccessRanges = registration.numberOfAccessRanges;
    c.AccessRanges = reinterpret_cast<ACCESS_RANGE(*)[]>(ranges);
    c.Reserved = nullptr;
    // Zero buses is not a valid answer either, so a miniport that forgets to report its count is
    // noticed.
    c.NumberOfBuses = 0;
    // The fill byte lies above 7, so a bus that is reported without an id fails the check of
    // InitiatorBusId.
    std::memset(c.InitiatorBusId, kUninitializedBusId, sizeof c.InitiatorBusId);
    c.ScatterGather = FALSE;
    c.Master = FALSE;
    c.CachesData = FALSE;
    c.AdapterScansDown = FALSE;
    c.AtdiskPrimaryClaimed = FALSE;
    c.AtdiskSecondaryClaimed = FALSE;
    c.Dma32BitAddresses = FALSE;
    c.DemandMode = FALSE;
    // An earlier miniport's record ends with the fields above; its Length says so, and the later
    // ones stay zero.
    if (registration.generation != Generation::Current) return;

    PORT_CONFIGURATION_INFORMATION_CURRENT& n = record.current;
    // The later fields repeat what the miniport registered.
    n.MapBuffers = registration.mapBuffers;
    n.NeedPhysicalAddresses = registration.needPhysicalAddresses;
    n.TaggedQueuing = registration.taggedQueuing;
    n.AutoRequestSense = registration.autoRequestSense;
    n.MultipleRequestPerLu = registration.multipleRequestPerLu;
    n.ReceiveEvent = registration.receiveEvent;
    n.RealModeInitialized = FALSE;
    n.BufferAccessScsiPortControlled = FALSE;
    n.MaximumNumberOfTargets = kTargetsPerBus;
    n.SlotNumber = 0;
    n.BusInterruptLevel2 = 0;
    n.BusInterruptVector2 = 0;
    n.InterruptMode2 = c.InterruptMode;
    n.DmaChannel2 = SP_UNINITIALIZED_VALUE;
    n.DmaPort2 = SP_UNINITIALIZED_VALUE;
    n.DmaWidth2 = Width8Bits;
    n.DmaSpeed2 = Compatible;
}

// Gathers every problem it finds instead of stopping at the first; an empty list means that all
// checks passed.
std::vector<std::string> CheckReportedConfiguration(const ConfigurationRecord& record,
                                                    const MiniportRegistration& registration,
                                                    const ACCESS_RANGE* expectedRanges) {
    const PORT_CONFIGURATION_INFORMATION_EARLIER& c = record.earlier;
    std::vector<std::string> problems;
    // The text is built before the condition is tested, so a call's arguments must be valid to
    // evaluate even when the check passes.
    auto require = [&problems](bool sound, std::string what) {
        if (!sound) problems.push_back(std::move(what));
    };

    require(c.Length == RecordLength(registration.generation),
            fmt::format("Length changed to {}", c.Length));
    require(c.NumberOfAccessRanges == registration.numberOfAccessRanges,
            fmt::format("NumberOfAccessRanges changed to {}", c.NumberOfAccessRanges));
    const bool ownRanges = reinterpret_cast<const ACCESS_RANGE*>(c.AccessRanges) == expectedRanges;
    require(ownRanges, "AccessRanges no longer points at the port driver's array");
    // The ranges are read only while the record still points at the port driver's array, and the
    // count comes from the registration, so a pointer or count the miniport changed is never
    // followed.
    if (ownRanges && registration.numberOfAccessRanges > 0) {
        const ACCESS_RANGE& first = expectedRanges[0];
        const uint64_t start = static_cast<uint64_t>(first.RangeStart.QuadPart);
        require(!first.RangeInMemory, "AccessRanges[0] is in memory space, not I/O space");
        require(first.RangeLength > 0, "AccessRanges[0] has length 0");
        // A range at 0x330 of 16 ports ends at 0x340 and passes; one at 0xFFF8 of 16 would end at
        // 0x10008 and is reported.
        require(start + first.RangeLength <= kIoSpaceEnd,
                fmt::format("AccessRanges[0] {:#x}+{} lies outside the I/O space", start,
                            first.RangeLength));
    } else if (registration.numberOfAccessRanges == 0) {
        problems.push_back("no access range to claim the adapter with");
    }
    const uint32_t interruptMode = RawValue(c.InterruptMode);
    require(interruptMode == LevelSensitive || interruptMode == Latched,
            fmt::format("InterruptMode {} is neither LevelSensitive nor Latched", interruptMode));
    require(c.MaximumTransferLength != SP_UNINITIALIZED_VALUE && c.MaximumTransferLength != 0,
            "MaximumTransferLength not set");
    // This also guards the loop below: a count above SCSI_MAXIMUM_BUSES would index past the end
    // of InitiatorBusId.
    const bool busCountSound = c.NumberOfBuses >= 1 && c.NumberOfBuses <= SCSI_MAXIMUM_BUSES;
    require(busCountSound,
            fmt::format("NumberOfBuses {} is not 1 to {}", c.NumberOfBuses, SCSI_MAXIMUM_BUSES));
    // The ids of buses the miniport does not report are nobody's business.
    for (UCHAR bus = 0; busCountSound && bus < c.NumberOfBuses; ++bus) {
        require(c.InitiatorBusId[bus] < kTargetsPerBus,
                fmt::format("InitiatorBusId[{}] {} is not 0 to 7", bus, c.InitiatorBusId[bus]));
    }
    const uint32_t dmaWidth = RawValue(c.DmaWidth);
    const uint32_t dmaSpeed = RawValue(c.DmaSpeed);
    // Being unsigned, the raw value needs only an upper bound: a negative number left in the field
    // reads as a very large one and fails too.
    require(dmaWidth <= Width32Bits, fmt::format("DmaWidth {} is no DMA width", dmaWidth));
    require(dmaSpeed <= TypeC, fmt::format("DmaSpeed {} is no DMA speed", dmaSpeed));
    return problems;
}

std::vector<ClaimedRange> ClaimedRangesOf(const ACCESS_RANGE* ranges, ULONG count) {
    std::vector<ClaimedRange> claimed;
    for (ULONG i = 0; i < count; ++i) {
        const ACCESS_RANGE& range = ranges[i];
        // An entry of length 0 claims nothing and is dropped, so the result may be shorter than
        // count and its positions need not match the array's.
        if (range.RangeLength == 0) continue;
        // Memory ranges are kept in the list, but Contains matches no port in them.
        claimed.push_back(ClaimedRange{range.RangeStart.u.LowPart, range.RangeLength,
                                       range.RangeInMemory != FALSE});
    }
    return claimed;
}

}  // namespace orvane::host
