// The machine flags every verb takes (--port, --target, --options,
// --io-cycle), parsed and checked before any machine is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hardware/hardware_port.h"
#include "sim/machine/machine_config.h"

namespace orvane::tools {

struct TargetFlag {
    uint8_t id = 0;
    sim::DeviceKind kind = sim::DeviceKind::None;
    std::string image;      // a disk's or CD-ROM's image, the scanner's picture
    std::string url;        // iscsi only
    bool readOnly = false;  // ",ro" after the image: a write-protected disk
};

struct MachineFlags {
    std::vector<std::string> ports;    // BASE=KIND[,adapter], as typed
    std::vector<std::string> targets;  // ID=KIND[:ARGUMENT], as typed (sim/devices/device_kinds.h)
    std::optional<std::string> options;
    std::optional<uint32_t> ioCycleNs;
    std::vector<std::string> badBlocks;  // ID=LBA[-LBA][,...], as typed
    // Seconds an iSCSI target's login and each of its commands may wait.
    std::optional<uint32_t> iscsiConnectTimeoutS;
    std::optional<uint32_t> iscsiTimeoutS;
    // A real port instead of the machine: /dev/parportN or ioport:BASE.
    std::optional<std::string> hardware;
    // The machine's adapter port reached through the parallel-port device
    // backend's translation, as --hardware /dev/parportN would reach a real one.
    bool throughPpdev = false;
};

// Throw ToolError (usage) with the offending text on anything malformed:
// an unknown kind, a base that is no parallel-port base, an id outside 0-7,
// a disk or CD-ROM without an image, a second flag for the same base or id.
sim::PortConfig ParsePortFlag(const std::string& text);
TargetFlag ParseTargetFlag(const std::string& text);
// The help of --target: every kind of the table that the flag can name.
std::string TargetFlagHelp();
std::vector<sim::PortConfig> ParsePortFlags(const std::vector<std::string>& texts);
std::vector<TargetFlag> ParseTargetFlags(const std::vector<std::string>& texts);

// The blocks of a --bad-blocks flag: "0=5,9-11" gives id 0 and 5, 9, 10, 11.
std::pair<uint8_t, std::vector<uint64_t>> ParseBadBlocksFlag(const std::string& text);

// The real port --hardware names. Throws ToolError (usage) for anything but
// a device path or ioport: with a base the driver probes.
hardware::PortChoice ParseHardwareFlag(const std::string& text);
// Usage error when --hardware comes with a flag that describes the
// simulated machine, which a real port has no use for.
void RefuseMachineFlagsWithHardware(const MachineFlags& flags);

// The line said first whenever a verb is about to open a real port.
std::string RealPortWarning(const std::string& verb, const std::string& port);

// The default machine changed by the flags: the ports given replace all
// ports, each target given replaces the device at its id.
sim::MachineConfig BuildMachineConfig(const MachineFlags& flags);

const char* PortKindName(sim::PortKind kind);

}  // namespace orvane::tools
