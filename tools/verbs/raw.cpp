// raw: any CDB, as sg_raw sends one: the outcome in words, the data in as a
// hex dump or into a file.
#include <fmt/format.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/phase_engine.h"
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

void RequireWithinTransfer(uint64_t bytes, const Session& session, const char* what) {
    const uint64_t most = session.Port().MaximumTransferLength();
    if (bytes > most) {
        throw ToolError(ExitCode::Usage,
                        fmt::format("{} of {}{} bytes: one request carries at most {}", what,
                                    bytes > most ? "more than " : "", bytes > most ? most : bytes,
                                    most));
    }
}

// Data the device moved that the request had no room for, or no data
// for: the driver takes it off the bus and drops it (or sends zeros), and
// logs a protocol error for the request.
enum class Overrun {
    OtherWay,    // the device's data phase went against the request's direction
    PastLength,  // the device had more than the request's length
};

// The driver's entry for this request among those logged since `from`: a
// data phase the other way moves none of the request's own bytes.
std::optional<Overrun> FindOverrun(const std::vector<host::ErrorLogEntry>& log, size_t from,
                                   const DeviceAddress& address, bool dataIn, size_t length,
                                   size_t moved) {
    for (size_t i = from; i < log.size(); ++i) {
        const host::ErrorLogEntry& entry = log[i];
        if (entry.uniqueId == OVERRUN_UNIQUE_ID && entry.targetId == address.id &&
            entry.lun == address.lun) {
            // Data in past the buffer fills it first; data out past it has
            // sent the buffer whole.
            const bool whole = length > 0 && moved == length;
            return whole || (dataIn && moved > 0) ? Overrun::PastLength : Overrun::OtherWay;
        }
    }
    return std::nullopt;
}

std::string OverrunText(Overrun overrun, const RawFlags& flags, size_t length) {
    if (overrun == Overrun::PastLength) {
        return flags.request
                   ? fmt::format(
                         "The device had more data than the {} bytes of the request: the driver "
                         "dropped the rest and logged it (--log)\n",
                         length)
                   : fmt::format(
                         "The device asked for more than the {} bytes of the request: the driver "
                         "sent it zeros for the rest and logged it (--log)\n",
                         length);
    }
    if (flags.request) {
        return "The device asked for data out, the other way from the request's: the driver sent "
               "it zeros "
               "and logged it (--log)\n";
    }
    if (flags.send || flags.infile) {
        return "The device sent data in, the other way from the request's: the driver dropped it "
               "and logged "
               "it (--log)\n";
    }
    return "The device moved data, and the request had none: the driver dropped what came in, or "
           "sent zeros "
           "for what went out, and logged it (--log)\n";
}

}  // namespace

void AddRawFlags(FlagSet& verb, RawFlags& flags) {
    AddDeviceFlags(verb, flags.address, /*withLun=*/true);
    // sg_raw's flags; --in and --out are this command's older names.
    Flag request = verb.Option("-r,--request,--in", flags.request,
                               "Take up to BYTES of data in (sizes like 512, 1k, 0x200)")
                       .TypeName("BYTES")
                       .ByteCount();
    Flag send = verb.Option("-s,--send", flags.send,
                            "Send BYTES of data out, from --infile or stdin (sizes like 512, 1k)")
                    .TypeName("BYTES")
                    .ByteCount();
    Flag infile =
        verb.Option("-i,--infile,--out", flags.infile,
                    "The data out: FILE ('-': stdin), all of it or the first --send bytes")
            .TypeName("FILE");
    request.Excludes(send);
    request.Excludes(infile);
    Flag outfile =
        verb.Option("-o,--outfile", flags.outfile,
                    "Write the data in to FILE as bytes ('-': stdout) instead of a hex dump")
            .TypeName("FILE")
            .Needs(request);
    verb.Switch("-b,--binary", flags.binary,
                "Write the data in to stdout as bytes instead of a hex dump")
        .Needs(request)
        .Excludes(outfile);
    verb.Switch("-n,--nosense", flags.noSense, "Leave the sense out of the report");
    verb.Option("CDB", flags.cdb, "The command bytes in hex, e.g. 12 00 00 00 24 00").Required();
}

void RunRaw(const RawFlags& flags, RunContext& run) {
    const std::vector<uint8_t> cdb = ParseCdb(flags.cdb);
    // The data in as bytes on stdout (-b, or -o -): the report goes to
    // stderr then, as sg_raw's does.
    const bool dataOnStdout = flags.binary || flags.outfile == "-";
    if (flags.outfile) {
        run.RefuseAsOutput(*flags.outfile);
    }
    if (dataOnStdout) {
        run.RefuseDataOnStdout(flags.binary ? "-b" : "-o -");
    }
    Session& session = run.Open();
    if (flags.address.id == session.InitiatorId()) {
        throw ToolError(ExitCode::Usage,
                        fmt::format("id {} is the adapter's own", flags.address.id));
    }
    std::vector<uint8_t> dataIn;
    std::vector<uint8_t> dataOut;
    host::Transfer transfer = host::Transfer::None();
    const uint64_t most = session.Port().MaximumTransferLength();
    if (flags.request) {
        RequireWithinTransfer(*flags.request, session, "--request");
        dataIn.resize(*flags.request);
        transfer = host::Transfer::In(dataIn);
    } else if (flags.send || flags.infile) {
        const std::string from = flags.infile.value_or("-");
        if (flags.send) {
            RequireWithinTransfer(*flags.send, session, "--send");
        }
        dataOut = ReadDataFile(from, flags.send.value_or(most));
        if (flags.send && dataOut.size() < *flags.send) {
            throw ToolError(ExitCode::FileError,
                            fmt::format("{}: holds {} bytes, fewer than the {} of --send",
                                        from == "-" ? std::string("stdin") : from, dataOut.size(),
                                        *flags.send));
        }
        dataOut.resize(std::min<uint64_t>(dataOut.size(), flags.send.value_or(most + 1)));
        RequireWithinTransfer(dataOut.size(), session, "--infile");
        transfer = host::Transfer::Out(dataOut);
    }

    const size_t logged = session.Port().ErrorLog().size();
    host::CommandResult result;
    try {
        result = session.Helpers().ExecuteCdb(flags.address.id, flags.address.lun, cdb, transfer);
    } catch (const std::invalid_argument& refused) {
        throw ToolError(ExitCode::Usage, refused.what());
    }
    // What the driver reported moving, not what was asked for: a target may
    // end the data phase early (the INQUIRY of a short answer).
    const bool in = flags.request.has_value();
    const size_t moved = in ? dataIn.size() : dataOut.size();
    const size_t done = std::min<size_t>(result.bytes, moved);
    const std::span<const uint8_t> got(dataIn.data(), in ? done : 0);
    const std::optional<Overrun> overrun =
        FindOverrun(session.Port().ErrorLog(), logged, flags.address, in, moved, done);

    if (in && (flags.outfile || flags.binary)) {
        DataSink sink(flags.outfile.value_or("-"));
        sink.Write(got);
        sink.Close();
    }
    if (run.Out().Json()) {
        nlohmann::json& doc = run.Out().Doc();
        doc["cdb"] = HexString(cdb);
        doc["outcome"] = OutcomeJson(result);
        if (in && !flags.outfile) {
            doc["data_in"] = HexString(got);
        }
        if (overrun) {
            doc["overrun"] = *overrun == Overrun::OtherWay ? "other_way" : "past_length";
        }
    } else {
        std::ostream& text = dataOnStdout ? std::cerr : run.Out().Text();
        text << OutcomeText(result, !flags.noSense);
        if (in) {
            // A colon only where the dump of what came follows it.
            const bool dumped = !dataOnStdout && !flags.outfile && !got.empty();
            const std::string where = flags.outfile && *flags.outfile != "-"
                                          ? " into " + *flags.outfile
                                      : dataOnStdout ? " to stdout"
                                      : dumped       ? ":"
                                                     : "";
            text << fmt::format("Received {} of {} of data{}\n", done,
                                Counted(dataIn.size(), "byte"), where);
            if (dumped) {
                text << HexDump(got);
            }
        } else if (!dataOut.empty() || flags.send || flags.infile) {
            text << fmt::format("Sent {} of {} of data\n", done, Counted(dataOut.size(), "byte"));
        }
        if (overrun) {
            text << OverrunText(*overrun, flags, moved);
        }
    }
    // A short transfer with GOOD status is a finished command, as sg_raw
    // takes it: the length above says how much came.
    if (!ShortTransfer(result)) {
        RequireSuccess(result, fmt::format("CDB 0x{:02X}", cdb[0]));
    }
}

}  // namespace orvane::tools
