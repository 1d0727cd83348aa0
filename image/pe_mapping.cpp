#include "image/pe_mapping.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "scsi/byte_order.h"

namespace orvane::image {
namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMagicPe32 = 0x010B;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kRelocationDirectory = 5;
constexpr uint16_t kRelocationPadding = 0;   // IMAGE_REL_BASED_ABSOLUTE: fills a block
constexpr uint16_t kRelocationHighLow = 3;   // a 32-bit address
constexpr uint32_t kOrdinalFlag = 0x80000000;

// Bounds-checked little-endian reads of the file.
class FileBytes {
public:
    explicit FileBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    void Require(size_t offset, size_t length, const char* what) const {
        if (offset > bytes_.size() || length > bytes_.size() - offset) {
            throw ImageError(fmt::format("{} at file offset {:#x} runs past the end of the file", what, offset));
        }
    }
    uint16_t U16(size_t offset, const char* what) const {
        Require(offset, 2, what);
        return scsi::ReadLe16(bytes_, offset);
    }
    uint32_t U32(size_t offset, const char* what) const {
        Require(offset, 4, what);
        return scsi::ReadLe32(bytes_, offset);
    }
    std::span<const uint8_t> Span(size_t offset, size_t length, const char* what) const {
        Require(offset, length, what);
        return bytes_.subspan(offset, length);
    }

private:
    std::span<const uint8_t> bytes_;
};

// The image as the loader lays it out in memory, before it goes to the
// emulator: reading imports and relocations from this copy means RVAs need
// no translation to file offsets.
class ImageMemory {
public:
    explicit ImageMemory(uint32_t size) : bytes_(size, 0) {}
    void Require(uint32_t rva, uint32_t length, const char* what) const {
        if (rva > bytes_.size() || length > bytes_.size() - rva) {
            throw ImageError(fmt::format("{} at RVA {:#x} lies outside the image", what, rva));
        }
    }
    uint32_t U32(uint32_t rva, const char* what) const {
        Require(rva, 4, what);
        // memcpy because an RVA need not be aligned: relocated words can start at any byte.
        uint32_t value;
        std::memcpy(&value, &bytes_[rva], 4);
        return value;
    }
    uint16_t U16(uint32_t rva, const char* what) const {
        Require(rva, 2, what);
        uint16_t value;
        std::memcpy(&value, &bytes_[rva], 2);
        return value;
    }
    // Does no bounds check of its own; the caller must have checked all four bytes, as
    // ApplyRelocations does.
    void SetU32(uint32_t rva, uint32_t value) { std::memcpy(&bytes_[rva], &value, 4); }
    std::string String(uint32_t rva, const char* what) const {
        Require(rva, 1, what);
        const auto* start = reinterpret_cast<const char*>(&bytes_[rva]);
        const size_t room = bytes_.size() - rva;
        // strnlen returns the full room when it meets no terminator, which is how a string running
        // off the image is told from one that ends on its last byte.
        const size_t length = strnlen(start, room);
        if (length == room) throw ImageError(fmt::format("{} at RVA {:#x} has no end", what, rva));
        return std::string(start, length);
    }
    void Place(uint32_t rva, std::span<const uint8_t> bytes, const char* what) {
        Require(rva, static_cast<uint32_t>(bytes.size()), what);
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + rva);
    }
    // Unchecked as well: MapImage asks for the header page and for section ranges that already
    // passed Require.
    std::span<const uint8_t> Pages(uint32_t rva, uint32_t size) const { return {&bytes_[rva], size}; }

private:
    std::vector<uint8_t> bytes_;
};

// Execute brings read with it, so code marked execute alone can still be read as data. No flags at
// all gives UC_PROT_NONE, which MapImage maps as readable.
uint32_t ProtectionOf(uint32_t characteristics) {
    uint32_t protection = UC_PROT_NONE;
    if (characteristics & kSectionRead) protection |= UC_PROT_READ;
    if (characteristics & kSectionWrite) protection |= UC_PROT_WRITE;
    if (characteristics & kSectionExecute) protection |= UC_PROT_EXEC | UC_PROT_READ;
    return protection;
}

// Walks the relocation blocks, each an 8-byte header and then 16-bit entries, adding delta to
// every 32-bit address they name. Moving from 0x10000 to 0x400000 makes delta 0x3F0000, so a
// stored 0x11234 becomes 0x401234.
void ApplyRelocations(ImageMemory& memory, uint32_t rva, uint32_t size, uint32_t imageSize,
                      int64_t delta, MappedImage& image) {
    uint32_t at = rva;
    const uint32_t end = rva + size;
    while (at < end) {
        const uint32_t page = memory.U32(at, "relocation block");
        const uint32_t blockSize = memory.U32(at + 4, "relocation block size");
        // A size below the 8-byte header, zero above all, would keep the walk from advancing
        // properly; an odd one would split an entry.
        if (blockSize < 8 || blockSize > end - at || blockSize % 2 != 0) {
            throw ImageError(fmt::format("relocation block at RVA {:#x} has size {}", at, blockSize));
        }
        for (uint32_t entry = at + 8; entry < at + blockSize; entry += 2) {
            const uint16_t value = memory.U16(entry, "relocation entry");
            // The top four bits are the type and the low twelve the offset in the page: 0x3A10 in
            // the block for 0x2000 is type 3 at RVA 0x2A10.
            const uint16_t type = value >> 12;
            const uint32_t target = page + (value & 0x0FFF);
            if (type == kRelocationPadding) continue;
            if (type != kRelocationHighLow) {
                throw ImageError(fmt::format("relocation of type {} at RVA {:#x}: only 32-bit "
                                             "address relocations belong in an i386 image",
                                             type, target));
            }
            // The word needs four bytes, so imageSize - 4 is the last valid start. The size is at
            // least one page, so the subtraction cannot wrap.
            if (target > imageSize - 4) {
                throw ImageError(fmt::format("relocation at RVA {:#x} lies outside the image", target));
            }
            // The sum is taken in 64 bits and cut to 32, so a negative delta, for a base below the
            // preferred one, works too.
            memory.SetU32(target, static_cast<uint32_t>(memory.U32(target, "relocated word") + delta));
            ++image.relocationsApplied;
        }
        at += blockSize;
    }
}

// Stops at a descriptor with neither a name nor an address table, or where no whole descriptor is
// left in the directory.
void ReadImports(const ImageMemory& memory, uint32_t rva, uint32_t size, MappedImage& image) {
    constexpr uint32_t kDescriptorSize = 20;
    for (uint32_t at = rva; at + kDescriptorSize <= rva + size; at += kDescriptorSize) {
        const uint32_t lookup = memory.U32(at, "import descriptor");
        const uint32_t nameRva = memory.U32(at + 12, "import descriptor");
        const uint32_t addresses = memory.U32(at + 16, "import descriptor");
        if (nameRva == 0 && addresses == 0) return;
        const std::string dll = memory.String(nameRva, "imported DLL name");
        // Without a lookup table the address table itself holds the entries, as long as nothing
        // has been bound into it.
        const uint32_t names = lookup != 0 ? lookup : addresses;
        for (uint32_t slot = 0;; ++slot) {
            const uint32_t entry = memory.U32(names + slot * 4, "import lookup entry");
            if (entry == 0) break;
            // The slot lies in the address table even when the name came from the lookup table, as
            // the two run in parallel. With base 0x400000 and addresses 0x5000, slot 2 is at
            // 0x405008.
            ImportSlot import{dll, {}, image.base + addresses + slot * 4};
            // An entry points at a 2-byte hint, and the name follows it. An ordinal import keeps
            // its name empty.
            if (!(entry & kOrdinalFlag)) import.name = memory.String(entry + 2, "imported name");
            image.imports.push_back(std::move(import));
        }
    }
}

}  // namespace

// The emulator is not touched until the headers, sections, relocations and imports have been
// accepted; after that, a section that cannot be mapped can still throw with earlier ones in
// place.
MappedImage MapImage(Emulator& emulator, std::span<const uint8_t> file, uint32_t base) {
    const FileBytes bytes(file);
    if (bytes.U16(0, "DOS header") != 0x5A4D) throw ImageError("no MZ signature: not a PE image");
    const uint32_t pe = bytes.U32(0x3C, "new header offset");
    if (bytes.U32(pe, "PE signature") != 0x00004550) throw ImageError("no PE signature");
    const size_t fileHeader = pe + 4;
    if (bytes.U16(fileHeader, "machine") != kMachineI386) throw ImageError("not an i386 image");
    const uint16_t sectionCount = bytes.U16(fileHeader + 2, "section count");
    const uint16_t optionalSize = bytes.U16(fileHeader + 16, "optional header size");
    const size_t optional = fileHeader + 20;
    if (bytes.U16(optional, "optional header magic") != kMagicPe32) throw ImageError("not a PE32 image");
    // The data directories start at offset 96, so this covers the fixed fields read below.
    if (optionalSize < 96) throw ImageError("optional header too short");

    MappedImage image;
    image.preferredBase = bytes.U32(optional + 28, "image base");
    image.base = base;
    const uint32_t imageSize = bytes.U32(optional + 56, "size of image");
    const uint32_t headersSize = bytes.U32(optional + 60, "size of headers");
    const uint32_t directoryCount = bytes.U32(optional + 92, "directory count");
    // The 64 MiB cap keeps a corrupt size from driving a huge allocation.
    if (imageSize == 0 || imageSize > (64u << 20) || headersSize > imageSize) {
        throw ImageError(fmt::format("size of image {:#x} with headers of {:#x}", imageSize, headersSize));
    }
    image.size = PagesFor(imageSize) * kPageSize;
    // Gives {0, 0} for a directory the file lacks. Both the count and the header size must cover
    // it: index 5 needs an optional header of at least 144 bytes.
    auto directory = [&](uint32_t index) -> std::pair<uint32_t, uint32_t> {
        if (index >= directoryCount || 96 + (index + 1) * 8 > optionalSize) return {0, 0};
        return {bytes.U32(optional + 96 + index * 8, "data directory"),
                bytes.U32(optional + 100 + index * 8, "data directory")};
    };

    ImageMemory memory(image.size);
    memory.Place(0, bytes.Span(0, std::min<size_t>(headersSize, file.size()), "headers"), "headers");
    const size_t sectionTable = optional + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const size_t at = sectionTable + i * 40;
        const auto nameBytes = bytes.Span(at, 8, "section header");
        MappedSection section;
        // A name of eight characters has no terminator, hence the bounded length.
        section.name.assign(reinterpret_cast<const char*>(nameBytes.data()),
                            strnlen(reinterpret_cast<const char*>(nameBytes.data()), 8));
        const uint32_t virtualSize = bytes.U32(at + 8, "section header");
        const uint32_t rva = bytes.U32(at + 12, "section header");
        const uint32_t rawSize = bytes.U32(at + 16, "section header");
        const uint32_t rawOffset = bytes.U32(at + 20, "section header");
        const uint32_t characteristics = bytes.U32(at + 36, "section header");
        // Protection is set by page, so sections cannot share one, and the first page belongs to
        // the headers.
        if (rva % kPageSize != 0 || rva < kPageSize) {
            throw ImageError(fmt::format("section {} at RVA {:#x} is not on a page of its own", section.name, rva));
        }
        // With a virtual size of zero, the raw size stands in for it.
        const uint32_t extent = virtualSize != 0 ? virtualSize : rawSize;
        const uint32_t pages = PagesFor(extent) * kPageSize;
        // The whole rounded range must fit, not just the data. What the raw data does not fill
        // stays zero from ImageMemory's constructor.
        memory.Require(rva, pages, "section");
        // The file pads raw data to its alignment; only what the section spans is loaded.
        memory.Place(rva, bytes.Span(rawOffset, std::min(rawSize, pages), "section data"), "section data");
        section.start = base + rva;
        section.size = pages;
        section.protection = ProtectionOf(characteristics);
        image.sections.push_back(std::move(section));
    }
    image.entryPoint = base + bytes.U32(optional + 16, "entry point");

    const auto [relocRva, relocSize] = directory(kRelocationDirectory);
    // At the preferred base the stored addresses are already right, so an image without
    // relocations is accepted there.
    if (base != image.preferredBase) {
        if (relocSize == 0) throw ImageError("the image has no base relocations and cannot be moved");
        ApplyRelocations(memory, relocRva, relocSize, image.size,
                         static_cast<int64_t>(base) - image.preferredBase, image);
    }
    const auto [importRva, importSize] = directory(kImportDirectory);
    if (importSize != 0) ReadImports(memory, importRva, importSize, image);

    // Everything the sections do not cover stays unmapped: the gaps between
    // them are no memory of the image's.
    emulator.Map(base, kPageSize, UC_PROT_READ);
    // One page of headers goes in, even when the file declares more.
    emulator.Write(base, memory.Pages(0, kPageSize));
    for (const MappedSection& section : image.sections) {
        const uint32_t rva = section.start - base;
        if (section.size == 0) continue;
        try {
            emulator.Map(section.start, section.size,
                         section.protection == UC_PROT_NONE ? UC_PROT_READ : section.protection);
        } catch (const std::runtime_error& error) {
            throw ImageError(fmt::format("section {} overlaps another: {}", section.name, error.what()));
        }
        // These pages are already relocated, but their import slots still hold what the file had.
        emulator.Write(section.start, memory.Pages(rva, section.size));
    }
    return image;
}

}  // namespace orvane::image
