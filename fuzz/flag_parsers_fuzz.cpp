// The machine flags as typed: lines of "p" + a --port value, "t" + a
// --target value, "o" + an --options value. Either a usage error, or a
// machine every field of which the flags could mean. No machine is built:
// the flags may name any file as an image.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/adapter_id.h"
#include "tools/exit_codes.h"
#include "tools/machine_flags.h"

// Runs in three steps: split the input into flags, build a configuration from them, then check
// that configuration against the flags it came from. A refusal with the usage code ends the run
// early as a good result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvane;
    tools::MachineFlags flags;
    std::string line;
    // The first byte picks the flag and the rest is its value, so "p0x378" adds the port "0x378"
    // and a lone "p" adds an empty one. Ports and targets pile up, while a later "o" line replaces
    // the earlier one. Empty lines and other letters are dropped.
    const auto take = [&] {
        if (!line.empty()) {
            const std::string value = line.substr(1);
            if (line[0] == 'p') {
                flags.ports.push_back(value);
            } else if (line[0] == 't') {
                flags.targets.push_back(value);
            } else if (line[0] == 'o') {
                flags.options = value;
            }
        }
        line.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            take();
        } else {
            line.push_back(static_cast<char>(data[i]));
        }
    }
    // The last line may end without a newline; its flag would be lost without this call.
    take();

    sim::MachineConfig config;
    try {
        config = tools::BuildMachineConfig(flags);
        tools::RefuseDeviceOnAdapterId(config, flags.options);
    } catch (const tools::ToolError& error) {
        fuzz::Require(error.Code() == tools::ExitCode::Usage, "flags refused with another code than usage");
        return 0;
    }
    fuzz::Require(!config.ports.empty() || !flags.ports.empty(), "the default port lost");
    for (size_t i = 0; i < config.ports.size(); ++i) {
        const uint16_t base = config.ports[i].base;
        fuzz::Require(base == 0x378 || base == 0x278 || base == 0x3BC, "a port at no parallel-port base");
        for (size_t j = 0; j < i; ++j) {
            fuzz::Require(config.ports[j].base != base, "two ports at one base");
        }
    }
    // The id indexes the target table below, so its range is checked first.
    const uint8_t own = tools::AdapterIdFromOptions(flags.options);
    fuzz::Require(own <= 7, "the adapter's id out of range");
    fuzz::Require(config.targets[own].kind == sim::DeviceKind::None, "a device accepted on the adapter's own id");
    // The target flags are parsed a second time, outside the try block, to compare each with the
    // built configuration. Two flags giving one id different kinds cannot both pass the last
    // check.
    for (const auto& target : tools::ParseTargetFlags(flags.targets)) {
        const bool hasImage = target.kind == sim::DeviceKind::Disk || target.kind == sim::DeviceKind::Cdrom;
        fuzz::Require(hasImage == !target.image.empty(), "an image given to the wrong device, or none to a disk");
        fuzz::Require(!target.readOnly || target.kind == sim::DeviceKind::Disk, "',ro' on a device that is no disk");
        fuzz::Require(config.targets[target.id].kind == target.kind, "a --target that did not reach its id");
    }
    return 0;
}
