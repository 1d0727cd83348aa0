// The command's own cases, one for each verb, link mode, option and failure
// it reports, not every variant of them: the rows that prove another way of
// running the driver (a shipped image, the ppdev translation) the same as
// the hosted build on the machine.
#pragma once

#include <cstddef>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/tools/cli_runner.h"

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

// A fixture that runs rows in a folder of the test's own, on a fresh disk
// image each time: the words in front (the way of running the driver), then
// the row's own with {disk} and {dir} filled in.
template <typename Param>
class CommandRowTest : public ::testing::TestWithParam<Param> {
protected:
    explicit CommandRowTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) {
            if (c == '/') c = '-';
        }
        dir_ = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        WriteFile(dir_ / "in.bin", Pattern(6 * kBlock, 99));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    struct Outcome {
        CliRun run;
        std::string disk;
    };

    Outcome RunRow(const Row& row, std::vector<std::string> args)
    {
        WriteFile(dir_ / "disk.img", Pattern(kDiskBlocks * kBlock, 0));
        for (std::string arg : row.args) {
            for (const auto& [key, value] : {std::pair{std::string("{disk}"), (dir_ / "disk.img").string()},
                                             std::pair{std::string("{dir}"), dir_.string()}}) {
                for (size_t at = arg.find(key); at != std::string::npos; at = arg.find(key)) {
                    arg.replace(at, key.size(), value);
                }
            }
            args.push_back(arg);
        }
        Outcome outcome{RunCli(args), ReadFile(dir_ / "disk.img")};
        EXPECT_EQ(outcome.run.signal, 0) << "the command died by a signal";
        return outcome;
    }

private:
    const std::string prefix_;
    std::filesystem::path dir_;
};

}  // namespace orvane::tools::testing
