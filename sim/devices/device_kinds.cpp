#include "sim/devices/device_kinds.h"

#include "sim/devices/cdrom.h"
#include "sim/devices/disk.h"
#include "sim/devices/iscsi_target.h"
#include "sim/devices/scanner.h"
#include "sim/scsi/scripted_target.h"

namespace orvane::sim {
namespace {

template <typename Model>
std::unique_ptr<TargetEngine> Build(Wiring& wiring, uint8_t id, const DeviceConfig& config)
{
    return std::make_unique<Model>(wiring, id, config);
}

// Disks and CD-ROMs pause before every block as a drive seeks; the scanner
// hands out its picture slower than any block read of the link.
constexpr DeviceKindRow kRows[] = {
    {DeviceKind::Disk, "disk", "a disk", DeviceArgument::WritableImage, DeviceTiming{.blockLatencyNs = 50'000},
     Build<Disk>},
    {DeviceKind::Cdrom, "cdrom", "a CD-ROM", DeviceArgument::Image, DeviceTiming{.blockLatencyNs = 50'000},
     Build<Cdrom>},
    {DeviceKind::Iscsi, "iscsi", "an iSCSI target", DeviceArgument::IscsiUrl, DeviceTiming{}, MakeIscsiTarget},
    {DeviceKind::Scanner, "scanner", "the scanner", DeviceArgument::Picture, DeviceTiming{.byteDelayNs = 8'000},
     Build<Scanner>},
    {DeviceKind::Scripted, "", "a scripted target", DeviceArgument::None, DeviceTiming{}, Build<ScriptedTarget>},
    {DeviceKind::None, "none", "nothing", DeviceArgument::None, DeviceTiming{}, nullptr},
};

}  // namespace

std::span<const DeviceKindRow> DeviceKinds()
{
    return kRows;
}

const DeviceKindRow& DeviceKindOf(DeviceKind kind)
{
    for (const DeviceKindRow& row : kRows) {
        if (row.kind == kind) {
            return row;
        }
    }
    throw MachineError("a device kind with no row in the table of kinds");
}

}  // namespace orvane::sim
