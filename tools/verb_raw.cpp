// raw: any CDB, as sg_raw sends one: the outcome in words, the data in as a
// hex dump or into a file.
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>

#include "tools/cdb_text.h"
#include "tools/command_outcome.h"
#include "tools/data_files.h"
#include "tools/device_flags.h"
#include "tools/run_context.h"
#include "tools/text_format.h"
#include "tools/verbs.h"

namespace orvane::tools {
namespace {

struct RawFlags {
    DeviceAddress address;
    std::vector<std::string> cdb;
    std::optional<uint32_t> in;
    std::optional<std::string> out;
    std::optional<std::string> outfile;
};

void RequireWithinTransfer(uint64_t bytes, const Session& session, const char* what)
{
    const uint64_t most = session.Port().MaximumTransferLength();
    if (bytes > most) {
        throw ToolError(ExitCode::Usage,
                        fmt::format("{} of {}{} bytes: one request carries at most {}", what,
                                    bytes > most ? "more than " : "", bytes > most ? most : bytes, most));
    }
}

void RunRaw(const RawFlags& flags, RunContext& run)
{
    const std::vector<uint8_t> cdb = ParseCdb(flags.cdb);
    if (flags.outfile) {
        RefuseImageAsOutput(*flags.outfile, BuildMachineConfig(run.Flags().machine));
    }
    Session& session = run.Open();
    if (flags.address.id == session.InitiatorId()) {
        throw ToolError(ExitCode::Usage, fmt::format("id {} is the adapter's own", flags.address.id));
    }
    std::vector<uint8_t> dataIn;
    std::vector<uint8_t> dataOut;
    host::Transfer transfer = host::Transfer::None();
    if (flags.in) {
        RequireWithinTransfer(*flags.in, session, "--in");
        dataIn.resize(*flags.in);
        transfer = host::Transfer::In(dataIn);
    } else if (flags.out) {
        dataOut = ReadDataFile(*flags.out, session.Port().MaximumTransferLength());
        RequireWithinTransfer(dataOut.size(), session, "--out");
        transfer = host::Transfer::Out(dataOut);
    }

    host::CommandResult result;
    try {
        result = session.Helpers().ExecuteCdb(flags.address.id, flags.address.lun, cdb, transfer);
    } catch (const std::invalid_argument& refused) {
        throw ToolError(ExitCode::Usage, refused.what());
    }
    const size_t received = std::min<size_t>(result.bytes, dataIn.size());
    const std::span<const uint8_t> got(dataIn.data(), received);

    if (flags.outfile && flags.in) {
        DataSink sink(*flags.outfile);
        sink.Write(got);
        sink.Close();
    }
    if (run.Out().Json()) {
        nlohmann::json& doc = run.Out().Doc();
        doc["cdb"] = cdb;
        doc["outcome"] = OutcomeJson(result);
        if (flags.in && !flags.outfile) {
            doc["data_in"] = std::vector<uint8_t>(got.begin(), got.end());
        }
    } else {
        std::ostream& text = run.Out().Text();
        text << OutcomeText(result);
        if (flags.in) {
            text << fmt::format("Received {} of {} bytes of data{}\n", received, dataIn.size(),
                                flags.outfile ? " into " + *flags.outfile : ":");
            if (!flags.outfile) {
                text << HexDump(got);
            }
        } else if (flags.out) {
            text << fmt::format("Sent {} bytes of data\n", dataOut.size());
        }
    }
    RequireSuccess(result, fmt::format("CDB 0x{:02X}", cdb[0]));
}

}  // namespace

void AddRawVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb =
        parent.add_subcommand("raw", "Send any CDB given as hex bytes; print the outcome and the data (like sg_raw)");
    auto flags = std::make_shared<RawFlags>();
    AddDeviceFlags(*verb, flags->address, /*withLun=*/true);
    auto* in = verb->add_option("--in", flags->in, "Take N bytes of data in")->type_name("N")->check(
        CLI::Range(uint32_t{1}, std::numeric_limits<uint32_t>::max()));
    auto* out = verb->add_option("--out", flags->out, "Send the contents of FILE as data out ('-': stdin)")
                    ->type_name("FILE");
    in->excludes(out);
    verb->add_option("--outfile", flags->outfile, "Write the data in to FILE instead of a hex dump")
        ->type_name("FILE")
        ->needs(in);
    verb->add_option("CDB", flags->cdb, "The command bytes in hex, e.g. 12 00 00 00 24 00")->required();
    AddCommonFlags(*verb, invocation);
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunRaw(*flags, run); });
}

}  // namespace orvane::tools
