#include "tools/machine_flags.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <fmt/format.h>

#include "tools/exit_codes.h"

namespace orvane::tools {
namespace {

// The three places a PC decodes a parallel port.
constexpr std::array<uint16_t, 3> kPortBases = {0x378, 0x278, 0x3BC};
constexpr int kHighestScsiId = 7;

struct KindName {
    sim::PortKind kind;
    const char* name;
};
constexpr KindName kPortKinds[] = {
    {sim::PortKind::Spp, "spp"},
    {sim::PortKind::Split, "split"},
    {sim::PortKind::Ps2, "ps2"},
    {sim::PortKind::Epp, "epp"},
};

[[noreturn]] void Bad(const std::string& message)
{
    throw ToolError(ExitCode::Usage, message);
}

std::optional<uint16_t> ParseHexBase(std::string text)
{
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

}  // namespace

const char* PortKindName(sim::PortKind kind)
{
    for (const auto& entry : kPortKinds) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "?";
}

sim::PortConfig ParsePortFlag(const std::string& text)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        Bad(fmt::format("--port {}: expected BASE=KIND[,adapter]", text));
    }
    sim::PortConfig port;
    port.adapter = false;
    const auto base = ParseHexBase(text.substr(0, equals));
    if (!base || std::find(kPortBases.begin(), kPortBases.end(), *base) == kPortBases.end()) {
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

TargetFlag ParseTargetFlag(const std::string& text)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        Bad(fmt::format("--target {}: expected ID=disk:IMAGE, ID=cdrom:IMAGE, ID=scanner or ID=none",
                        text));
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
    const std::string device = text.substr(equals + 1);
    const auto colon = device.find(':');
    const std::string kind = device.substr(0, colon);
    std::string image = colon == std::string::npos ? "" : device.substr(colon + 1);
    // Only a trailing ",ro" is the flag; a comma elsewhere belongs to the path.
    constexpr std::string_view kReadOnly = ",ro";
    if (kind == "disk" && image.size() >= kReadOnly.size() &&
        image.compare(image.size() - kReadOnly.size(), kReadOnly.size(), kReadOnly) == 0) {
        image.resize(image.size() - kReadOnly.size());
        target.readOnly = true;
    }
    if (kind == "disk" || kind == "cdrom") {
        if (image.empty()) {
            Bad(fmt::format("--target {}: a {} needs an image file ({}:IMAGE)", text, kind, kind));
        }
        target.kind = kind == "disk" ? sim::DeviceKind::Disk : sim::DeviceKind::Cdrom;
        target.image = image;
    } else if (kind == "scanner" || kind == "none") {
        if (colon != std::string::npos) {
            Bad(fmt::format("--target {}: a {} takes no image", text, kind));
        }
        target.kind = kind == "scanner" ? sim::DeviceKind::Scanner : sim::DeviceKind::None;
    } else {
        Bad(fmt::format("--target {}: unknown device '{}' (disk, cdrom, scanner or none)", text,
                        kind));
    }
    return target;
}

std::vector<sim::PortConfig> ParsePortFlags(const std::vector<std::string>& texts)
{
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

std::vector<TargetFlag> ParseTargetFlags(const std::vector<std::string>& texts)
{
    std::vector<TargetFlag> targets;
    for (const auto& text : texts) {
        const TargetFlag target = ParseTargetFlag(text);
        for (const auto& earlier : targets) {
            if (earlier.id == target.id) {
                Bad(fmt::format("--target {}: id {} is given twice", text, target.id));
            }
        }
        targets.push_back(target);
    }
    return targets;
}

sim::MachineConfig BuildMachineConfig(const MachineFlags& flags)
{
    sim::MachineConfig config = sim::DefaultMachineConfig();
    if (!flags.ports.empty()) {
        config.ports = ParsePortFlags(flags.ports);
    }
    for (const auto& target : ParseTargetFlags(flags.targets)) {
        sim::DeviceConfig device;
        device.kind = target.kind;
        device.image = target.image;
        device.readOnly = target.readOnly;
        device.timing = sim::DefaultTiming(target.kind);
        config.targets[target.id] = device;
    }
    if (flags.ioCycleNs) {
        config.ioCycleNs = *flags.ioCycleNs;
    }
    return config;
}

}  // namespace orvane::tools
