// read: blocks from the device to a file or stdout, as sg_dd reads them.
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <memory>

#include "tools/block_device.h"
#include "tools/data_files.h"
#include "tools/run_context.h"
#include "tools/text_format.h"
#include "tools/verbs/device_address_flags.h"
#include "tools/verbs/flag_set.h"
#include "tools/verbs/read.h"

namespace orvane::tools {
void AddReadFlags(FlagSet& verb, ReadFlags& flags) {
    AddDeviceFlags(verb, flags.address, /*withLun=*/true);
    verb.Option("--lba", flags.lba, "First block").Required().BlockNumber(0);
    verb.Option("--count", flags.count, "Number of blocks").Required().BlockNumber(1);
    verb.Option("-o,--output", flags.output, "Output file ('-', the default: stdout)")
        .TypeName("FILE");
}

void RunRead(const ReadFlags& flags, RunContext& run) {
    // With --json and no file, the data travels inside the document.
    const bool intoDocument = run.Out().Json() && flags.output == "-";
    run.RefuseAsOutput(flags.output);
    if (flags.output == "-" && !intoDocument) {
        run.RefuseDataOnStdout("-o -");
    }
    Session& session = run.Open();
    const BlockGeometry geometry = ReadGeometry(session, flags.address);
    RequireRange(geometry, flags.lba, flags.count);

    std::vector<uint8_t> kept;
    std::unique_ptr<DataSink> sink;
    if (!intoDocument) {
        sink = std::make_unique<DataSink>(flags.output);
    }
    uint64_t bytes = 0;
    ReadBlocks(session, flags.address, geometry, flags.lba, flags.count,
               [&](std::span<const uint8_t> piece) {
                   bytes += piece.size();
                   if (sink) {
                       sink->Write(piece);
                   } else {
                       kept.insert(kept.end(), piece.begin(), piece.end());
                   }
               });
    if (sink) {
        sink->Close();
    }
    if (run.Out().Json()) {
        nlohmann::json& doc = run.Out().Doc();
        doc["read"] = {{"lba", flags.lba},
                       {"blocks", flags.count},
                       {"block_length", geometry.blockLength},
                       {"bytes", bytes}};
        if (intoDocument) {
            doc["data"] = HexString(kept);
        } else {
            doc["read"]["file"] = flags.output;
        }
    } else if (flags.output != "-") {
        run.Out().Text() << fmt::format("read {} from LBA {}: {} into {}\n",
                                        Counted(flags.count, "block"), flags.lba,
                                        SizeWithCount(bytes), flags.output);
    }
}

}  // namespace orvane::tools
