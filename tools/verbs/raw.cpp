// raw: any CDB, as sg_raw sends one: the outcome in words, the data in as a
// hex dump or into a file.
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "tools/cdb_text.h"
#include "tools/command_outcome.h"
#include "tools/data_files.h"
#include "tools/device_flags.h"
#include "tools/run_context.h"
#include "tools/text_format.h"
#include "tools/verbs/device_address_flags.h"
#include "tools/verbs/flag_set.h"
#include "tools/verbs/raw.h"

namespace orvane::tools {
namespace {

void RequireWithinTransfer(uint64_t bytes, const Session& session, const char* what)
{
    const uint64_t most = session.Port().MaximumTransferLength();
    if (bytes > most) {
        throw ToolError(ExitCode::Usage,
                        fmt::format("{} of {}{} bytes: one request carries at most {}", what,
                                    bytes > most ? "more than " : "", bytes > most ? most : bytes, most));
    }
}

}  // namespace

void AddRawFlags(FlagSet& verb, RawFlags& flags)
{
    AddDeviceFlags(verb, flags.address, /*withLun=*/true);
    Flag in = verb.Option("--in", flags.in, "Take N bytes of data in")
                  .TypeName("N")
                  .Within(uint32_t{1}, std::numeric_limits<uint32_t>::max());
    Flag out = verb.Option("--out", flags.out, "Send the contents of FILE as data out ('-': stdin)")
                    .TypeName("FILE");
    in.Excludes(out);
    verb.Option("--outfile", flags.outfile, "Write the data in to FILE instead of a hex dump")
        .TypeName("FILE")
        .Needs(in);
    verb.Option("CDB", flags.cdb, "The command bytes in hex, e.g. 12 00 00 00 24 00").Required();
}

void RunRaw(const RawFlags& flags, RunContext& run)
{
    const std::vector<uint8_t> cdb = ParseCdb(flags.cdb);
    if (flags.outfile) {
        run.RefuseAsOutput(*flags.outfile);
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
    // What the driver reported moving, not what was asked for: a target may
    // end the data phase early (the INQUIRY of a short answer).
    const size_t moved = flags.in ? dataIn.size() : dataOut.size();
    const size_t done = std::min<size_t>(result.bytes, moved);
    const std::span<const uint8_t> got(dataIn.data(), flags.in ? done : 0);

    if (flags.outfile && flags.in) {
        DataSink sink(*flags.outfile);
        sink.Write(got);
        sink.Close();
    }
    if (run.Out().Json()) {
        nlohmann::json& doc = run.Out().Doc();
        doc["cdb"] = HexString(cdb);
        doc["outcome"] = OutcomeJson(result);
        if (flags.in && !flags.outfile) {
            doc["data_in"] = HexString(got);
        }
    } else {
        std::ostream& text = run.Out().Text();
        text << OutcomeText(result);
        if (flags.in) {
            // A colon only where the dump of what came follows it.
            const bool dumped = !flags.outfile && !got.empty();
            text << fmt::format("Received {} of {} of data{}\n", done, Counted(dataIn.size(), "byte"),
                                flags.outfile ? " into " + *flags.outfile : dumped ? ":" : "");
            if (dumped) {
                text << HexDump(got);
            }
        } else if (flags.out) {
            text << fmt::format("Sent {} of {} of data\n", done, Counted(dataOut.size(), "byte"));
        }
    }
    // A short transfer with GOOD status is a finished command, as sg_raw
    // takes it: the length above says how much came.
    if (!ShortTransfer(result)) {
        RequireSuccess(result, fmt::format("CDB 0x{:02X}", cdb[0]));
    }
}

}  // namespace orvane::tools
