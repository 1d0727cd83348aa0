// A tiny, valid kernel image built in memory, with knobs for the faults the
// image checks and the reader must catch. The defaults pass every check.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane::image {

struct FixtureImport {
    std::string dll;
    // Names imported by name; "#N" imports ordinal N instead.
    std::vector<std::string> names;
};

struct FixtureSpec {
    uint16_t machine = 0x014C;
    uint16_t fileCharacteristics = 0x0102;  // executable image, 32-bit machine
    uint16_t subsystem = 1;
    uint16_t dllCharacteristics = 0;
    uint16_t systemVersion[2] = {3, 10};  // written as the OS and the subsystem version
    uint32_t timeDateStamp = 0x2C0E6D00;  // a time of the image's day (1993)
    uint32_t entryPoint = 0x1000;
    uint32_t textCharacteristics = 0x60000020;  // code, execute, read
    std::vector<FixtureImport> imports = {{"SCSIPORT.SYS", {"ScsiPortStallExecution"}}};
    bool relocations = true;
    bool exportDirectory = false;
    bool stampChecksum = true;
    // The linker's empty constructor and destructor lists (-1, 0, -1, 0) after the code.
    bool constructorLists = false;
};

inline constexpr uint32_t kFixtureImageBase = 0x10000;
inline constexpr uint32_t kFixtureTextRva = 0x1000;

// Layout offsets of the fixture, for tests that damage it by hand.
inline constexpr size_t kFixtureNewHeader = 0x40;
inline constexpr size_t kFixtureSectionCountField = kFixtureNewHeader + 4 + 2;
inline constexpr size_t kFixtureSectionTable = kFixtureNewHeader + 4 + 20 + 224;
inline constexpr size_t kFixtureImportsOffset = 0x400;      // file offset of .idata
inline constexpr size_t kFixtureRelocationsOffset = 0x600;  // file offset of .reloc

std::vector<uint8_t> BuildFixtureImage(const FixtureSpec& spec);

}  // namespace orvane::image
