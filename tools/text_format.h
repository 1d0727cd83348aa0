// Text output the way the Linux SCSI tools print it: sizes in human units
// next to exact counts, hex dumps with offsets and characters, and tables
// whose columns line up.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane::tools {

// "64.0 MiB" (binary units; bytes below 1 KiB stay exact: "512 B").
std::string HumanSize(uint64_t bytes);

// "67108864 bytes (64.0 MiB)".
std::string SizeWithCount(uint64_t bytes);

// "52.1 MB/s": a rate in decimal units, as dd prints rates (B/s, kB/s,
// MB/s, GB/s), scaled so that the number stays below 1000, one decimal.
std::string HumanRate(double bytesPerSecond);

// "1 block", "2 blocks": the count and the noun, plural but for one.
std::string Counted(uint64_t count, const std::string& noun);

// Sixteen bytes a line: offset, hex in two groups of eight, printable
// characters (others as '.'). Every line ends in '\n'.
std::string HexDump(std::span<const uint8_t> bytes);

// "12000000240a": two lowercase hex digits a byte, nothing between; the
// form JSON documents carry data in.
std::string HexString(std::span<const uint8_t> bytes);

// Text that came from the user (a script line, a file name) made safe for a
// terminal: control bytes and DEL as \xNN (a NUL would cut the line short, an
// escape would be obeyed); newlines and tabs kept.
std::string Printable(const std::string& text);

// The same, no longer than `most` bytes of the original: "..." in place of
// the rest.
std::string PrintableShort(const std::string& text, size_t most);

class Table {
public:
    enum class Align { Left, Right };
    struct Column {
        std::string header;
        Align align = Align::Left;
    };

    explicit Table(std::vector<Column> columns);
    void AddRow(std::vector<std::string> cells);
    // Header and rows, each column as wide as its widest cell, two spaces
    // apart, no trailing blanks.
    std::string Render() const;

private:
    std::vector<Column> columns_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace orvane::tools
