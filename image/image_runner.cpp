#include "image/image_runner.h"

#include "image/exception_names.h"
#include "image/fault_locator.h"
#include "image/poison.h"
#include "image/routine_stand_ins.h"
#include "image/stack_arguments.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "frame/records.h"
#include "nt/pe_checksum.h"
#include "nt/record_layout.h"
#include "platform/processor.h"

namespace orvane::image {
namespace {

namespace layout = orvane::i386_layout;

// Where things go in the image's 4 GiB. The image is put high, as the system
// puts drivers, and far from its preferred base, so every relocation counts.
constexpr uint32_t kImageBase = 0x80A00000;
constexpr uint32_t kStubPage = 0x7FFF0000;
constexpr uint32_t kStackBase = 0x7FF00000;
constexpr uint32_t kStackSize = 0x10000;  // unmapped pages on either side
constexpr uint32_t kArena = 0x90000000;
constexpr uint32_t kArenaEnd = 0xE0000000;
constexpr uint32_t kHandleWindow = 0xF0000000;
constexpr uint32_t kHandleWindowSize = 0x0F000000;
// Room a nested call leaves below the stack of the call it interrupts.
constexpr uint32_t kNestedGap = 64;
constexpr uint32_t kInterruptFlag = 1u << 9;

ImageRunner* current = nullptr;

// Values of the callee-saved registers a routine must hand back unchanged.
const int kPreserved[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
// In the same order as kPreserved: Call uses one index for both.
const char* const kPreservedNames[] = {"EBX", "ESI", "EDI", "EBP"};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The caller names the file; the error says what is wrong with it.
    if (!in) throw ImageError("cannot be read");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ImageRunner::ImageRunner(const std::filesystem::path& file, std::ostream& notes, RunnerOptions options)
    : options_(options),
      budget_(emulator_.Engine(), options.budget),
      confinement_(emulator_, kArena, kArenaEnd),
      addresses_(confinement_, kHandleWindow, kHandleWindowSize),
      previous_(current) {
    map_ = LinkMap::Beside(file);
    Load(ReadFile(file), notes);
}

ImageRunner::ImageRunner(std::span<const uint8_t> file, const std::optional<std::string>& mapText,
                         std::ostream& notes, RunnerOptions options)
    : options_(options),
      budget_(emulator_.Engine(), options.budget),
      confinement_(emulator_, kArena, kArenaEnd),
      addresses_(confinement_, kHandleWindow, kHandleWindowSize),
      previous_(current) {
    if (mapText) {
        LinkMap map = LinkMap::Parse(*mapText);
        if (!map.Empty()) map_ = std::move(map);
    }
    Load(file, notes);
}

void ImageRunner::Load(std::span<const uint8_t> file, std::ostream& notes) {
    if (current != nullptr) throw std::logic_error("an image runner is already running in this process");
    if (const auto field = pe::ChecksumFieldOffset(file)) {
        const uint32_t stored = pe::ReadLittle32(file, *field);
        const uint32_t computed = pe::ImageChecksum(file, *field);
        if (stored != computed) {
            const std::string what = fmt::format(
                "the image's checksum is {:#010x} where its bytes sum to {:#010x}: the system's loader "
                "refuses a boot driver whose checksum is wrong",
                stored, computed);
            if (!options_.acceptBadChecksum) throw ImageError(what);
            notes << "orvane: " << what << "; run all the same, as asked\n";
        }
    }
    confinement_.OnSlackAccess(
        [this](uint32_t address, unsigned size, bool write) { OnSlackAccess(address, size, write); });
    image_ = MapImage(emulator_, file, kImageBase);
    binding_ = BindImports(emulator_, image_, kStubPage);
    emulator_.MapHeld(kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE);
    for (const MappedSection& section : image_.sections) {
        confinement_.NameArea(fmt::format("the image's section {}", section.name), section.start,
                              section.size);
    }
    confinement_.NameArea("the image's stack", kStackBase, kStackSize);
    confinement_.NameArea("the page above the image's stack, reached only when more was popped than "
                          "pushed (a call short of an argument, or a routine that pops too many)",
                          kStackBase + kStackSize, kPageSize);
    confinement_.NameArea("the poison the runner fills registers and free stack with (a value the "
                          "image used without ever setting it)",
                          kPoisonArea, kPoisonAreaSize);
    confinement_.NameArea("the port driver's service stubs", kStubPage, kPageSize);

    ports_ = std::make_unique<PortHooks>(emulator_, image_, map_ ? &*map_ : nullptr, budget_);
    if (map_ && options_.stringRuns) {
        stringRuns_ = std::make_unique<StringRuns>(
            emulator_, image_, *map_, *ports_, [this](uint32_t address, uint32_t count) {
                const Region* region = confinement_.ByAddress(address);
                return region != nullptr && address >= region->address &&
                       count <= region->address + region->size - address;
            });
    }
    if (!options_.blockCounters.empty()) {
        coverage_ = std::make_unique<BlockCoverage>(emulator_, image_, options_.blockCounters);
    }
    if (!ports_->RoutinesHooked()) {
        notes << "orvane: no link map (orvane.map) beside the image: its settling pauses and "
                 "countdown loops are not charged to the machine's clock, and its string port "
                 "accesses count as single ones\n";
    }
    uc_hook hook;
    uc_hook_add(emulator_.Engine(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnStub), this,
                kStubPage, kStubPage + kPageSize - 1);
    uc_hook_add(emulator_.Engine(), &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&OnBadAccess),
                this, 1, 0);
    uc_hook_add(emulator_.Engine(), &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0);
    current = this;
}

ImageRunner::~ImageRunner() {
    if (current == this) current = previous_;
}

ImageRunner* ImageRunner::Current() { return current; }

host::DriverEntryRoutine ImageRunner::Entry() const { return &ImageDriverEntry; }

// ---- Running image code --------------------------------------------------------

void ImageRunner::Violation(host::Violation kind, std::string detail) {
    // The innermost routine is at the back, so a nested call is named rather than the one it
    // interrupted.
    const char* routine = running_.empty() ? "image" : running_.back();
    if (host::PortDriver* port = host::PortDriver::Current()) {
        port->ReportViolation(kind, routine, std::move(detail));
    } else {
        // The image runs only inside a port driver's calls; should it ever
        // run outside one, the rule it broke is still told.
        std::cerr << "orvane: image: " << routine << ": " << host::ViolationName(kind) << ": " << detail
                  << '\n';
    }
}

std::string ImageRunner::Where(uint32_t address) const {
    std::string routine;
    // The unsigned difference is below the size only for addresses inside the image; one below the
    // base wraps to a large number.
    if (map_ && address - image_.base < image_.size) {
        // The map lists addresses for the preferred base. With a preferred base of 0x10000,
        // 0x80A01234 is offset 0x1234 and is looked up as 0x11234.
        routine = map_->Nearest(address - image_.base + image_.preferredBase);
    }
    if (routine.empty()) {
        return address - image_.base < image_.size
                   ? fmt::format("{:#010x} (image offset {:#x})", address, address - image_.base)
                   : fmt::format("{:#010x}", address);
    }
    return fmt::format("{:#010x} ({})", address, routine);
}

uint32_t ImageRunner::Call(const char* name, uint32_t entry, std::initializer_list<uint32_t> arguments) {
    if (stopped_) return 0;
    uc_engine* uc = emulator_.Engine();
    uc_context* outer = nullptr;
    const bool nested = !running_.empty();
    if (nested) {
        uc_context_alloc(uc, &outer);
        uc_context_save(uc, outer);
    }
    uint32_t esp = nested ? emulator_.Register(UC_X86_REG_ESP) - kNestedGap : kStackBase + kStackSize;
    const std::vector<uint32_t> pushed(arguments);
    for (auto it = pushed.rbegin(); it != pushed.rend(); ++it) {
        esp -= 4;
        emulator_.WriteU32(esp, *it);
    }
    esp -= 4;
    emulator_.WriteU32(esp, binding_.returnTrap);
    const uint32_t expectedEsp = esp + 4 + 4 * static_cast<uint32_t>(pushed.size());
    emulator_.SetRegister(UC_X86_REG_ESP, esp);
    const uint32_t entryFlags = ports_->EntryFlags();
    emulator_.SetRegister(UC_X86_REG_EFLAGS, entryFlags);
    PoisonEntry(emulator_, kStackBase, esp);
    uint32_t preserved[4];
    for (int i = 0; i < 4; ++i) preserved[i] = emulator_.Register(kPreserved[i]);

    running_.push_back(name);
    if (!nested) budget_.Start();
    const uc_err error = uc_emu_start(uc, entry, binding_.returnTrap, 0, 0);
    if (!nested) budget_.End();
    const uint32_t eip = emulator_.Register(UC_X86_REG_EIP);
    uint32_t result = 0;
    if (!stopped_) {
        const BudgetSpent spent = budget_.Spent();
        if (badAccess_) {
            // Caught by the engine, or by the guard of a region's first page
            // (which stops the engine without an error).
            stopped_ = true;
            Violation(host::Violation::ImageOutOfBounds, *badAccess_);
        } else if (exception_) {
            stopped_ = true;
            Violation(host::Violation::ImageFault, *exception_);
        } else if (error == UC_ERR_OK && eip != binding_.returnTrap && spent != BudgetSpent::None) {
            stopped_ = true;
            Violation(host::Violation::ImageFault,
                      fmt::format("{} ran past its budget of {}: stopped at the instruction at {}", name,
                                  budget_.Describe(spent), Where(eip)));
        } else if (error != UC_ERR_OK) {
            stopped_ = true;
            Violation(host::Violation::ImageFault, fmt::format("{} at {}", uc_strerror(error), Where(eip)));
        } else if (eip != binding_.returnTrap) {
            stopped_ = true;
            Violation(host::Violation::ImageFault, fmt::format("stopped at {} without returning", Where(eip)));
        } else {
            const uint32_t endEsp = emulator_.Register(UC_X86_REG_ESP);
            if (endEsp != expectedEsp) {
                stopped_ = true;
                Violation(host::Violation::ImageStackDiscipline,
                          fmt::format("{} returned with the stack {} bytes {} where its {} bytes of "
                                      "arguments end",
                                      name, endEsp > expectedEsp ? endEsp - expectedEsp : expectedEsp - endEsp,
                                      endEsp > expectedEsp ? "above" : "below", 4 * pushed.size()));
            }
            for (int i = 0; i < 4 && !stopped_; ++i) {
                const uint32_t now = emulator_.Register(kPreserved[i]);
                if (now != preserved[i]) {
                    stopped_ = true;
                    Violation(host::Violation::ImageStackDiscipline,
                              fmt::format("{} returned with {} changed ({:#x}, was {:#x})", name,
                                          kPreservedNames[i], now, preserved[i]));
                }
            }
            // A routine hands the processor back as it found it, interrupts
            // included: one that returns masked leaves the system deaf to
            // every device.
            const uint32_t flags = emulator_.Register(UC_X86_REG_EFLAGS);
            if (!stopped_ && (flags & kInterruptFlag) != (entryFlags & kInterruptFlag)) {
                stopped_ = true;
                Violation(host::Violation::ImageStackDiscipline,
                          fmt::format("{} returned to the port driver with interrupts {} (the processor's "
                                      "interrupt flag {}); it was entered with them {}",
                                      name, flags & kInterruptFlag ? "unmasked" : "masked",
                                      flags & kInterruptFlag ? "set" : "clear",
                                      entryFlags & kInterruptFlag ? "unmasked" : "masked"));
                // The port driver goes on as it called: its mask back as it was.
                const bool entryMasked = !(entryFlags & kInterruptFlag);
                if (hosted::InterruptsMasked() != entryMasked) {
                    if (entryMasked) {
                        DisableInterrupts();
                    } else {
                        EnableInterrupts();
                    }
                }
            }
            // After a broken convention nothing the routine left is to be trusted.
            if (!stopped_) result = emulator_.Register(UC_X86_REG_EAX);
        }
    }
    running_.pop_back();
    if (outer != nullptr) {
        uc_context_restore(uc, outer);
        uc_context_free(outer);
    }
    return result;
}

bool ImageRunner::OnBadAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                              void* self) {
    auto& runner = *static_cast<ImageRunner*>(self);
    const auto at = static_cast<uint32_t>(address);
    const char* what = "access";
    switch (type) {
        case UC_MEM_READ_UNMAPPED:
        case UC_MEM_READ_PROT: what = "read"; break;
        case UC_MEM_WRITE_UNMAPPED:
        case UC_MEM_WRITE_PROT: what = "write"; break;
        case UC_MEM_FETCH_UNMAPPED:
        case UC_MEM_FETCH_PROT: what = "instruction fetch"; break;
        default: break;
    }
    std::string target = runner.Target(at);
    if (type == UC_MEM_WRITE_PROT && at - runner.image_.base < runner.image_.size) {
        target += ", which is never written";
    }
    if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
        runner.badAccess_ = fmt::format("instruction fetch at {:#010x} ({}): a jump or call went there", at, target);
    } else {
        const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        runner.badAccess_ = runner.DescribeAccess(what, at, static_cast<unsigned>(size), write, target);
    }
    runner.ports_->Halt();
    return false;
}

std::string ImageRunner::DescribeAccess(const char* what, uint32_t address, unsigned size, bool write,
                                        const std::string& target) {
    // The engine's instruction pointer is still at the start of the block;
    // the instruction itself is found by walking the block.
    const uint32_t blockStart = emulator_.Register(UC_X86_REG_EIP);
    const auto instruction = FaultingInstruction(emulator_, blockStart, BadAccess{address, size, write});
    return fmt::format("{} of {} byte{} at {:#010x} ({}) by the instruction at {}", what, size,
                       size == 1 ? "" : "s", address, target,
                       instruction ? Where(*instruction)
                                   : fmt::format("{} or one of the few after it", Where(blockStart)));
}

std::string ImageRunner::Target(uint32_t address) const {
    const uint32_t rva = address - image_.preferredBase;
    if (rva < image_.size && address - image_.base >= image_.size) {
        std::string routine = map_ ? map_->Nearest(address) : std::string();
        return fmt::format("an unrelocated pointer: the image's preferred base {:#x} plus {:#x}{}, where the "
                           "loader put {:#010x}; its relocation was not applied",
                           image_.preferredBase, rva, routine.empty() ? "" : ", " + routine,
                           image_.base + rva);
    }
    return confinement_.Describe(address);
}

void ImageRunner::OnInterrupt(uc_engine* uc, uint32_t vector, void* self) {
    auto& runner = *static_cast<ImageRunner*>(self);
    // A kernel takes the trap as a fault of the driver: the image stops
    // where the processor raised it.
    if (!runner.exception_ && !runner.badAccess_) {
        runner.exception_ = fmt::format("{} by the instruction at {}", ExceptionName(vector),
                                        runner.Where(runner.emulator_.Register(UC_X86_REG_EIP)));
    }
    runner.ports_->Halt();
    uc_emu_stop(uc);
}

void ImageRunner::OnSlackAccess(uint32_t address, unsigned size, bool write) {
    // The first one is the fault; what the rest of its block does is not.
    if (badAccess_ || stopped_) return;
    badAccess_ = DescribeAccess(write ? "write" : "read", address, size, write, Target(address));
    ports_->Halt();
    uc_emu_stop(emulator_.Engine());
}

void ImageRunner::OnStub(uc_engine* uc, uint64_t address, uint32_t, void* self) {
    auto& runner = *static_cast<ImageRunner*>(self);
    const auto service = runner.binding_.At(static_cast<uint32_t>(address));
    // The return trap and the halts between the stubs are no service.
    if (!service) return;
    runner.budget_.Progress();
    if (runner.ports_->Halted() || !runner.ArgumentsSet(*service)) {
        uc_emu_stop(uc);
        return;
    }
    // The port driver serves the image under the mask the processor really has.
    runner.ports_->SyncInterruptMask();
    try {
        runner.RunService(*service);
    } catch (const std::exception& error) {
        // Nothing may unwind through the emulator.
        runner.stopped_ = true;
        runner.badAccess_.reset();
        runner.Violation(host::Violation::ImageFault, fmt::format("in a service call: {}", error.what()));
    }
    if (runner.stopped_) uc_emu_stop(uc);
}

bool ImageRunner::ArgumentsSet(Service service) {
    const ServiceInfo* info = nullptr;
    for (const ServiceInfo& offered : OfferedServices()) {
        if (offered.service == service) info = &offered;
    }
    // The variadic notification has its type at least.
    const uint32_t count = info->argumentBytes == 0 ? 1 : info->argumentBytes / 4;
    for (uint32_t i = 0; i < count; ++i) {
        // A stack that cannot be read is the service's own fault to report.
        const uint32_t value = StackArgument(emulator_, i).value_or(0);
        if (value != kPoisonWord) continue;
        stopped_ = true;
        Violation(host::Violation::ImageStackDiscipline,
                  fmt::format("{}'s argument {} of {} is {:#x}, the poison the runner fills registers and "
                              "free stack with: a value the image never set (an argument missing from the "
                              "call, whose return then pops a word of its caller's)",
                              info->name, i + 1, count, value));
        return false;
    }
    return true;
}

uint32_t ImageRunner::Argument(uint32_t index) {
    const auto value = StackArgument(emulator_, index);
    if (!value) throw std::runtime_error("the service's arguments are not on the image's stack");
    return *value;
}

}  // namespace orvane::image
