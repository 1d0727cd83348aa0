// The command's own cases, one for each verb, link mode, option and failure
// it reports, not every variant of them: the rows that prove another way of
// running the driver (a shipped image, the ppdev translation) the same as
// the hosted build on the machine.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::tools::testing {

inline constexpr size_t kBlock = 512;
inline constexpr size_t kDiskBlocks = 256;

inline std::string Pattern(size_t bytes, unsigned seed)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<char>((i * 7 + i / kBlock * 13 + seed) & 0xFF);
    }
    return data;
}

struct Row {
    const char* name;
    std::vector<std::string> args;  // the verb and its flags; {disk} and {dir} are this row's paths
};

inline void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

inline const Row kRows[] = {
    {"ScanDefaultMachine", {"scan"}},
    {"ScanNibbleAt0x278", {"scan", "--port", "0x278=spp,adapter"}},
    {"ScanSplitAt0x3BC", {"scan", "--port", "0x3BC=split,adapter"}},
    {"ScanOptionsMoveTheIdAndKeepEppOut", {"scan", "--options", "/i6/z8"}},
    {"ScanNoAdapter", {"scan", "--port", "0x378=epp", "--port", "0x278=spp"}},
    {"InquiryOfTheCdrom", {"inquiry", "-t", "3"}},
    {"CapacityOfTheImageDisk", {"capacity", "--target", "0=disk:{disk}", "-t", "0"}},
    {"RawUnknownOperationCode", {"raw", "--log", "-t", "0", "02", "00", "00", "00", "00", "00"}},
    {"RawNobodyAtTheId", {"raw", "-t", "1", "00", "00", "00", "00", "00", "00"}},
    {"ReadInEpp", {"read", "--target", "0=disk:{disk}", "-t", "0", "--lba", "6", "--count", "5"}},
    {"ReadInByteModePaced", {"read", "--port", "0x378=ps2,adapter", "--options", "/z1/s2", "--target",
                             "0=disk:{disk}", "-t", "0", "--lba", "0", "--count", "3"}},
    {"WriteInNibbleMode", {"write", "--port", "0x378=spp,adapter", "--target", "0=disk:{disk}", "-t", "0",
                           "--lba", "7", "-i", "{dir}/in.bin"}},
    {"WriteInEpp", {"write", "--target", "0=disk:{disk}", "-t", "0", "--lba", "250", "-i", "{dir}/in.bin"}},
};

}  // namespace orvane::tools::testing
