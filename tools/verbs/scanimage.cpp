#include "tools/verbs/scanimage.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <iostream>
#include <unistd.h>
#include <vector>

#include "scsi/byte_order.h"
#include "scsi/opcodes.h"
#include "tools/command_outcome.h"
#include "tools/data_files.h"
#include "tools/progress.h"
#include "tools/run_context.h"
#include "tools/verbs/device_address_flags.h"
#include "tools/verbs/flag_set.h"

namespace orvane::tools {
namespace {

constexpr uint8_t kDeviceTypeScanner = 0x06;
constexpr uint8_t kImageData = 0x00;  // READ's data type code
constexpr uint8_t kWindowId = 0;
constexpr uint8_t kGreyscale = 2;  // image composition
constexpr uint8_t kBitsPerPixel = 8;
// Window sizes and offsets are in 1/1200 inch.
constexpr uint32_t kMeasurementUnit = 1200;
constexpr size_t kHeaderLength = 8;
constexpr size_t kDescriptorLength = 40;
// READ's transfer length is 24 bits; pieces stay well below it.
constexpr uint32_t kLargestPiece = 64 * 1024;

// The window: one descriptor at the origin, as wide and as long as the
// pixels and lines asked for at the resolution (rounded up to the unit, so
// the scanner's own rounding down gives the count back).
std::vector<uint8_t> WindowParameters(const ScanImageFlags& flags) {
    std::vector<uint8_t> b(kHeaderLength + kDescriptorLength, 0);
    scsi::WriteBe16(b, 6, kDescriptorLength);
    const size_t d = kHeaderLength;
    b[d] = kWindowId;
    scsi::WriteBe16(b, d + 2, static_cast<uint16_t>(flags.resolution));
    scsi::WriteBe16(b, d + 4, static_cast<uint16_t>(flags.resolution));
    auto units = [&](uint32_t dots) {
        return static_cast<uint32_t>((uint64_t{dots} * kMeasurementUnit + flags.resolution - 1) /
                                     flags.resolution);
    };
    scsi::WriteBe32(b, d + 14, units(flags.width));
    scsi::WriteBe32(b, d + 18, units(flags.lines));
    b[d + 25] = kGreyscale;
    b[d + 26] = kBitsPerPixel;
    return b;
}

// A SCAN that ends its data phase before taking the window list still
// scanned: the scanner has one window.
void RequireDone(const host::CommandResult& result, const std::string& what) {
    if (!ShortTransfer(result)) {
        RequireSuccess(result, what);
    }
}

}  // namespace

void AddScanImageFlags(FlagSet& verb, ScanImageFlags& flags) {
    AddDeviceFlags(verb, flags.address, /*withLun=*/true);
    verb.Option("-o,--output", flags.output, "The PGM file ('-': stdout)")
        .Required()
        .TypeName("FILE");
    verb.Option("--resolution", flags.resolution, "Dots per inch, both ways (default 100)")
        .TypeName("DPI")
        .Within(uint32_t{1}, uint32_t{1200});
    verb.Option("--width", flags.width, "Pixels a line (default 256)")
        .TypeName("PIXELS")
        .Within(uint32_t{1}, uint32_t{65535});
    verb.Option("--lines", flags.lines, "Lines (default 256)")
        .TypeName("N")
        .Within(uint32_t{1}, uint32_t{65535});
}

void RunScanImage(const ScanImageFlags& flags, RunContext& run) {
    if (flags.resolution == 0 || flags.resolution > kMeasurementUnit) {
        throw ToolError(ExitCode::Usage, fmt::format("--resolution {}: 1 to {} dpi",
                                                     flags.resolution, kMeasurementUnit));
    }
    run.RefuseAsOutput(flags.output);
    if (flags.output == "-") {
        run.RefuseDataOnStdout("-o -");
    }
    Session& session = run.Open();
    session.RequirePresent(flags.address.id);
    const host::ScanEntry* scanned =
        host::FindScanEntry(session.Port().ScanResults(), flags.address.id);
    if (scanned != nullptr && scanned->inquiry.DeviceType() != kDeviceTypeScanner) {
        throw ToolError(ExitCode::Usage, fmt::format("id {} is no scanner", flags.address.id));
    }
    const uint8_t id = flags.address.id;
    const uint8_t lun = flags.address.lun;
    const uint8_t lunBits = static_cast<uint8_t>(lun << 5);
    auto& helpers = session.Helpers();

    std::vector<uint8_t> window = WindowParameters(flags);
    std::array<uint8_t, 10> setWindow = {scsi::op::kSetWindow, lunBits, 0, 0, 0, 0, 0, 0, 0, 0};
    scsi::WriteBe24(setWindow, 6, static_cast<uint32_t>(window.size()));
    RequireSuccess(helpers.ExecuteCdb(id, lun, setWindow, host::Transfer::Out(window)),
                   "SET WINDOW");

    const std::array<uint8_t, 1> windowList = {kWindowId};
    const std::array<uint8_t, 6> scan = {
        scsi::op::kScan, lunBits, 0, 0, static_cast<uint8_t>(windowList.size()), 0};
    RequireDone(helpers.ExecuteCdb(id, lun, scan, host::Transfer::Out(windowList)), "SCAN");

    const uint64_t total = uint64_t{flags.width} * flags.lines;
    const uint32_t most = std::min<uint32_t>(kLargestPiece, session.Port().MaximumTransferLength());
    const uint32_t linesPerPiece = std::max<uint32_t>(1, most / flags.width);
    DataSink sink(flags.output);
    const std::string header = fmt::format("P5\n{} {}\n255\n", flags.width, flags.lines);
    sink.Write({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
    Progress progress(std::cerr, total, ::isatty(STDERR_FILENO) == 1, session.VirtualClock());
    uint64_t done = 0;
    for (uint32_t line = 0; line < flags.lines;) {
        const uint32_t lines = std::min(linesPerPiece, flags.lines - line);
        std::vector<uint8_t> piece(size_t{lines} * flags.width);
        std::array<uint8_t, 10> read = {
            scsi::op::kScannerRead, lunBits, kImageData, 0, 0, 0, 0, 0, 0, 0};
        scsi::WriteBe24(read, 6, static_cast<uint32_t>(piece.size()));
        const host::CommandResult result =
            helpers.ExecuteCdb(id, lun, read, host::Transfer::In(piece));
        if (!result.Ok()) {
            // The lines that did come are in the file; the error says where it stopped.
            sink.Write({piece.data(), std::min<size_t>(result.bytes, piece.size())});
            RequireSuccess(result, fmt::format("READ of lines {} to {}", line, line + lines - 1));
        }
        sink.Write(piece);
        done += piece.size();
        progress.Update(done);
        line += lines;
    }
    progress.Finish();
    sink.Close();
    if (run.Out().Json()) {
        run.Out().Doc()["scanimage"] = {{"file", flags.output},
                                        {"width", flags.width},
                                        {"lines", flags.lines},
                                        {"resolution", flags.resolution},
                                        {"bytes", done}};
    } else if (flags.output != "-") {
        run.Out().Text() << fmt::format("scanned {} x {} pixels at {} dpi, 8-bit grey, into {}\n",
                                        flags.width, flags.lines, flags.resolution, flags.output);
    }
}

}  // namespace orvane::tools
