// The image runner's own table: the shipped image runs clean, and a copy of
// it patched in one place (an import, a routine's stack discipline, a
// relocation, an access just past or just before a record or buffer, a loop
// that never ends, a routine that returns masked, a wrong checksum) is
// caught, each by the check named for it, in the words a user reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/class_helpers.h"
#include "host/port_driver.h"
#include "image/image_runner.h"
#include "image/link_map.h"
#include "nt/pe_checksum.h"
#include "nt/record_layout.h"
#include "sim/machine/machine.h"
#include "sim/machine/observer.h"
#include "tests/image/image_checks.h"
#include "tests/image/pe_image.h"

namespace orvane::image {
namespace {

namespace layout = orvane::i386_layout;

const std::filesystem::path kImage = std::filesystem::path(ORVANE_NT_BUILD_DIR) / "current" / "orvane.sys";

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shipped image and its map, with the means to find a routine's bytes
// in the file.
struct ShippedImage {
    std::vector<uint8_t> bytes = ReadBytes(kImage);
    std::string mapText = ::orvane::image::ReadText(kImage.parent_path() / "orvane.map");
    pe::PeImage pe = pe::ParsePeImage(bytes);
    LinkMap map = LinkMap::Parse(mapText);

    size_t FileOffset(uint32_t address) const {
        const uint32_t rva = address - pe.imageBase;
        const pe::Section* section = pe.SectionAt(rva);
        if (section == nullptr) throw std::runtime_error("address outside every section");
        return section->rawOffset + (rva - section->virtualAddress);
    }
    // The file range of a routine: from its symbol to the next one.
    std::pair<size_t, size_t> Routine(const std::string& name) const {
        const auto start = map.Address(name);
        if (!start) throw std::runtime_error("no routine " + name + " in the map");
        uint32_t length = 1;
        while (map.Nearest(*start + length).rfind(name + "+", 0) == 0) ++length;
        return {FileOffset(*start), FileOffset(*start) + length};
    }
    // A patched copy is stamped again, as the kernel build stamps what it
    // links: only the checksum's own row leaves it wrong.
    void Restamp() {
        const auto field = pe::ChecksumFieldOffset(bytes);
        if (!field) throw std::runtime_error("no checksum field");
        const uint32_t sum = pe::ImageChecksum(bytes, *field);
        std::memcpy(&bytes[*field], &sum, 4);
    }
    void SetStoredChecksum(uint32_t sum) { std::memcpy(&bytes[*pe::ChecksumFieldOffset(bytes)], &sum, 4); }
    uint32_t StoredChecksum() const { return pe::ReadLittle32(bytes, *pe::ChecksumFieldOffset(bytes)); }
    // Patches the first run of `from` inside the routine to `to`; -1 in
    // `from` matches any byte, in `to` keeps it.
    void PatchInRoutine(const std::string& routine, std::vector<int> from, std::vector<int> to) {
        const auto [start, end] = Routine(routine);
        for (size_t at = start; at + from.size() <= end; ++at) {
            bool match = true;
            for (size_t i = 0; i < from.size() && match; ++i) match = from[i] < 0 || bytes[at + i] == from[i];
            if (!match) continue;
            for (size_t i = 0; i < to.size(); ++i) {
                if (to[i] >= 0) bytes[at + i] = static_cast<uint8_t>(to[i]);
            }
            Restamp();
            return;
        }
        throw std::runtime_error("pattern not found in " + routine);
    }
    // Puts `code` where the routine `host` starts (one the run never
    // calls) and turns the first run of `from` in `routine` into a call of
    // it followed by `after` (as long as `from` less the call's 5 bytes).
    void CallInstead(const std::string& routine, const std::vector<uint8_t>& from, const std::string& host,
                     const std::vector<uint8_t>& code, const std::vector<uint8_t>& after) {
        if (from.size() != 5 + after.size()) throw std::runtime_error("the call does not fit");
        const auto [start, end] = Routine(routine);
        const auto found = std::search(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(end),
                                       from.begin(), from.end());
        if (found == bytes.begin() + static_cast<long>(end)) throw std::runtime_error("pattern not found in " + routine);
        const size_t at = static_cast<size_t>(found - bytes.begin());
        const uint32_t callAddress = *map.Address(routine) + static_cast<uint32_t>(at - start);
        const uint32_t target = *map.Address(host);
        std::copy(code.begin(), code.end(), bytes.begin() + static_cast<long>(Routine(host).first));
        const uint32_t relative = target - (callAddress + 5);
        bytes[at] = 0xE8;
        std::memcpy(&bytes[at + 1], &relative, 4);
        std::copy(after.begin(), after.end(), bytes.begin() + static_cast<long>(at + 5));
        Restamp();
    }
    void ReplaceText(const std::string& from, const std::string& to) {
        const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const size_t at = all.find(from);
        if (at == std::string_view::npos) throw std::runtime_error("no " + from + " in the image");
        std::memcpy(&bytes[at], to.data(), to.size());
        Restamp();
    }
    // Turns the base relocation of the word that holds `address` (as the
    // linker left it) into padding, so the loader leaves that word pointing
    // at the preferred base.
    void DropRelocationOf(uint32_t address) {
        const pe::DataDirectory relocations = pe.Directory(pe::kBaseRelocationDirectory);
        size_t block = FileOffset(pe.imageBase + relocations.rva);
        const size_t end = block + relocations.size;
        while (block < end) {
            uint32_t page, size;
            std::memcpy(&page, &bytes[block], 4);
            std::memcpy(&size, &bytes[block + 4], 4);
            for (size_t entry = block + 8; entry < block + size; entry += 2) {
                uint16_t value;
                std::memcpy(&value, &bytes[entry], 2);
                if (value >> 12 == 0) continue;
                uint32_t word;
                std::memcpy(&word, &bytes[FileOffset(pe.imageBase + page + (value & 0xFFF))], 4);
                if (word != address) continue;
                value &= 0x0FFF;
                std::memcpy(&bytes[entry], &value, 2);
                Restamp();
                return;
            }
            block += size;
        }
        throw std::runtime_error("no relocation of that address");
    }
};

// The image on the default machine behind the stand-in port driver.
struct World {
    World(const ShippedImage& image, bool withMap, RunnerOptions options = {})
        : machine(sim::DefaultMachineConfig()),
          port(machine, std::nullopt),
          runner(image.bytes, withMap ? std::optional(image.mapText) : std::nullopt, notes, options) {
        port.Load(runner.Entry());
    }
    sim::Machine machine;
    host::PortDriver port;
    std::ostringstream notes;
    ImageRunner runner;
};

// ReadBlocks: two blocks, so that the first goes through the link mode's
// table routine (the last block of a read is read checked).
enum class Work { Load, TestUnitReady, ReadBlocks };

void Do(World& world, Work work) {
    host::ClassHelpers helpers(world.port);
    if (work == Work::TestUnitReady) helpers.TestUnitReady(0);
    if (work == Work::ReadBlocks) helpers.Read(0, 0, 2, 512);
}

struct FaultCase {
    const char* name;
    std::function<void(ShippedImage&)> patch;
    Work work;
    host::Violation caughtBy;
    std::vector<std::string> detail;  // each in the first violation's routine and detail
    // Bounds small enough that a hang is found within a test's time; the
    // shipped image stays well inside them.
    Budget budget = {};
    // What the machine's own checks also see of the patch (nothing else).
    std::vector<sim::CheckKind> machineSees = {};
};

// A second of the machine's time and of quiet host time: the longest call of
// these runs, the probe, takes some 2 s of the machine's time in several calls.
constexpr Budget kTestBudget{1000ull * 1000 * 1000, std::chrono::milliseconds(1000)};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class PatchedImage : public testing::TestWithParam<FaultCase> {};

TEST_P(PatchedImage, IsCaughtByItsCheck) {
    ShippedImage image;
    GetParam().patch(image);
    World world(image, true, RunnerOptions{GetParam().budget});
    Do(world, GetParam().work);

    const auto& records = world.port.Contract().Records();
    ASSERT_FALSE(records.empty()) << "nothing caught";
    EXPECT_EQ(records[0].kind, GetParam().caughtBy) << host::ViolationName(records[0].kind) << ": "
                                                    << records[0].detail;
    EXPECT_EQ(world.port.Contract().Count(GetParam().caughtBy), 1u);
    const std::string told = records[0].call + ": " + records[0].detail;
    for (const std::string& part : GetParam().detail) {
        EXPECT_NE(told.find(part), std::string::npos) << told;
    }
    // The rest is what an image that stopped leaves behind: requests it
    // never completed, and so never asked for the next. The machine saw
    // nothing against its rules but what the patch breaks of them.
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_TRUE(records[i].kind == host::Violation::NotCompleted ||
                    records[i].kind == host::Violation::NextRequestMissing)
            << host::ViolationName(records[i].kind) << ": " << records[i].detail;
    }
    uint64_t foreseen = 0;
    for (sim::CheckKind kind : GetParam().machineSees) {
        EXPECT_GT(world.machine.Checks().Count(kind), 0u) << world.machine.Checks().Describe();
        foreseen += world.machine.Checks().Count(kind);
    }
    EXPECT_EQ(world.machine.Checks().Violations(), foreseen) << world.machine.Checks().Describe();
}

const FaultCase kFaults[] = {
    {"HwInitialize pops a word too many",
     [](ShippedImage& i) { i.PatchInRoutine("HwInitialize(void*)@4", {0xC2, 0x04, 0x00}, {0xC2, 0x08, 0x00}); },
     Work::Load, host::Violation::ImageStackDiscipline, {"HwInitialize: HwInitialize returned with the stack 4 bytes above"}},
    {"the relocation of the EPP block read in the adapter defaults left out",
     [](ShippedImage& i) { i.DropRelocationOf(*i.map.Address("BlockReadEpp(unsigned short, unsigned char*, unsigned int)")); },
     Work::ReadBlocks, host::Violation::ImageOutOfBounds,
     // At the address the linker gave the routine: the word was never moved.
     {"HwStartIo: instruction fetch at 0x0001", "(an unrelocated pointer: the image's preferred base 0x10000 plus 0x",
      ", BlockReadEpp(unsigned short, unsigned char*, unsigned int), where the loader put 0x80a0",
      "; its relocation was not applied)"}},
    {"the command phase sets a flag one byte past the adapter record",
     [](ShippedImage& i) {
         const int flag = static_cast<int>(layout::device_extension::VendorD0Command.offset);
         // sete VendorD0Command(%reg): its displacement moves to the record's end.
         i.PatchInRoutine("CommandPhase(_HW_DEVICE_EXTENSION*)", {0x0F, 0x94, -1, flag},
                          {-1, -1, -1, static_cast<int>(layout::device_extension::kSize)});
     },
     Work::TestUnitReady, host::Violation::ImageOutOfBounds,
     // The sete itself, not the start of the block it was translated in.
     {"HwStartIo: write of 1 byte", "(1 byte past the end of the adapter record) by the instruction at",
      "(CommandPhase(_HW_DEVICE_EXTENSION*)+0x22)"}},
    {"the command phase sets a flag one byte before the adapter record",
     [](ShippedImage& i) {
         const int flag = static_cast<int>(layout::device_extension::VendorD0Command.offset);
         i.PatchInRoutine("CommandPhase(_HW_DEVICE_EXTENSION*)", {0x0F, 0x94, -1, flag}, {-1, -1, -1, 0xFF});
     },
     Work::TestUnitReady, host::Violation::ImageOutOfBounds,
     {"HwStartIo: write of 1 byte", "(1 byte before the adapter record) by the instruction at",
      "(CommandPhase(_HW_DEVICE_EXTENSION*)+0x22)"}},
    {"HwStartIo reads the data buffer's pointer 4 bytes before the SRB",
     // mov ecx, [edx + DataBuffer] with the SRB in edx.
     [](ShippedImage& i) {
         const int field = static_cast<int>(layout::srb::DataBuffer.offset);
         i.PatchInRoutine("HwStartIo(void*, _SCSI_REQUEST_BLOCK*)@8", {0x8B, 0x4A, field}, {-1, -1, 0xFC});
     },
     Work::TestUnitReady, host::Violation::ImageOutOfBounds,
     {"HwStartIo: read of 4 bytes", "(4 bytes before the SRB) by the instruction at",
      "(HwStartIo(void*, _SCSI_REQUEST_BLOCK*)@8+0x6f)"}},
    {"a block read that starts one byte before the buffer",
     // movzwl dx; mov edi, buffer; mov ecx, count -> mov edx; mov edi, buffer; dec edi; mov ecx, count.
     [](ShippedImage& i) {
         i.PatchInRoutine("PortInBytes", {0x0F, 0xB7, 0x55, 0x08, 0x8B, 0x7D, 0x0C, 0x8B, 0x4D, 0x10},
                          {0x8B, 0x55, 0x08, 0x8B, 0x7D, 0x0C, 0x4F, 0x8B, 0x4D, 0x10});
     },
     Work::ReadBlocks, host::Violation::ImageOutOfBounds,
     {"HwStartIo: write of 1 byte", "(1 byte before the SRB's data buffer) by the instruction at",
      "(PortInBytes+0xe)"}},  // the rep insb
    {"the probe's settling delay stalls without pushing the stall's one argument",
     // sub esp, 12; push 4; call the stall -> sub esp, 12; nop; nop; call the stall.
     [](ShippedImage& i) {
         i.PatchInRoutine("SettleDelay(unsigned int)", {0x83, 0xEC, 0x0C, 0x6A, 0x04, 0xE8},
                          {-1, -1, -1, 0x90, 0x90});
     },
     Work::Load, host::Violation::ImageStackDiscipline,
     {"ScsiPortStallExecution's argument 1 of 1 is 0xeeeeeeee, the poison the runner fills registers and "
      "free stack with: a value the image never set (an argument missing from the call"}},
    {"a unit keeps its last request's SRB and the next request reads that one's buffer pointer",
     [](ShippedImage& i) {
         // CompleteActiveRequest leaves Unit->Srb set: the nulling store becomes a nop.
         i.PatchInRoutine("CompleteActiveRequest(_HW_DEVICE_EXTENSION*)", {0x31, 0xD2, 0x89, 0x57, 0x0C, 0x89, 0x53, 0x08},
                          {-1, -1, 0x0F, 0x1F, 0x00});
         // HwStartIo's "Unit->Srb = Srb; Unit->RequestState = SELECT" calls, where HwResetBus
         // was, code that stores the new SRB but hands back the one the unit kept (the new
         // one if it kept none), whose DataBuffer HwStartIo then reads:
         //   mov ecx, [eax+12]; test ecx, ecx; cmovz ecx, edx; mov [eax+12], edx; mov edx, ecx; ret
         i.CallInstead("HwStartIo(void*, _SCSI_REQUEST_BLOCK*)@8", {0x89, 0x50, 0x0C, 0xC7, 0x00, 0x03, 0x00, 0x00, 0x00},
                       "HwResetBus(void*, unsigned int)@8",
                       {0x8B, 0x48, 0x0C, 0x85, 0xC9, 0x0F, 0x44, 0xCA, 0x89, 0x50, 0x0C, 0x89, 0xCA, 0xC3},
                       {0xC6, 0x00, 0x03, 0x90});  // mov byte [eax], SELECT (its other bytes are 0)
     },
     Work::ReadBlocks, host::Violation::ImageOutOfBounds,
     {"HwStartIo: read of 4 bytes", "(inside where the SRB of an earlier call was, unmapped since that call "
      "returned: a pointer kept past its call) by the instruction at",
      "(HwStartIo(void*, _SCSI_REQUEST_BLOCK*)@8+0x6f)"}},
    {"HwFindAdapter says there may be another adapter",
     // mov eax, Again; mov byte [eax], 0 -> ... 1: the port driver calls it again with a second record.
     [](ShippedImage& i) {
         i.PatchInRoutine("HwFindAdapter(void*, void*, void*, char*, void*, unsigned char*)@24",
                          {0x8B, 0x45, 0x1C, 0xC6, 0x00, 0x00}, {-1, -1, -1, -1, -1, 0x01});
     },
     Work::Load, host::Violation::ImageFault,
     {"HwFindAdapter called for a second adapter: the runner translates one adapter record"}},
    {"the settling pause divides by zero",
     // xor eax, eax; div eax.
     [](ShippedImage& i) { i.PatchInRoutine("SettlingPause", {0xEB, 0x00, 0xEB, 0x00}, {0x31, 0xC0, 0xF7, 0xF0}); },
     Work::Load, host::Violation::ImageFault,
     {"HwFindAdapter: divide error (#DE) by the instruction at 0x", "(SettlingPause+0x2)"}},
    {"the settling pause made a jump to itself",
     // Its second short jump, so the loop is no routine entry the runner charges.
     [](ShippedImage& i) { i.PatchInRoutine("SettlingPause", {0xEB, 0x00, 0xC3}, {-1, 0xFE}); },
     Work::Load, host::Violation::ImageFault,
     {"HwFindAdapter ran past its budget of 1 s of host time with no port access or service call: "
      "stopped at the instruction at 0x",
      "(SettlingPause+0x2)"},
     kTestBudget},
    {"a port read in a loop",
     // in al, dx; jmp back to it.
     [](ShippedImage& i) { i.PatchInRoutine("PortInByte", {0xEC, 0x5D, 0xC3}, {-1, 0xEB, 0xFD}); },
     Work::Load, host::Violation::ImageFault,
     {"HwFindAdapter ran past its budget of 1 s of the machine's time: stopped at the instruction at 0x",
      "(PortInByte+0x"},
     kTestBudget},
    {"the unmasking routine's sti removed",
     [](ShippedImage& i) { i.PatchInRoutine("EnableInterrupts", {0xFB}, {0x90}); },
     Work::Load, host::Violation::ImageStackDiscipline,
     {"returned to the port driver with interrupts masked (the processor's interrupt flag clear); it "
      "was entered with them unmasked"},
     // Its next masking masks what was never unmasked.
     {}, {sim::CheckKind::MaskedWhileMasked}},
};

INSTANTIATE_TEST_SUITE_P(Table, PatchedImage, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

struct LoadFault {
    const char* name;
    std::function<void(ShippedImage&)> patch;
    const char* message;  // in the load error
};

void PrintTo(const LoadFault& c, std::ostream* out) { *out << c.name; }

class UnloadableImage : public testing::TestWithParam<LoadFault> {};

TEST_P(UnloadableImage, IsRefusedByName) {
    ShippedImage image;
    GetParam().patch(image);
    sim::Machine machine(sim::DefaultMachineConfig());
    host::PortDriver port(machine, std::nullopt);
    std::ostringstream notes;
    try {
        ImageRunner runner(image.bytes, image.mapText, notes);
        ADD_FAILURE() << "loaded";
    } catch (const ImageError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

const LoadFault kLoadFaults[] = {
    {"a service the port driver does not offer",
     [](ShippedImage& i) { i.ReplaceText("ScsiPortFlushDma", "ScsiPortFlushDmb"); },
     "imports ScsiPortFlushDmb from SCSIPORT.SYS, which the port driver does not offer"},
    {"another DLL", [](ShippedImage& i) { i.ReplaceText("SCSIPORT.SYS", "SCSIPORX.SYS"); },
     "imports from SCSIPORX.SYS"},
    {"a relocation of another type",
     [](ShippedImage& i) {
         const pe::DataDirectory relocations = i.pe.Directory(pe::kBaseRelocationDirectory);
         // The first entry of the first block becomes a 64-bit relocation.
         i.bytes[i.FileOffset(i.pe.imageBase + relocations.rva) + 9] =
             static_cast<uint8_t>((i.bytes[i.FileOffset(i.pe.imageBase + relocations.rva) + 9] & 0x0F) | 0xA0);
         i.Restamp();
     },
     "relocation of type 10"},
    {"a wrong checksum",
     [](ShippedImage& i) { i.SetStoredChecksum(i.StoredChecksum() + 1); },
     "the system's loader refuses a boot driver whose checksum is wrong"},
};

// Asked to go on, the runner runs an image with a wrong checksum, and says so.
TEST(Checksum, AWrongOneRunsWhenAskedWithANoteThatSaysSo) {
    ShippedImage image;
    image.SetStoredChecksum(image.StoredChecksum() ^ 0x10);
    RunnerOptions options;
    options.acceptBadChecksum = true;
    World world(image, true, options);
    EXPECT_TRUE(world.port.AdapterReady());
    EXPECT_NE(world.notes.str().find("the image's checksum is"), std::string::npos) << world.notes.str();
    EXPECT_NE(world.notes.str().find("refuses a boot driver whose checksum is wrong; run all the same"),
              std::string::npos)
        << world.notes.str();
    EXPECT_TRUE(world.port.Contract().Clean());
}

INSTANTIATE_TEST_SUITE_P(Table, UnloadableImage, testing::ValuesIn(kLoadFaults),
                         [](const testing::TestParamInfo<LoadFault>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

// The processor's interrupt flag, as the image leaves it, is what the
// machine's masking checks see: with the cli of the image's masking routine
// made a nop, its port accesses run unmasked and the machine says so (and,
// when the routine then unmasks, that it unmasked what was not masked).
TEST(InterruptFlag, AnImageThatNeverMasksIsCaughtByTheMachine) {
    ShippedImage image;
    image.PatchInRoutine("DisableInterrupts", {0xFA}, {0x90});
    World world(image, true);
    host::ClassHelpers helpers(world.port);
    helpers.TestUnitReady(0);

    const sim::CheckReport& checks = world.machine.Checks();
    EXPECT_GT(checks.Count(sim::CheckKind::AccessUnmasked), 0u);
    EXPECT_EQ(checks.Violations(), checks.Count(sim::CheckKind::AccessUnmasked) +
                                       checks.Count(sim::CheckKind::UnmaskedWhileUnmasked))
        << checks.Describe();
    EXPECT_TRUE(world.port.Contract().Clean());
}

// The image as shipped, with its map and without: requests complete, the
// machine and the contract stay clean; without the map the runner says what
// it cannot charge, and the pauses it could not charge show in the time.
TEST(ShippedImageRun, RunsCleanWithAndWithoutItsMap) {
    ShippedImage image;
    uint64_t withMapNs = 0;
    for (bool withMap : {true, false}) {
        SCOPED_TRACE(withMap ? "with the map" : "without the map");
        World world(image, withMap);
        ASSERT_TRUE(world.port.AdapterReady());
        host::ClassHelpers helpers(world.port);
        const uint64_t start = world.machine.Now();
        const host::ReadResult read = helpers.Read(0, 0, 8, 512);
        EXPECT_TRUE(read.command.Ok());
        EXPECT_EQ(read.data.size(), 8u * 512);
        EXPECT_TRUE(world.port.Contract().Clean()) << world.port.Contract().Describe()[0];
        EXPECT_EQ(world.machine.Checks().Violations(), 0u) << world.machine.Checks().Describe();
        const uint64_t took = world.machine.Now() - start;
        if (withMap) {
            withMapNs = took;
            EXPECT_EQ(world.notes.str(), "");
        } else {
            EXPECT_NE(world.notes.str().find("not charged"), std::string::npos) << world.notes.str();
            EXPECT_LT(took, withMapNs);
        }
    }
}

}  // namespace
}  // namespace orvane::image

namespace orvane::image {
namespace {

// ---- String runs against byte by byte -------------------------------------------
//
// The same image on two machines, its string port instructions moved in
// whole runs on one and byte by byte on the other: every port access at the
// same virtual time with the same value, the same data, the same outcome and
// the same violations, patched or not.

struct Recorder : sim::Observer {
    void OnPortAccess(const sim::PortAccess& access) override { accesses.push_back(access); }
    std::vector<sim::PortAccess> accesses;
};

enum class Transfer { ReadBlock64K, ReadBlocks4K, WriteBlocks };

struct StringRunCase {
    const char* name;
    std::function<void(ShippedImage&)> patch;  // nullptr: the image as shipped
    Transfer transfer;
    bool wholeRuns;  // whether any run may go whole at all
    const char* violation;  // in the first violation's detail; nullptr: none
};

void PrintTo(const StringRunCase& c, std::ostream* out) { *out << c.name; }

struct Observed {
    std::vector<sim::PortAccess> accesses;
    std::vector<uint8_t> data;
    uint8_t srbStatus = 0;
    std::vector<std::string> violations;
    std::string checks;
    uint64_t endNs = 0;
    uint64_t wholeRuns = 0;
};

Observed RunTransfer(const ShippedImage& image, Transfer transfer, bool stringRuns) {
    RunnerOptions options;
    options.stringRuns = stringRuns;
    World world(image, true, options);
    Recorder recorder;
    world.machine.AttachObserver(&recorder);
    host::ClassHelpers helpers(world.port);
    Observed seen;
    if (transfer != Transfer::WriteBlocks) {
        const host::ReadResult read = helpers.Read(0, 0, transfer == Transfer::ReadBlock64K ? 128 : 8, 512);
        seen.data = read.data;
        seen.srbStatus = read.command.srbStatus;
    } else {
        std::vector<uint8_t> data(8 * 512);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
        seen.srbStatus = helpers.Write(0, 3, data, 512).srbStatus;
        const host::ReadResult back = helpers.Read(0, 3, 8, 512);
        seen.data = back.data;
    }
    world.machine.AttachObserver(nullptr);
    seen.accesses = std::move(recorder.accesses);
    for (const auto& record : world.port.Contract().Records()) {
        seen.violations.push_back(std::string(host::ViolationName(record.kind)) + ": " + record.call + ": " +
                                  record.detail);
    }
    seen.checks = world.machine.Checks().Describe();
    seen.endNs = world.machine.Now();
    seen.wholeRuns = world.runner.WholeStringRuns();
    return seen;
}

class StringRuns : public testing::TestWithParam<StringRunCase> {};

TEST_P(StringRuns, MoveWhatByteByByteMoves) {
    ShippedImage image;
    if (GetParam().patch) GetParam().patch(image);
    const Observed whole = RunTransfer(image, GetParam().transfer, true);
    const Observed bytes = RunTransfer(image, GetParam().transfer, false);

    EXPECT_EQ(bytes.wholeRuns, 0u);
    if (GetParam().violation == nullptr) {
        EXPECT_TRUE(whole.violations.empty()) << whole.violations[0];
    } else {
        ASSERT_FALSE(whole.violations.empty());
        EXPECT_NE(whole.violations[0].find(GetParam().violation), std::string::npos) << whole.violations[0];
    }
    if (GetParam().wholeRuns) {
        EXPECT_GT(whole.wholeRuns, 0u);
    } else {
        EXPECT_EQ(whole.wholeRuns, 0u) << "a run went whole that must go byte by byte";
    }
    ASSERT_EQ(whole.accesses.size(), bytes.accesses.size());
    for (size_t i = 0; i < whole.accesses.size(); ++i) {
        const sim::PortAccess& a = whole.accesses[i];
        const sim::PortAccess& b = bytes.accesses[i];
        ASSERT_TRUE(a.time == b.time && a.port == b.port && a.value == b.value && a.write == b.write)
            << "access " << i << ": " << a.time << " ns " << a.port << (a.write ? " out " : " in ") << +a.value
            << " against " << b.time << " ns " << b.port << (b.write ? " out " : " in ") << +b.value;
    }
    EXPECT_EQ(whole.data, bytes.data);
    EXPECT_EQ(whole.srbStatus, bytes.srbStatus);
    EXPECT_EQ(whole.violations, bytes.violations);
    EXPECT_EQ(whole.checks, bytes.checks);
    EXPECT_EQ(whole.endNs, bytes.endNs);
}

// PortInBytes: movzwl dx, [ebp+8]; mov edi, [ebp+12]; mov ecx, [ebp+16]; rep insb.
const std::vector<int> kInBytesSetUp = {0x0F, 0xB7, 0x55, 0x08, 0x8B, 0x7D, 0x0C, 0x8B, 0x4D, 0x10};

const StringRunCase kStringRunCases[] = {
    {"a read of a whole block", nullptr, Transfer::ReadBlock64K, true, nullptr},
    {"a write of whole blocks", nullptr, Transfer::WriteBlocks, true, nullptr},
    {"a read whose run leaves the buffer in its middle",
     // The count becomes the buffer's address: the run goes on past the buffer's end.
     [](ShippedImage& i) {
         i.PatchInRoutine("PortInBytes", kInBytesSetUp, {-1, -1, -1, -1, -1, -1, -1, -1, -1, 0x0C});
     },
     Transfer::ReadBlock64K, false,
     "(1 byte past the end of the SRB's data buffer) by the instruction at 0x80a010f6 (PortInBytes+0xe)"},
    {"a read with the direction flag set",
     // mov edx, [ebp+8]; mov edi, [ebp+12]; std; mov ecx, [ebp+16].
     [](ShippedImage& i) {
         i.PatchInRoutine("PortInBytes", kInBytesSetUp, {0x8B, 0x55, 0x08, 0x8B, 0x7D, 0x0C, 0xFD, 0x8B, 0x4D, 0x10});
     },
     Transfer::ReadBlock64K, false, "(1 byte before the SRB's data buffer) by the instruction at"},
    {"a read in runs of one byte",
     // mov ecx, [ebp+16] -> xor ecx, ecx; inc ecx.
     [](ShippedImage& i) {
         i.PatchInRoutine("PortInBytes", kInBytesSetUp, {-1, -1, -1, -1, -1, -1, -1, 0x31, 0xC9, 0x41});
     },
     Transfer::ReadBlocks4K, false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, StringRuns, testing::ValuesIn(kStringRunCases),
                         [](const testing::TestParamInfo<StringRunCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace orvane::image
