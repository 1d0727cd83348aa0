// A small reader of 32-bit PE images: just what the checks on orvane.sys
// look at (headers, sections, imports, base relocations, checksum). Every
// offset is bounds-checked; a malformed file raises PeFormatError naming what
// is wrong and where.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::pe {

class PeFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr uint16_t kMachineI386 = 0x014C;
inline constexpr uint16_t kMagicPe32 = 0x010B;
inline constexpr uint16_t kSubsystemNative = 1;

inline constexpr uint16_t kFileRelocsStripped = 0x0001;
inline constexpr uint16_t kFileExecutableImage = 0x0002;
inline constexpr uint16_t kFileDll = 0x2000;

// DllCharacteristics marks a loader of the first NT releases never knew.
inline constexpr uint16_t kDllDynamicBase = 0x0040;
inline constexpr uint16_t kDllNxCompat = 0x0100;

inline constexpr uint32_t kSectionExecute = 0x20000000;
inline constexpr uint32_t kSectionWrite = 0x80000000;

enum DirectoryIndex : size_t {
    kExportDirectory = 0,
    kImportDirectory = 1,
    kBaseRelocationDirectory = 5,
};

struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct Section {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;
    std::vector<uint8_t> data;  // its raw data, as the file holds it
};

struct ImportedDll {
    std::string name;
    std::vector<std::string> byName;  // imported by name, in table order
    size_t byOrdinal = 0;             // imported by ordinal number
};

struct PeImage {
    size_t fileSize = 0;
    uint16_t machine = 0;
    uint16_t fileCharacteristics = 0;
    uint16_t magic = 0;
    uint32_t entryPoint = 0;  // RVA
    uint32_t imageBase = 0;
    uint16_t subsystem = 0;
    uint16_t dllCharacteristics = 0;
    uint16_t osVersion[2] = {0, 0};         // major, minor
    uint32_t timeDateStamp = 0;             // seconds since 1970, the file header's
    uint16_t subsystemVersion[2] = {0, 0};  // major, minor
    uint32_t storedChecksum = 0;
    uint32_t computedChecksum = 0;
    std::vector<DataDirectory> directories;
    std::vector<Section> sections;
    std::vector<ImportedDll> imports;
    size_t baseRelocations = 0;  // fixups, not counting the padding entries

    DataDirectory Directory(size_t index) const {
        return index < directories.size() ? directories[index] : DataDirectory{};
    }
    // The section that holds the RVA in its virtual extent, or nullptr.
    const Section* SectionAt(uint32_t rva) const;
};

PeImage ParsePeImage(std::span<const uint8_t> bytes);
// Throws PeFormatError also when the file cannot be read.
PeImage LoadPeImage(const std::filesystem::path& path);

}  // namespace orvane::pe
