// Each image check must catch the fault it exists for, and only that fault:
// a fixture image with one thing wrong must fail exactly the expected checks.
#include "tests/image/image_checks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "tests/image/pe_fixture.h"

namespace orvane::image {
namespace {

// These values have to agree with what a default FixtureSpec builds, or the sound fixture fails.
// The entry address is base plus text RVA because the check compares full addresses, not RVAs.
ImageExpectations FixtureExpectations() {
    ImageExpectations expected;
    expected.services = {"ScsiPortInitialize", "ScsiPortNotification", "ScsiPortStallExecution"};
    expected.driverEntryAddress = kFixtureImageBase + kFixtureTextRva;
    expected.systemVersion = {3, 10};
    return expected;
}

// Builds real image bytes and parses them back, so each case goes through the parser as well as
// the checks. A check that reports several faults still appears once, by name.
std::set<std::string> FailingChecks(const FixtureSpec& spec) {
    const pe::PeImage image = pe::ParsePeImage(BuildFixtureImage(spec));
    std::set<std::string> failing;
    for (const ImageCheck& check : ImageChecks()) {
        if (!check.run(image, FixtureExpectations()).empty()) failing.insert(check.name);
    }
    return failing;
}

// Throws on an unknown name, so a check that was renamed or dropped fails its test with a clear
// message. The reference returned points into the static table and outlives the call.
const ImageCheck& CheckNamed(const std::string& name) {
    for (const ImageCheck& check : ImageChecks()) {
        if (name == check.name) return check;
    }
    throw std::invalid_argument("no image check named " + name);
}

// The baseline for the fault table: a check that fails here would also turn up in the cases below
// that do not expect it.
TEST(ImageChecks, SoundFixturePassesEveryCheck) {
    EXPECT_EQ(FailingChecks({}), std::set<std::string>{});
}

// The inject function edits a default spec, and caughtBy is the complete set of checks that must
// then fail.
struct FaultCase {
    const char* fault;
    std::function<void(FixtureSpec&)> inject;
    std::set<std::string> caughtBy;
};

class ImageCheckFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(ImageCheckFaults, OnlyTheRightChecksFail) {
    FixtureSpec spec;
    GetParam().inject(spec);
    // Compares whole sets, so a case fails when an extra check fires as well as when the expected
    // one stays silent.
    EXPECT_EQ(FailingChecks(spec), GetParam().caughtBy) << GetParam().fault;
}

const FaultCase kFaults[] = {
    {"x86-64 machine", [](FixtureSpec& s) { s.machine = 0x8664; }, {"Pe32ForI386"}},
    {"marked as a DLL",
     [](FixtureSpec& s) { s.fileCharacteristics |= 0x2000; },
     {"ExecutableNotDll"}},
    {"not marked executable",
     [](FixtureSpec& s) { s.fileCharacteristics = 0x0100; },
     {"ExecutableNotDll"}},
    {"console subsystem", [](FixtureSpec& s) { s.subsystem = 3; }, {"NativeSubsystem"}},
    {"entry point beside DriverEntry",
     [](FixtureSpec& s) { s.entryPoint = kFixtureTextRva + 4; },
     {"EntryAtDriverEntry"}},
    {"entry point outside the code",
     [](FixtureSpec& s) { s.entryPoint = 0x2000; },
     {"EntryAtDriverEntry"}},
    {"no base relocations", [](FixtureSpec& s) { s.relocations = false; }, {"RelocationsPresent"}},
    {"relocations marked stripped",
     [](FixtureSpec& s) { s.fileCharacteristics |= 0x0001; },
     {"RelocationsPresent"}},
    {"a second DLL",
     [](FixtureSpec& s) {
         s.imports.push_back({"HAL.DLL", {"KeStallExecutionProcessor"}});
     },
     {"OnlyPortDriverDll", "OnlyDeclaredServices"}},
    {"no imports at all", [](FixtureSpec& s) { s.imports.clear(); }, {"OnlyPortDriverDll"}},
    {"stdcall decoration left on a name",
     [](FixtureSpec& s) { s.imports[0].names = {"ScsiPortStallExecution@4"}; },
     {"OnlyDeclaredServices"}},
    {"an undeclared service",
     [](FixtureSpec& s) { s.imports[0].names.push_back("ScsiPortGetDeviceBase"); },
     {"OnlyDeclaredServices"}},
    {"an import by ordinal",
     [](FixtureSpec& s) { s.imports[0].names.push_back("#7"); },
     {"OnlyDeclaredServices"}},
    {"an export table", [](FixtureSpec& s) { s.exportDirectory = true; }, {"NoExportTable"}},
    {"writable code",
     [](FixtureSpec& s) { s.textCharacteristics |= 0x80000000; },
     {"NoWritableCode"}},
    {"marked for a randomized base (DYNAMIC_BASE)",
     [](FixtureSpec& s) { s.dllCharacteristics = 0x0040; },
     {"NoLaterLoaderMarks"}},
    {"marked for no-execute data", [](FixtureSpec& s) { s.dllCharacteristics = 0x0100; },
     {"NoLaterLoaderMarks"}},
    {"stamped for a later system",
     [](FixtureSpec& s) {
         s.systemVersion[0] = 4;
         s.systemVersion[1] = 0;
     },
     {"StampedSystemVersion"}},
    {"the linker's constructor lists in the code",
     [](FixtureSpec& s) { s.constructorLists = true; },
     {"NoConstructorLists"}},
    {"never time-stamped", [](FixtureSpec& s) { s.timeDateStamp = 0; }, {"TimeStamped"}},
    {"checksum never stamped",
     [](FixtureSpec& s) { s.stampChecksum = false; },
     {"ChecksumCorrect"}},
};

INSTANTIATE_TEST_SUITE_P(Faults, ImageCheckFaults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             std::string name;
                             for (char c : std::string(info.param.fault)) {
                                 // GoogleTest does not accept spaces or punctuation in
                                 // parameterized test names, so "marked as a DLL" becomes
                                 // "markedasaDLL". Names must also be unique, so two fault texts
                                 // may not differ in punctuation alone.
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

TEST(ImageChecks, StaleChecksumIsCaught) {
    std::vector<uint8_t> bytes = BuildFixtureImage({});
    // The change is made to the finished bytes, not through the spec, so the stored checksum stays
    // as it was. XOR with a nonzero value is certain to alter the byte, whatever it held.
    bytes[0x201] ^= 0x5A;  // a code byte changed after the stamp
    EXPECT_FALSE(
        CheckNamed("ChecksumCorrect").run(pe::ParsePeImage(bytes), FixtureExpectations()).empty());
}

TEST(ImageChecks, NoDeclaredServicesIsAFailureNotAPass) {
    ImageExpectations expected = FixtureExpectations();
    // Only the expectation changes; the image is the sound fixture, which passes this check when
    // the services are known.
    expected.services.clear();
    EXPECT_FALSE(CheckNamed("OnlyDeclaredServices")
                     .run(pe::ParsePeImage(BuildFixtureImage({})), expected)
                     .empty());
}

TEST(ImageChecks, UnknownDriverEntryIsAFailureNotAPass) {
    ImageExpectations expected = FixtureExpectations();
    // The fixture's entry point still lies in executable code, so the missing address is the only
    // fault left for the check to report.
    expected.driverEntryAddress.reset();
    EXPECT_FALSE(CheckNamed("EntryAtDriverEntry")
                     .run(pe::ParsePeImage(BuildFixtureImage({})), expected)
                     .empty());
}

// The allowed imports come from the declarations themselves; routine pointer
// typedefs, which carry the same convention marker, are not services.
TEST(DeclaredServices, TakesTheServiceDeclarationsOnly) {
    // Covers both markers and a parameter list that runs over two lines. The entries to be left
    // out are a pointer typedef, a service named only in a comment, and DriverEntry, which has the
    // marker but not the ScsiPort prefix.
    const std::string header = R"(
typedef BOOLEAN(ORVANE_STDCALL* PHW_INITIALIZE)(PVOID HwDeviceExtension);
ULONG ORVANE_STDCALL ScsiPortInitialize(PVOID Argument1, PVOID Argument2,
                                        PVOID HwContext);
VOID ORVANE_CDECL ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, ...);
SCSI_PHYSICAL_ADDRESS ORVANE_STDCALL ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress);
/* ScsiPortLogError is described here but not declared */
NTSTATUS ORVANE_STDCALL DriverEntry(PVOID DriverObject, PVOID Argument2);
)";
    EXPECT_EQ(DeclaredServices(header),
              (std::set<std::string>{"ScsiPortInitialize", "ScsiPortNotification",
                                     "ScsiPortConvertUlongToPhysicalAddress"}));
}

TEST(DriverEntryFromMap, FindsTheSymbolLineAndNothingElse) {
    // The section name, the object file line and the symbol line all mention the routine or its
    // address, but only the last has an address followed by the name alone.
    const std::string map = R"(
 .text$DriverEntry
                0x00011054       0x4c nt/CMakeFiles/orvane.dir/__/frame/driver_entry.cpp.obj
                0x00011054                DriverEntry@8
 .text$HwFindAdapter
                0x000110a0                _Z13HwFindAdapterPvS_S_PcS_Ph
)";
    EXPECT_EQ(DriverEntryFromMap(map), std::optional<uint32_t>{0x00011054});
    // The same map without its symbol line: the address is still there on the object file line,
    // but must not be taken from it.
    EXPECT_EQ(
        DriverEntryFromMap(" .text$DriverEntry\n                0x00011054       0x4c x.obj\n"),
        std::nullopt);
}

}  // namespace
}  // namespace orvane::image
