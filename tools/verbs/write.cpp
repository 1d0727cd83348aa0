// write: blocks from a file or stdin to the device, as sg_dd writes them.
// Everything is checked before the first block moves, so a refused write
// leaves the device (and its image) as it was.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/block_device.h"
#include "tools/command_outcome.h"
#include "tools/data_files.h"
#include "tools/run_context.h"
#include "tools/text_format.h"
#include "tools/verbs/device_address_flags.h"
#include "tools/verbs/flag_set.h"
#include "tools/verbs/write.h"

namespace orvane::tools {
void AddWriteFlags(FlagSet& verb, WriteFlags& flags) {
    AddDeviceFlags(verb, flags.address, /*withLun=*/true);
    verb.Option("--lba", flags.lba, "First block").Required().BlockNumber(0);
    verb.Option("-i,--input", flags.input, "Input file, whole blocks ('-', the default: stdin)")
        .TypeName("FILE");
}

void RunWrite(const WriteFlags& flags, RunContext& run) {
    const sim::MachineConfig machine = BuildMachineConfig(run.Flags().machine);
    const sim::DeviceConfig& device = machine.targets[flags.address.id];
    if (device.kind == sim::DeviceKind::Disk && !device.image.empty()) {
        if (device.readOnly) {
            throw ToolError(ExitCode::FileError,
                            fmt::format("{}: the image is read-only (,ro)", device.image));
        }
        RequireWritableImage(device.image);
    }
    Session& session = run.Open();
    const BlockGeometry geometry = ReadGeometry(session, flags.address);
    if (flags.lba >= geometry.blocks) {
        RequireRange(geometry, flags.lba, 1);
    }
    const uint64_t room = (geometry.blocks - flags.lba) * geometry.blockLength;
    // One block more than fits is enough to tell how far past the end the
    // input would reach.
    const std::vector<uint8_t> data = ReadDataFile(flags.input, room + geometry.blockLength);
    const std::string from = flags.input == "-" ? "stdin" : flags.input;
    if (data.empty()) {
        throw ToolError(ExitCode::Usage, fmt::format("{}: nothing to write", from));
    }
    // Past the end first: the reading stopped there, so the size read is
    // not the input's, and whether it is whole blocks is beside the point.
    if (data.size() > room) {
        throw ToolError(
            ExitCode::Usage,
            fmt::format("{}: runs past the end of the device: more than the {} bytes from LBA {} "
                        "to its end ({} blocks of {} bytes: LBA 0 to {})",
                        from, room, flags.lba, geometry.blocks, geometry.blockLength,
                        geometry.blocks - 1));
    }
    if (data.size() % geometry.blockLength != 0) {
        throw ToolError(ExitCode::Usage,
                        fmt::format("{}: {} is not a whole number of {}-byte blocks", from,
                                    Counted(data.size(), "byte"), geometry.blockLength));
    }
    const uint64_t count = data.size() / geometry.blockLength;

    const host::CommandResult result =
        session.Helpers().Write(flags.address.id, static_cast<uint32_t>(flags.lba), data,
                                geometry.blockLength, flags.address.lun);
    RequireSuccess(result,
                   fmt::format("WRITE(10) of blocks {} to {}", flags.lba, flags.lba + count - 1));
    // The image is written back before the verb reports success.
    session.Flush();

    if (run.Out().Json()) {
        run.Out().Doc()["write"] = {{"lba", flags.lba},
                                    {"blocks", count},
                                    {"block_length", geometry.blockLength},
                                    {"bytes", data.size()}};
    } else {
        run.Out().Text() << fmt::format("wrote {} at LBA {}: {}\n", Counted(count, "block"),
                                        flags.lba, SizeWithCount(data.size()));
    }
}

}  // namespace orvane::tools
