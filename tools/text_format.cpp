#include "tools/text_format.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace orvane::tools {

std::string HumanSize(uint64_t bytes) {
    constexpr std::array<const char*, 6> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    size_t unit = 0;
    uint64_t whole = bytes;
    while (whole >= 1024 * 1024 && unit + 2 < kUnits.size()) {
        whole /= 1024;
        ++unit;
    }
    // One decimal, rounded, in integer arithmetic: whole is below 1 MiB of
    // the unit, so tenths of the next unit fit comfortably.
    const uint64_t tenths = (whole * 10 + 512) / 1024;
    return fmt::format("{}.{} {}", tenths / 10, tenths % 10, kUnits[unit + 1]);
}

std::string SizeWithCount(uint64_t bytes) {
    if (bytes < 1024) {
        return Counted(bytes, "byte");
    }
    return fmt::format("{} bytes ({})", bytes, HumanSize(bytes));
}

std::string HumanRate(double bytesPerSecond) {
    constexpr std::array<const char*, 4> kUnits = {"B/s", "kB/s", "MB/s", "GB/s"};
    size_t unit = 0;
    double value = bytesPerSecond;
    // 999.95 would print as 1000.0: it belongs to the next unit.
    while (value >= 999.95 && unit + 1 < kUnits.size()) {
        value /= 1000.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string Counted(uint64_t count, const std::string& noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

std::string HexDump(std::span<const uint8_t> bytes) {
    constexpr size_t kPerLine = 16;
    std::string out;
    for (size_t offset = 0; offset < bytes.size(); offset += kPerLine) {
        const size_t count = std::min(kPerLine, bytes.size() - offset);
        std::string hex;
        std::string chars;
        for (size_t i = 0; i < kPerLine; ++i) {
            if (i == kPerLine / 2) {
                hex += ' ';
            }
            if (i < count) {
                const uint8_t b = bytes[offset + i];
                hex += fmt::format(" {:02x}", b);
                chars += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
            } else {
                hex += "   ";
            }
        }
        out += fmt::format("{:08x} {}  {}\n", offset, hex, chars);
    }
    return out;
}

std::string HexString(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

void Table::AddRow(std::vector<std::string> cells) {
    cells.resize(columns_.size());
    rows_.push_back(std::move(cells));
}

std::string Table::Render() const {
    std::vector<size_t> widths;
    for (const auto& column : columns_) {
        widths.push_back(column.header.size());
    }
    for (const auto& row : rows_) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    auto renderLine = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                line += "  ";
            }
            const size_t pad = widths[i] - cells[i].size();
            if (columns_[i].align == Align::Right) {
                line += std::string(pad, ' ') + cells[i];
            } else {
                line += cells[i] + std::string(pad, ' ');
            }
        }
        line.erase(line.find_last_not_of(' ') + 1);
        return line + '\n';
    };
    std::vector<std::string> headers;
    for (const auto& column : columns_) {
        headers.push_back(column.header);
    }
    std::string out = renderLine(headers);
    for (const auto& row : rows_) {
        out += renderLine(row);
    }
    return out;
}

std::string Printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
            shown += fmt::format("\\x{:02x}", byte);
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string PrintableShort(const std::string& text, size_t most) {
    return text.size() <= most ? Printable(text) : Printable(text.substr(0, most)) + "...";
}

}  // namespace orvane::tools
