// The CDB as typed: words of any text. Either a usage error, or 6 to 16
// bytes whose length matches the operation code's group where SCSI-2 gives
// one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "scsi/opcodes.h"
#include "tools/cdb_text.h"
#include "tools/exit_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvane;
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        // A newline separates words, as the shell would have split them.
        if (data[i] == '\n') {
            words.emplace_back();
        } else {
            words.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<uint8_t> cdb;
    try {
        cdb = tools::ParseCdb(words);
    } catch (const tools::ToolError& error) {
        fuzz::Require(error.Code() == tools::ExitCode::Usage, "a CDB refused with another code than usage");
        return 0;
    }
    fuzz::Require(cdb.size() >= 6 && cdb.size() <= 16, "a CDB of " + std::to_string(cdb.size()) + " bytes accepted");
    const std::optional<uint8_t> group = scsi::CdbLength(cdb[0]);
    fuzz::Require(!group || *group == cdb.size(), "a CDB longer or shorter than its group accepted");
    return 0;
}
