// docs/cli.md's table of exit codes against the command's own: the same
// codes in the same order, each with the meaning the command's table gives.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/exit_code_table.h"

namespace orvane::tools {
namespace {

// The rows of the markdown table that follows the "## Exit codes" heading.
std::vector<std::string> DocumentedRows()
{
    std::ifstream file(ORVANE_CLI_DOC);
    EXPECT_TRUE(file) << "cannot read " << ORVANE_CLI_DOC;
    std::vector<std::string> rows;
    std::string line;
    bool inSection = false;
    bool inTable = false;
    while (std::getline(file, line)) {
        if (line.rfind("## ", 0) == 0) {
            inSection = line == "## Exit codes";
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (line.rfind("|", 0) == 0) {
            inTable = true;
            rows.push_back(line);
        } else if (inTable) {
            break;
        }
    }
    return rows;
}

TEST(ExitCodeTable, DocsListEveryCodeWithItsMeaning)
{
    std::vector<std::string> expected = {"| Code | Meaning |", "|---|---|"};
    for (const auto& row : ExitCodeRows()) {
        expected.push_back("| " + std::to_string(ToInt(row.code)) + " | " + std::string(row.meaning) + " |");
    }
    EXPECT_EQ(DocumentedRows(), expected);
}

TEST(ExitCodeTable, CodesRiseAndNoneRepeats)
{
    const auto rows = ExitCodeRows();
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LT(ToInt(rows[i - 1].code), ToInt(rows[i].code)) << rows[i].brief;
    }
}

}  // namespace
}  // namespace orvane::tools
