#include "tests/image/image_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace orvane::image {
namespace {

using pe::PeImage;
using Faults = std::vector<std::string>;

constexpr const char* kPortDriverDll = "SCSIPORT.SYS";

// The four-iterator form of std::equal also compares lengths, so a name that is only a prefix of
// the other does not match. The casts matter because toupper is undefined for negative char
// values.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

Faults Pe32ForI386(const PeImage& image, const ImageExpectations&) {
    Faults faults;
    if (image.machine != pe::kMachineI386) {
        faults.push_back(
            fmt::format("machine is {:#06x}, not i386 ({:#06x})", image.machine, pe::kMachineI386));
    }
    if (image.magic != pe::kMagicPe32) {
        faults.push_back(fmt::format("optional header magic is {:#06x}, not PE32", image.magic));
    }
    return faults;
}

Faults ExecutableNotDll(const PeImage& image, const ImageExpectations&) {
    Faults faults;
    if (!(image.fileCharacteristics & pe::kFileExecutableImage)) {
        faults.push_back("the file is not marked as an executable image");
    }
    if (image.fileCharacteristics & pe::kFileDll) faults.push_back("the image is marked as a DLL");
    return faults;
}

Faults NativeSubsystem(const PeImage& image, const ImageExpectations&) {
    if (image.subsystem == pe::kSubsystemNative) return {};
    return {fmt::format("subsystem is {}, not native ({})", image.subsystem, pe::kSubsystemNative)};
}

// Asks two separate things: that the entry RVA lies in an executable section, and that it is
// DriverEntry itself. The map gives a full address, so the image base is added before comparing:
// base 0x10000 and entry RVA 0x1054 compare as 0x11054.
Faults EntryAtDriverEntry(const PeImage& image, const ImageExpectations& expected) {
    Faults faults;
    const pe::Section* section = image.SectionAt(image.entryPoint);
    // The null test must come first, since an RVA outside the sections leaves nothing to read
    // characteristics from.
    if (section == nullptr || !(section->characteristics & pe::kSectionExecute)) {
        faults.push_back(
            fmt::format("entry point RVA {:#x} is not in an executable section", image.entryPoint));
    }
    // An unknown address is a fault of its own; skipping the comparison quietly would let an image
    // pass without its entry point having been compared.
    if (!expected.driverEntryAddress) {
        faults.push_back("the link map does not say where DriverEntry is");
    } else if (image.imageBase + image.entryPoint != *expected.driverEntryAddress) {
        faults.push_back(fmt::format("entry point is at {:#x}, DriverEntry at {:#x}",
                                     image.imageBase + image.entryPoint,
                                     *expected.driverEntryAddress));
    }
    return faults;
}

Faults RelocationsPresent(const PeImage& image, const ImageExpectations&) {
    Faults faults;
    // The flag and the relocation count are judged separately, so an image that carries
    // relocations but is marked stripped still fails.
    if (image.fileCharacteristics & pe::kFileRelocsStripped) {
        faults.push_back("the image is marked as having its relocations stripped");
    }
    if (image.baseRelocations == 0) faults.push_back("the image has no base relocations");
    return faults;
}

Faults OnlyPortDriverDll(const PeImage& image, const ImageExpectations&) {
    Faults faults;
    for (const pe::ImportedDll& dll : image.imports) {
        if (!SameNameIgnoringCase(dll.name, kPortDriverDll)) {
            faults.push_back(fmt::format("imports from {}", dll.name));
        }
    }
    // The count catches what the loop cannot: an empty import list, or the port driver listed
    // twice. With SCSIPORT.SYS and HAL.DLL imported, the loop reports HAL.DLL and this reports two
    // DLLs.
    if (image.imports.size() != 1) {
        faults.push_back(fmt::format("imports from {} DLLs; exactly one, {}, is allowed",
                                     image.imports.size(), kPortDriverDll));
    }
    return faults;
}

Faults OnlyDeclaredServices(const PeImage& image, const ImageExpectations& expected) {
    Faults faults;
    // Without this, an image that imports nothing would pass against an empty set, and a header
    // that yielded no services would go unnoticed.
    if (expected.services.empty()) faults.push_back("no declared services to check against");
    for (const pe::ImportedDll& dll : image.imports) {
        for (const std::string& name : dll.byName) {
            // The lookup is exact, unlike the DLL name comparison, so a different case or a
            // leftover suffix such as @4 makes a name undeclared.
            if (!expected.services.contains(name)) {
                faults.push_back(fmt::format("imports {} from {}, which is not a declared service",
                                             name, dll.name));
            }
        }
        // An ordinal import carries no name to look up in the declared services, so any at all is
        // a fault.
        if (dll.byOrdinal != 0) {
            faults.push_back(
                fmt::format("imports {} entries of {} by ordinal", dll.byOrdinal, dll.name));
        }
    }
    return faults;
}

Faults NoExportTable(const PeImage& image, const ImageExpectations&) {
    Faults faults;
    const pe::DataDirectory exports = image.Directory(pe::kExportDirectory);
    if (exports.rva != 0 || exports.size != 0) {
        faults.push_back(
            fmt::format("export directory at RVA {:#x}, {} bytes", exports.rva, exports.size));
    }
    // Looks for the section as well, because an .edata section can remain while the directory
    // entry is all zero.
    for (const pe::Section& section : image.sections) {
        if (section.name == ".edata") faults.push_back("the image has an .edata section");
    }
    return faults;
}

Faults NoWritableCode(const PeImage& image, const ImageExpectations&) {
    Faults faults;
    for (const pe::Section& section : image.sections) {
        // Both bits must be set on the same section; a writable data section beside an executable
        // code section passes.
        if ((section.characteristics & pe::kSectionExecute) &&
            (section.characteristics & pe::kSectionWrite)) {
            faults.push_back(
                fmt::format("section '{}' is both writable and executable", section.name));
        }
    }
    return faults;
}

Faults ChecksumCorrect(const PeImage& image, const ImageExpectations&) {
    if (image.storedChecksum == image.computedChecksum) return {};
    return {fmt::format("stored checksum {:#010x}, the image sums to {:#010x}",
                        image.storedChecksum, image.computedChecksum)};
}

Faults NoLaterLoaderMarks(const PeImage& image, const ImageExpectations&) {
    Faults faults;
    if (image.dllCharacteristics & pe::kDllDynamicBase) faults.push_back("marked DYNAMIC_BASE");
    if (image.dllCharacteristics & pe::kDllNxCompat) faults.push_back("marked NX_COMPAT");
    return faults;
}

// The linker's default script puts an empty constructor and an empty
// destructor list in the code (-1, then 0, each): 16 bytes no loader reads
// for a driver.
Faults NoConstructorLists(const PeImage& image, const ImageExpectations&) {
    static constexpr uint8_t kLists[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    Faults faults;
    for (const pe::Section& section : image.sections) {
        if (!(section.characteristics & pe::kSectionExecute)) continue;
        const auto found = std::search(section.data.begin(), section.data.end(), std::begin(kLists), std::end(kLists));
        if (found != section.data.end()) {
            faults.push_back(fmt::format("{} holds the empty constructor and destructor lists at offset {:#x}",
                                         section.name, found - section.data.begin()));
        }
    }
    return faults;
}

// A dump or a symbol store matches an image by its time stamp; the build
// stamps the time of the commit it was built from.
Faults TimeStamped(const PeImage& image, const ImageExpectations&) {
    if (image.timeDateStamp != 0) return {};
    return {"time stamp 0: no dump or symbol store can tell this build from another"};
}

Faults StampedSystemVersion(const PeImage& image, const ImageExpectations& expected) {
    // With no expected version there is nothing to compare, so the check passes whatever the image
    // carries.
    if (!expected.systemVersion) return {};
    const auto [major, minor] = *expected.systemVersion;
    Faults faults;
    // Taking the array by reference keeps its length in the type, so only a two-element major and
    // minor pair compiles here.
    auto check = [&](const uint16_t (&version)[2], const char* what) {
        if (version[0] != major || version[1] != minor) {
            faults.push_back(fmt::format("{} version {}.{}, expected {}.{}", what, version[0],
                                         version[1], major, minor));
        }
    };
    check(image.osVersion, "operating system");
    check(image.subsystemVersion, "subsystem");
    return faults;
}

}  // namespace

const std::vector<ImageCheck>& ImageChecks() {
    static const std::vector<ImageCheck> checks = {
        {"Pe32ForI386", Pe32ForI386},
        {"ExecutableNotDll", ExecutableNotDll},
        {"NativeSubsystem", NativeSubsystem},
        {"EntryAtDriverEntry", EntryAtDriverEntry},
        {"RelocationsPresent", RelocationsPresent},
        {"OnlyPortDriverDll", OnlyPortDriverDll},
        {"OnlyDeclaredServices", OnlyDeclaredServices},
        {"NoExportTable", NoExportTable},
        {"NoWritableCode", NoWritableCode},
        {"ChecksumCorrect", ChecksumCorrect},
        {"NoLaterLoaderMarks", NoLaterLoaderMarks},
        {"StampedSystemVersion", StampedSystemVersion},
        {"TimeStamped", TimeStamped},
        {"NoConstructorLists", NoConstructorLists},
    };
    return checks;
}

std::set<std::string> DeclaredServices(const std::string& headerText) {
    // The name must follow the marker with only whitespace between. A routine pointer typedef has
    // a * there and does not match, and neither does a name mentioned without the marker.
    static const std::regex declaration(R"(\bORVANE_(?:STDCALL|CDECL)\s+(ScsiPort\w+)\s*\()");
    std::set<std::string> services;
    for (auto it = std::sregex_iterator(headerText.begin(), headerText.end(), declaration);
         it != std::sregex_iterator(); ++it) {
        // Group 1 is the bare name, without marker or parenthesis; the set merges repeated
        // declarations.
        services.insert((*it)[1].str());
    }
    return services;
}

std::optional<uint32_t> DriverEntryFromMap(const std::string& mapText) {
    // A symbol line: the address, then the (decorated) name alone.
    static const std::regex symbol(R"(^\s+0x([0-9A-Fa-f]{1,8})\s+_?DriverEntry@8\s*$)");
    std::istringstream lines(mapText);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        // The whole line has to match, so a section line that gives an address, a size and an
        // object file is passed over even when the address is the same. The first symbol line
        // found decides.
        if (std::regex_match(line, match, symbol)) {
            // The group leaves out the 0x and holds at most eight hex digits, so the value fits 32
            // bits and the cast loses nothing.
            return static_cast<uint32_t>(std::stoull(match[1].str(), nullptr, 16));
        }
    }
    return std::nullopt;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(fmt::format("cannot open {}", path.string()));
    std::ostringstream text;
    // For an empty file this inserts nothing and sets the failbit on text, but str() still returns
    // an empty string, so an empty file is not an error.
    text << in.rdbuf();
    return text.str();
}

}  // namespace orvane::image
