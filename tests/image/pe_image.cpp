#include "tests/image/pe_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "nt/pe_checksum.h"

namespace orvane::pe {
namespace {

// Doubles as the offset of the first directory row within the optional header.
constexpr size_t kOptionalHeaderMinimum = 96;  // up to NumberOfRvaAndSizes
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kImportDescriptorSize = 20;
constexpr size_t kRelocationBlockHeaderSize = 8;
constexpr uint32_t kImportByOrdinal = 0x80000000;
constexpr uint16_t kRelocationAbsolute = 0;  // padding entry of a block
// More than any real image has; a table that claims more is taken as damage.
constexpr size_t kMaxDirectories = 16;
// Keeps an unterminated name from swallowing the rest of the file.
constexpr size_t kMaxImportNameLength = 256;

// Views the caller's buffer without copying it, so the buffer must outlive this object.
class Bytes {
public:
    explicit Bytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    void Require(size_t offset, size_t length, const char* what) const {
        // Subtracting only after the first test avoids the sum offset + length, which could wrap.
        // In a 0x800-byte file, offset 0x7FE with length 4 leaves 2 bytes and is refused, while
        // offset 0x800 with length 0 passes.
        if (offset > bytes_.size() || bytes_.size() - offset < length) {
            throw PeFormatError(
                fmt::format("{} at offset {:#x} (length {}) runs past the end of "
                            "the {}-byte file",
                            what, offset, length, bytes_.size()));
        }
    }
    uint16_t U16(size_t offset, const char* what) const {
        Require(offset, 2, what);
        return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    uint32_t U32(size_t offset, const char* what) const {
        Require(offset, 4, what);
        return ReadLittle32(bytes_, offset);
    }
    std::string CString(size_t offset, size_t limit, const char* what) const {
        std::string text;
        for (size_t i = offset;; ++i) {
            Require(i, 1, what);
            // The terminator is tested before the limit, so a name of exactly limit characters is
            // still accepted.
            if (bytes_[i] == 0) return text;
            if (text.size() == limit) {
                throw PeFormatError(
                    fmt::format("{} at offset {:#x} is longer than {} bytes", what, offset, limit));
            }
            text.push_back(static_cast<char>(bytes_[i]));
        }
    }
    std::span<const uint8_t> All() const { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
};

// Maps an RVA to a file offset through the section that holds it. With .idata at RVA 0x2000 and
// file offset 0x400, RVA 0x2010 gives 0x410.
size_t FileOffsetOf(const PeImage& image, uint32_t rva, const char* what) {
    const Section* section = image.SectionAt(rva);
    // SectionAt also accepts the part of a section that exists only in memory; an RVA there has no
    // bytes in the file and is refused.
    if (section == nullptr || rva - section->virtualAddress >= section->rawSize) {
        throw PeFormatError(
            fmt::format("{} at RVA {:#x} lies in no section's file data", what, rva));
    }
    return size_t{section->rawOffset} + (rva - section->virtualAddress);
}

void ReadSections(const Bytes& bytes, size_t table, size_t count, PeImage& image) {
    bytes.Require(table, count * kSectionHeaderSize, "section table");
    for (size_t i = 0; i < count; ++i) {
        const size_t at = table + i * kSectionHeaderSize;
        Section section;
        for (size_t c = 0; c < 8 && bytes.All()[at + c] != 0; ++c) {
            section.name.push_back(static_cast<char>(bytes.All()[at + c]));
        }
        section.virtualSize = bytes.U32(at + 8, "section virtual size");
        section.virtualAddress = bytes.U32(at + 12, "section address");
        section.rawSize = bytes.U32(at + 16, "section raw size");
        section.rawOffset = bytes.U32(at + 20, "section raw offset");
        section.characteristics = bytes.U32(at + 36, "section flags");
        bytes.Require(section.rawOffset, section.rawSize,
                      fmt::format("data of section '{}'", section.name).c_str());
        section.data.assign(bytes.All().begin() + section.rawOffset,
                            bytes.All().begin() + section.rawOffset + section.rawSize);
        image.sections.push_back(std::move(section));
    }
}

// Walks descriptors until the closing one. The directory's size is not consulted: a list with no
// closing entry ends in an error once the RVA leaves the section's file data.
void ReadImports(const Bytes& bytes, PeImage& image) {
    const DataDirectory directory = image.Directory(kImportDirectory);
    if (directory.rva == 0) return;
    for (uint32_t rva = directory.rva;; rva += kImportDescriptorSize) {
        const size_t at = FileOffsetOf(image, rva, "import descriptor");
        bytes.Require(at, kImportDescriptorSize, "import descriptor");
        const uint32_t lookup = bytes.U32(at, "import lookup table RVA");
        const uint32_t nameRva = bytes.U32(at + 12, "import DLL name RVA");
        const uint32_t addressTable = bytes.U32(at + 16, "import address table RVA");
        if (lookup == 0 && nameRva == 0 && addressTable == 0) return;  // the closing entry
        ImportedDll dll;
        dll.name = bytes.CString(FileOffsetOf(image, nameRva, "import DLL name"),
                                 kMaxImportNameLength, "import DLL name");
        // Before binding both tables hold the same entries; the lookup table
        // may be absent, the address table may not.
        for (uint32_t entryRva = lookup != 0 ? lookup : addressTable;; entryRva += 4) {
            const uint32_t entry =
                bytes.U32(FileOffsetOf(image, entryRva, "import thunk"), "import thunk");
            // A zero thunk closes the table; with both table RVAs zero, FileOffsetOf would get RVA
            // 0 instead.
            if (entry == 0) break;
            if (entry & kImportByOrdinal) {
                // Ordinals are only counted, so byName keeps the order of the named entries but
                // not their positions in the table.
                ++dll.byOrdinal;
                continue;
            }
            // A hint word, then the name.
            const size_t hintName = FileOffsetOf(image, entry, "import hint/name");
            dll.byName.push_back(
                bytes.CString(hintName + 2, kMaxImportNameLength, "imported name"));
        }
        image.imports.push_back(std::move(dll));
    }
}

// Counts the fixups of all blocks. An absent directory has size 0, so the loop never starts.
void ReadBaseRelocations(const Bytes& bytes, PeImage& image) {
    const DataDirectory directory = image.Directory(kBaseRelocationDirectory);
    uint32_t done = 0;
    while (done < directory.size) {
        const size_t at = FileOffsetOf(image, directory.rva + done, "base relocation block");
        const uint32_t blockSize = bytes.U32(at + 4, "base relocation block size");
        // The lower bound makes each turn advance, since a block of size 0 would loop forever. The
        // upper bound keeps done from passing directory.size, so the subtraction cannot wrap.
        if (blockSize < kRelocationBlockHeaderSize || blockSize % 2 != 0 ||
            blockSize > directory.size - done) {
            throw PeFormatError(fmt::format(
                "base relocation block at RVA {:#x} has size {}, which does not fit the "
                "{}-byte directory",
                directory.rva + done, blockSize, directory.size));
        }
        bytes.Require(at, blockSize, "base relocation block");
        // A 12-byte block has entries at 8 and 10. In the fixture these are 0x3010, whose type 3
        // counts, and 0, which is padding.
        for (uint32_t entry = kRelocationBlockHeaderSize; entry < blockSize; entry += 2) {
            if (bytes.U16(at + entry, "base relocation") >> 12 != kRelocationAbsolute) {
                ++image.baseRelocations;
            }
        }
        done += blockSize;
    }
}

}  // namespace

const Section* PeImage::SectionAt(uint32_t rva) const {
    for (const Section& section : sections) {
        // Either size may be the larger: file data is padded to the file alignment, and
        // zero-filled data takes no room in the file.
        const uint32_t extent = std::max(section.virtualSize, section.rawSize);
        if (rva >= section.virtualAddress && rva - section.virtualAddress < extent) {
            // The first match wins if sections overlap. The pointer goes into the sections vector
            // and is valid only until that vector changes.
            return &section;
        }
    }
    return nullptr;
}

PeImage ParsePeImage(std::span<const uint8_t> raw) {
    const Bytes bytes(raw);
    PeImage image;
    image.fileSize = raw.size();

    bytes.Require(0, kDosNewHeaderOffsetField + 4, "DOS header");
    if (raw[0] != 'M' || raw[1] != 'Z') throw PeFormatError("no MZ signature at offset 0");
    const size_t signature = bytes.U32(kDosNewHeaderOffsetField, "new header offset");
    bytes.Require(signature, kSignatureSize, "PE signature");
    if (raw[signature] != 'P' || raw[signature + 1] != 'E' || raw[signature + 2] != 0 ||
        raw[signature + 3] != 0) {
        throw PeFormatError(fmt::format("no PE signature at offset {:#x}", signature));
    }

    const size_t fileHeader = signature + kSignatureSize;
    image.machine = bytes.U16(fileHeader, "machine");
    const uint16_t sectionCount = bytes.U16(fileHeader + 2, "section count");
    const uint16_t optionalSize = bytes.U16(fileHeader + 16, "optional header size");
    image.fileCharacteristics = bytes.U16(fileHeader + 18, "file characteristics");
    image.timeDateStamp = bytes.U32(fileHeader + 4, "time stamp");

    const size_t optional = fileHeader + kFileHeaderSize;
    if (optionalSize < kOptionalHeaderMinimum) {
        throw PeFormatError(fmt::format("optional header of {} bytes is too short", optionalSize));
    }
    bytes.Require(optional, optionalSize, "optional header");
    image.magic = bytes.U16(optional, "optional header magic");
    if (image.magic != kMagicPe32) {
        throw PeFormatError(fmt::format("optional header magic {:#x} is not PE32", image.magic));
    }
    image.entryPoint = bytes.U32(optional + 16, "entry point");
    image.imageBase = bytes.U32(optional + 28, "image base");
    image.storedChecksum = bytes.U32(optional + kOptionalHeaderChecksumOffset, "checksum");
    image.osVersion[0] = bytes.U16(optional + 40, "operating system version");
    image.osVersion[1] = bytes.U16(optional + 42, "operating system version");
    image.subsystemVersion[0] = bytes.U16(optional + 48, "subsystem version");
    image.subsystemVersion[1] = bytes.U16(optional + 50, "subsystem version");
    image.subsystem = bytes.U16(optional + 68, "subsystem");
    image.dllCharacteristics = bytes.U16(optional + 70, "DLL characteristics");
    const uint32_t directoryCount = bytes.U32(optional + 92, "directory count");
    if (directoryCount > kMaxDirectories ||
        kOptionalHeaderMinimum + directoryCount * 8 > optionalSize) {
        throw PeFormatError(
            fmt::format("{} data directories do not fit the {}-byte optional header",
                        directoryCount, optionalSize));
    }
    for (uint32_t i = 0; i < directoryCount; ++i) {
        const size_t at = optional + kOptionalHeaderMinimum + i * 8;
        image.directories.push_back(
            {bytes.U32(at, "directory RVA"), bytes.U32(at + 4, "directory size")});
    }

    ReadSections(bytes, optional + optionalSize, sectionCount, image);
    ReadImports(bytes, image);
    ReadBaseRelocations(bytes, image);
    image.computedChecksum = ImageChecksum(raw, optional + kOptionalHeaderChecksumOffset);
    return image;
}

PeImage LoadPeImage(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PeFormatError(fmt::format("cannot open {}", path.string()));
    // An empty file yields an empty vector and is then refused by the DOS header check.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    if (in.bad()) throw PeFormatError(fmt::format("cannot read {}", path.string()));
    return ParsePeImage(bytes);
}

}  // namespace orvane::pe
