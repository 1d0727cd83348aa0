#include "tests/image/pe_fixture.h"

#include <cstring>
#include <stdexcept>

#include "nt/pe_checksum.h"

namespace orvane::image {
namespace {

// Also the size of the headers and of each section, so the four blocks fill the image: 4 * 0x200 =
// 0x800 (kImageSize).
constexpr size_t kFileAlignment = 0x200;
constexpr uint32_t kImportsRva = 0x2000;
constexpr uint32_t kRelocationsRva = 0x3000;
constexpr size_t kImageSize = 0x800;
constexpr size_t kOptionalHeader = kFixtureNewHeader + 4 + 20;
constexpr uint16_t kOptionalHeaderSize = 224;
constexpr uint32_t kDirectories = 16;

// Holds a reference, so the vector must outlive it and keep its size. Each access uses at(), so a
// write past the end throws std::out_of_range.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    void U16(size_t at, uint16_t value) {
        bytes_.at(at) = static_cast<uint8_t>(value);
        bytes_.at(at + 1) = static_cast<uint8_t>(value >> 8);
    }
    void U32(size_t at, uint32_t value) {
        U16(at, static_cast<uint16_t>(value));
        U16(at + 2, static_cast<uint16_t>(value >> 16));
    }
    void Text(size_t at, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) bytes_.at(at + i) = static_cast<uint8_t>(text[i]);
        bytes_.at(at + text.size()) = 0;
    }

private:
    std::vector<uint8_t>& bytes_;
};

// Fills row index of the section table. The name is written before the sizes: the closing zero of
// an eight-letter name lands on the size field at +8, which the next write then covers.
void Section(Writer& out, size_t index, const char* name, uint32_t rva, size_t fileOffset,
             uint32_t characteristics) {
    const size_t at = kFixtureSectionTable + index * 40;
    out.Text(at, name);
    out.U32(at + 8, kFileAlignment);
    out.U32(at + 12, rva);
    out.U32(at + 16, kFileAlignment);
    out.U32(at + 20, static_cast<uint32_t>(fileOffset));
    out.U32(at + 36, characteristics);
}

// Descriptors first, then per DLL its name, lookup table, address table and
// hint/name entries, all inside the one .idata block.
void Imports(Writer& out, const std::vector<FixtureImport>& imports) {
    // Leaves room for one descriptor more than there are DLLs; that one stays zero and closes the
    // list. One DLL gives 40, so its name starts at 0x28.
    size_t cursor = (imports.size() + 1) * 20;
    // Hands out offsets relative to the start of .idata. The caller adds kFixtureImportsOffset to
    // write there, or kImportsRva through rvaOf to point there.
    auto take = [&](size_t length) {
        const size_t at = cursor;
        // Rounds up to a multiple of 4: "SCSIPORT.SYS" and its zero need 13 bytes and take 16.
        cursor += (length + 3) & ~size_t{3};
        if (cursor > kFileAlignment) throw std::length_error("fixture imports overflow .idata");
        return at;
    };
    auto rvaOf = [](size_t offset) { return static_cast<uint32_t>(kImportsRva + offset); };
    for (size_t d = 0; d < imports.size(); ++d) {
        const FixtureImport& dll = imports[d];
        const size_t name = take(dll.dll.size() + 1);
        out.Text(kFixtureImportsOffset + name, dll.dll);
        const size_t lookup = take((dll.names.size() + 1) * 4);
        const size_t address = take((dll.names.size() + 1) * 4);
        for (size_t i = 0; i < dll.names.size(); ++i) {
            const std::string& entry = dll.names[i];
            uint32_t thunk;
            if (!entry.empty() && entry[0] == '#') {
                // "#3" becomes 0x80000003. std::stoul throws when no digits follow the mark.
                thunk = 0x80000000u | static_cast<uint32_t>(std::stoul(entry.substr(1)));
            } else {
                // The two bytes before the name are the hint, left at zero; the thunk points at
                // the hint, not at the name.
                const size_t hintName = take(2 + entry.size() + 1);
                out.Text(kFixtureImportsOffset + hintName + 2, entry);
                thunk = rvaOf(hintName);
            }
            out.U32(kFixtureImportsOffset + lookup + i * 4, thunk);
            out.U32(kFixtureImportsOffset + address + i * 4, thunk);
        }
        const size_t descriptor = kFixtureImportsOffset + d * 20;
        out.U32(descriptor, rvaOf(lookup));
        out.U32(descriptor + 12, rvaOf(name));
        out.U32(descriptor + 16, rvaOf(address));
    }
}

}  // namespace

std::vector<uint8_t> BuildFixtureImage(const FixtureSpec& spec) {
    std::vector<uint8_t> bytes(kImageSize, 0);
    Writer out(bytes);

    bytes[0] = 'M';
    bytes[1] = 'Z';
    out.U32(pe::kDosNewHeaderOffsetField, kFixtureNewHeader);
    std::memcpy(&bytes[kFixtureNewHeader], "PE\0\0", 4);

    const size_t file = kFixtureNewHeader + 4;
    out.U16(file, spec.machine);
    out.U16(file + 2, 3);
    out.U32(file + 4, spec.timeDateStamp);
    out.U16(file + 16, kOptionalHeaderSize);
    out.U16(file + 18, spec.fileCharacteristics);

    out.U16(kOptionalHeader, 0x010B);
    out.U32(kOptionalHeader + 16, spec.entryPoint);
    out.U32(kOptionalHeader + 28, kFixtureImageBase);
    out.U32(kOptionalHeader + 32, 0x1000);
    out.U32(kOptionalHeader + 36, kFileAlignment);
    out.U32(kOptionalHeader + 56, 0x4000);          // size of image
    out.U32(kOptionalHeader + 60, kFileAlignment);  // size of headers
    for (size_t field : {size_t{40}, size_t{48}}) {
        out.U16(kOptionalHeader + field, spec.systemVersion[0]);
        out.U16(kOptionalHeader + field + 2, spec.systemVersion[1]);
    }
    out.U16(kOptionalHeader + 68, spec.subsystem);
    out.U16(kOptionalHeader + 70, spec.dllCharacteristics);
    out.U32(kOptionalHeader + 92, kDirectories);
    const size_t directories = kOptionalHeader + 96;
    if (spec.exportDirectory) {
        out.U32(directories, kImportsRva + 0x1C0);
        out.U32(directories + 4, 40);
    }
    if (!spec.imports.empty()) {
        out.U32(directories + 8, kImportsRva);
        out.U32(directories + 12, static_cast<uint32_t>((spec.imports.size() + 1) * 20));
    }
    if (spec.relocations) {
        out.U32(directories + 40, kRelocationsRva);
        out.U32(directories + 44, 12);
    }

    Section(out, 0, ".text", kFixtureTextRva, 0x200, spec.textCharacteristics);
    Section(out, 1, ".idata", kImportsRva, kFixtureImportsOffset, 0xC0000040);
    Section(out, 2, ".reloc", kRelocationsRva, kFixtureRelocationsOffset, 0x42000040);

    bytes[0x200] = 0xC3;  // ret
    if (spec.constructorLists) {
        for (size_t list = 0; list < 2; ++list) out.U32(0x220 + 8 * list, 0xFFFFFFFF);
    }
    Imports(out, spec.imports);
    // One block for the text page: one 32-bit fixup and the padding entry.
    out.U32(kFixtureRelocationsOffset, kFixtureTextRva);
    out.U32(kFixtureRelocationsOffset + 4, 12);
    out.U16(kFixtureRelocationsOffset + 8, 0x3010);

    if (spec.stampChecksum) {
        const size_t field = *pe::ChecksumFieldOffset(bytes);
        out.U32(field, pe::ImageChecksum(bytes, field));
    }
    return bytes;
}

}  // namespace orvane::image
