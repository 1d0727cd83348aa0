#include "tools/machine_flags.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "sim/devices/device_kinds.h"
#include "sim/devices/iscsi_url.h"
#include "sim/machine/port_bases.h"
#include "tools/exit_codes.h"

namespace orvane::tools {
namespace {

constexpr int kHighestScsiId = 7;

struct KindName {
    sim::PortKind kind;
    const char* name;
};
// Serves both directions, parsing a kind and naming one, so a new kind needs only an entry here,
// besides the wording of the error message.
constexpr KindName kPortKinds[] = {
    {sim::PortKind::Spp, "spp"},
    {sim::PortKind::Split, "split"},
    {sim::PortKind::Ps2, "ps2"},
    {sim::PortKind::Epp, "epp"},
};

[[noreturn]] void Bad(const std::string& message) { throw ToolError(ExitCode::Usage, message); }

std::optional<uint16_t> ParseHexBase(std::string text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
    }
    uint16_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The kinds --target can name, in the table's order.
std::vector<const sim::DeviceKindRow*> CommandLineKinds() {
    std::vector<const sim::DeviceKindRow*> kinds;
    for (const auto& row : sim::DeviceKinds()) {
        if (!row.name.empty()) {
            kinds.push_back(&row);
        }
    }
    return kinds;
}

constexpr std::string_view kReadOnly = ",ro";

// What follows the kind's name, as the help and the messages write it.
std::string ArgumentForm(sim::DeviceArgument argument, bool withReadOnly) {
    switch (argument) {
    case sim::DeviceArgument::None:
        return "";
    case sim::DeviceArgument::Image:
        return ":IMAGE";
    case sim::DeviceArgument::WritableImage:
        return withReadOnly ? fmt::format(":IMAGE[{}]", kReadOnly) : ":IMAGE";
    case sim::DeviceArgument::IscsiUrl:
        return ":URL";
    case sim::DeviceArgument::Picture:
        return "[:PICTURE.pgm]";
    }
    return "";
}

// "a, b or c".
std::string OneOf(const std::vector<std::string>& items) {
    std::string list;
    for (size_t i = 0; i < items.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    }
    return list;
}

}  // namespace

const char* PortKindName(sim::PortKind kind) {
    for (const auto& entry : kPortKinds) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "?";
}

sim::PortConfig ParsePortFlag(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        Bad(fmt::format("--port {}: expected BASE=KIND[,adapter]", text));
    }
    sim::PortConfig port;
    port.adapter = false;
    const auto base = ParseHexBase(text.substr(0, equals));
    if (!base || !sim::IsParallelPortBase(*base)) {
        Bad(fmt::format("--port {}: the base must be 0x378, 0x278 or 0x3BC", text));
    }
    port.base = *base;
    std::string kind = text.substr(equals + 1);
    const auto comma = kind.find(',');
    if (comma != std::string::npos) {
        if (kind.substr(comma + 1) != "adapter") {
            Bad(fmt::format("--port {}: only ',adapter' may follow the kind", text));
        }
        port.adapter = true;
        kind.resize(comma);
    }
    const auto* found = std::find_if(std::begin(kPortKinds), std::end(kPortKinds),
                                     [&](const KindName& entry) { return kind == entry.name; });
    if (found == std::end(kPortKinds)) {
        Bad(fmt::format("--port {}: unknown kind '{}' (spp, split, ps2 or epp)", text, kind));
    }
    port.kind = found->kind;
    return port;
}

std::string TargetFlagForms(bool withReadOnly) {
    std::vector<std::string> forms;
    for (const auto& row : CommandLineKinds()) {
        forms.push_back(
            fmt::format("ID={}{}", row->name, ArgumentForm(row->argument, withReadOnly)));
    }
    return OneOf(forms);
}

std::string TargetFlagHelp() {
    std::string help = "The device at a SCSI id: " + TargetFlagForms(/*withReadOnly=*/true);
    for (const auto& row : CommandLineKinds()) {
        if (row->argument == sim::DeviceArgument::WritableImage) {
            help += fmt::format("; '{}' write-protects the {}", kReadOnly, row->name);
        }
    }
    return help + "; the other ids keep their default devices";
}

TargetFlag ParseTargetFlag(const std::string& flag) {
    // Messages show the flag, but never an iSCSI password in it.
    const std::string text = sim::WithoutPassword(flag);
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        Bad(fmt::format("--target {}: expected {}", text, TargetFlagForms(/*withReadOnly=*/false)));
    }
    const std::string idText = text.substr(0, equals);
    int id = -1;
    const auto [ptr, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    if (idText.empty() || ec != std::errc{} || ptr != idText.data() + idText.size() || id < 0 ||
        id > kHighestScsiId) {
        Bad(fmt::format("--target {}: the id must be 0 to {}", text, kHighestScsiId));
    }
    TargetFlag target;
    target.id = static_cast<uint8_t>(id);
    const std::string device = flag.substr(flag.find('=') + 1);
    const auto colon = device.find(':');
    const std::string kind = device.substr(0, colon);
    std::string argument = colon == std::string::npos ? "" : device.substr(colon + 1);
    const auto kinds = CommandLineKinds();
    const auto found = std::find_if(kinds.begin(), kinds.end(),
                                    [&](const auto* row) { return row->name == kind; });
    if (found == kinds.end()) {
        std::vector<std::string> names;
        for (const auto* row : kinds) {
            names.emplace_back(row->name);
        }
        Bad(fmt::format("--target {}: unknown device '{}' ({})", text, kind, OneOf(names)));
    }
    target.kind = (*found)->kind;
    switch ((*found)->argument) {
    case sim::DeviceArgument::None:
        if (colon != std::string::npos) {
            Bad(fmt::format("--target {}: a {} takes no image", text, kind));
        }
        break;
    case sim::DeviceArgument::WritableImage:
        // Only a trailing ",ro" is the flag; a comma elsewhere belongs to the path.
        if (argument.size() >= kReadOnly.size() &&
            argument.compare(argument.size() - kReadOnly.size(), kReadOnly.size(), kReadOnly) ==
                0) {
            argument.resize(argument.size() - kReadOnly.size());
            target.readOnly = true;
        }
        [[fallthrough]];
    case sim::DeviceArgument::Image:
        if (argument.empty()) {
            Bad(fmt::format("--target {}: a {} needs an image file ({}:IMAGE)", text, kind, kind));
        }
        target.image = argument;
        break;
    case sim::DeviceArgument::IscsiUrl:
        if (argument.rfind("iscsi://", 0) != 0) {
            Bad(fmt::format(
                "--target {}: an iscsi target needs a URL (iscsi:iscsi://HOST[:PORT]/IQN/LUN)",
                text));
        }
        target.url = argument;
        break;
    case sim::DeviceArgument::Picture:
        if (colon != std::string::npos && argument.empty()) {
            Bad(fmt::format(
                "--target {}: a picture file goes after the colon ({}:PICTURE.pgm), or nothing for "
                "the built-in test pattern",
                text, kind));
        }
        target.image = argument;
        break;
    }
    return target;
}

std::vector<sim::PortConfig> ParsePortFlags(const std::vector<std::string>& texts) {
    std::vector<sim::PortConfig> ports;
    for (const auto& text : texts) {
        const sim::PortConfig port = ParsePortFlag(text);
        for (const auto& earlier : ports) {
            if (earlier.base == port.base) {
                Bad(fmt::format("--port {}: base 0x{:X} is given twice", text, port.base));
            }
        }
        ports.push_back(port);
    }
    return ports;
}

std::vector<TargetFlag> ParseTargetFlags(const std::vector<std::string>& texts) {
    std::vector<TargetFlag> targets;
    for (const auto& text : texts) {
        const TargetFlag target = ParseTargetFlag(text);
        for (const auto& earlier : targets) {
            if (earlier.id == target.id) {
                Bad(fmt::format("--target {}: id {} is given twice", sim::WithoutPassword(text),
                                target.id));
            }
        }
        targets.push_back(target);
    }
    return targets;
}

std::pair<uint8_t, std::vector<uint64_t>> ParseBadBlocksFlag(const std::string& text) {
    // A range longer than this is no failing spot but a dead disk; the list
    // is held in memory.
    constexpr uint64_t kLongestRange = 1u << 20;
    const auto equals = text.find('=');
    int id = -1;
    const std::string idText = text.substr(0, equals);
    const auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    if (equals == std::string::npos || ec != std::errc{} || end != idText.data() + idText.size() ||
        id < 0 || id > kHighestScsiId) {
        Bad(fmt::format("--bad-blocks {}: expected ID=LBA[-LBA][,LBA[-LBA]...] with an id 0 to {}",
                        text, kHighestScsiId));
    }
    std::vector<uint64_t> blocks;
    size_t at = equals + 1;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string range = text.substr(at, comma - at);
        const size_t dash = range.find('-');
        uint64_t first = 0;
        uint64_t last = 0;
        const std::string firstText = range.substr(0, dash);
        const std::string lastText = dash == std::string::npos ? firstText : range.substr(dash + 1);
        const auto a =
            std::from_chars(firstText.data(), firstText.data() + firstText.size(), first);
        const auto b = std::from_chars(lastText.data(), lastText.data() + lastText.size(), last);
        if (firstText.empty() || lastText.empty() || a.ec != std::errc{} || b.ec != std::errc{} ||
            a.ptr != firstText.data() + firstText.size() ||
            b.ptr != lastText.data() + lastText.size() || last < first ||
            last - first >= kLongestRange) {
            Bad(fmt::format("--bad-blocks {}: '{}' is no block or range of at most {} blocks", text,
                            range, kLongestRange));
        }
        for (uint64_t lba = first; lba <= last; ++lba) {
            blocks.push_back(lba);
        }
        at = comma + 1;
    }
    return {static_cast<uint8_t>(id), blocks};
}

hardware::PortChoice ParseHardwareFlag(const std::string& text) {
    hardware::PortChoice choice;
    constexpr std::string_view kIoport = "ioport:";
    if (text.rfind(kIoport, 0) == 0) {
        const auto base = ParseHexBase(text.substr(kIoport.size()));
        if (!base || !sim::IsParallelPortBase(*base)) {
            Bad(fmt::format("--hardware {}: the base must be 0x378, 0x278 or 0x3BC, the bases the "
                            "driver probes",
                            text));
        }
        choice.backend = hardware::PortChoice::Backend::Ioport;
        choice.base = *base;
        return choice;
    }
    if (text.empty() || text[0] != '/') {
        Bad(fmt::format(
            "--hardware {}: expected a parallel-port device (/dev/parport0) or ioport:BASE", text));
    }
    choice.backend = hardware::PortChoice::Backend::Ppdev;
    choice.device = text;
    return choice;
}

std::string RealPortWarning(const std::string& verb, const std::string& port) {
    return fmt::format(
        "orvane {}: using the real port {}; the driver's probe writes reset patterns to it, and a "
        "printer on that port may print garbage",
        verb, port);
}

void RefuseMachineFlagsWithHardware(const MachineFlags& flags) {
    if (!flags.hardware) {
        return;
    }
    const char* simulated = !flags.ports.empty()       ? "--port"
                            : !flags.targets.empty()   ? "--target"
                            : !flags.badBlocks.empty() ? "--bad-blocks"
                            : flags.ioCycleNs          ? "--io-cycle"
                            : flags.throughPpdev       ? "--through-ppdev"
                                                       : nullptr;
    if (simulated != nullptr) {
        Bad(fmt::format(
            "--hardware {}: {} describes the simulated machine; a real port has its own devices",
            *flags.hardware, simulated));
    }
}

sim::MachineConfig BuildMachineConfig(const MachineFlags& flags) {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    if (!flags.ports.empty()) {
        config.ports = ParsePortFlags(flags.ports);
    }
    for (const auto& target : ParseTargetFlags(flags.targets)) {
        sim::DeviceConfig device;
        device.kind = target.kind;
        device.image = target.image;
        device.url = target.url;
        device.readOnly = target.readOnly;
        device.timing = sim::DefaultTiming(target.kind);
        if (flags.iscsiConnectTimeoutS) {
            device.iscsiConnectTimeoutS = *flags.iscsiConnectTimeoutS;
        }
        if (flags.iscsiTimeoutS) {
            device.iscsiRequestTimeoutS = *flags.iscsiTimeoutS;
        }
        config.targets[target.id] = device;
    }
    for (const auto& text : flags.badBlocks) {
        auto [id, blocks] = ParseBadBlocksFlag(text);
        if (config.targets[id].kind != sim::DeviceKind::Disk) {
            Bad(fmt::format("--bad-blocks {}: id {} is no disk", text, id));
        }
        auto& bad = config.targets[id].badBlocks;
        bad.insert(bad.end(), blocks.begin(), blocks.end());
    }
    if (flags.ioCycleNs) {
        config.ioCycleNs = *flags.ioCycleNs;
    }
    return config;
}

}  // namespace orvane::tools
