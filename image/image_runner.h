// The shipped orvane.sys, run: the image mapped into the emulator, its
// imports bound to the stand-in port driver, its port instructions routed to
// the machine, its memory confined to what it was given.
//
// Entry() is a DriverEntry the stand-in port driver can Load like the hosted
// driver's. From then on the port driver calls the image's registered
// routines through native stand-ins of them, and every call boundary
// translates the records between the image's i386 layout and the port
// driver's: the registration record (whose routines become the stand-ins),
// the configuration record and its access ranges, the SRB with its buffers,
// and the adapter and unit records, which the port driver holds in its own
// layout and the image in its own. The port driver writes the adapter and
// unit records only before it hands them over (it zero-fills them), so they
// go to the image once, then come back to the port driver after every call
// and before every service that lets it look; the SRB and its buffers go in
// at HwStartIo and come back the same way.
//
// One runner lives at a time (the stand-ins find it as the current one),
// inside the life of a PortDriver. Everything the image breaks is reported
// to that port driver as a contract violation; after a processor fault or a
// broken calling convention the image is not entered again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/port_driver.h"
#include "image/block_coverage.h"
#include "image/call_budget.h"
#include "image/confinement.h"
#include "image/emulator.h"
#include "image/import_binding.h"
#include "image/link_map.h"
#include "image/pe_mapping.h"
#include "image/port_hooks.h"
#include "image/record_translation.h"
#include "image/string_runs.h"

namespace orvane::image {

// How strict the runner is beyond what it always checks.
struct RunnerOptions {
    Budget budget;
    // The system's loader refuses a boot driver whose checksum is wrong, and
    // so does the runner, unless asked to go on (with a note that says so).
    bool acceptBadChecksum = false;
    // String port instructions moved in whole runs where they may be (the
    // same accesses as byte by byte, far faster); off only to compare.
    bool stringRuns = true;
    // Counters for the image's basic blocks as they run (image/block_coverage.h);
    // none kept when empty.
    std::span<uint8_t> blockCounters;
};

class ImageRunner {
public:
    // Loads the image file (and the link map beside it, if any). Throws
    // ImageError when the file cannot be read or loaded. `notes` hears what
    // the run cannot do without a map.
    ImageRunner(const std::filesystem::path& file, std::ostream& notes, RunnerOptions options = {});
    // The same for image bytes in memory (a test's patched copy), with the
    // link map's text if it has one.
    ImageRunner(std::span<const uint8_t> file, const std::optional<std::string>& mapText,
                std::ostream& notes, RunnerOptions options = {});
    ~ImageRunner();
    ImageRunner(const ImageRunner&) = delete;
    ImageRunner& operator=(const ImageRunner&) = delete;

    host::DriverEntryRoutine Entry() const;

    // Where the image was put, and how far from its preferred base.
    const MappedImage& Mapped() const { return image_; }
    bool HasLinkMap() const { return map_.has_value(); }
    // The bounds of each call from now on.
    void SetBudget(Budget budget) { budget_.Set(budget); }
    // String runs moved whole so far.
    uint64_t WholeStringRuns() const { return stringRuns_ ? stringRuns_->WholeRuns() : 0; }
    // The adapter record's address in the image's memory (0 before
    // HwFindAdapter): the number the image logs as its adapter's address.
    uint32_t AdapterAddress() const { return adapter_ ? adapter_->address : 0; }

    // Around a fork of the process between calls into the image: the
    // runner's own thread is ended before and started again after, in both
    // processes, so that each has a whole runner.
    void BeforeFork() { budget_.StopWatching(); }
    void AfterFork() { budget_.WatchAgain(); }

    // ---- Reached from the native stand-ins of the image's routines ---------
    static ImageRunner* Current();
    NTSTATUS CallDriverEntry(PVOID driverObject, PVOID argument2);
    ULONG CallFindAdapter(PVOID extension, PVOID context, PVOID busInformation, PCHAR argumentString,
                          PVOID configuration, PBOOLEAN again);
    BOOLEAN CallInitialize(PVOID extension);
    BOOLEAN CallInterrupt(PVOID extension);
    BOOLEAN CallStartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb);
    BOOLEAN CallResetBus(PVOID extension, ULONG pathId);
    void CallDmaStarted(PVOID extension);

private:
    struct Routines {
        uint32_t findAdapter = 0, initialize = 0, startIo = 0, interrupt = 0, resetBus = 0,
                 dmaStarted = 0;
    };
    // The records handed over for one request, released when it returns.
    struct CallRecords {
        Region* srb = nullptr;
        std::vector<Region*> buffers;
    };

    void Load(std::span<const uint8_t> file, std::ostream& notes);
    // Runs the image routine at `entry` with stdcall arguments; nested
    // inside a service when the image is already running.
    uint32_t Call(const char* name, uint32_t entry, std::initializer_list<uint32_t> arguments);
    void Violation(host::Violation kind, std::string detail);
    std::string Where(uint32_t address) const;
    static void OnStub(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    // "write of 1 byte at X (1 byte before the SRB) by the instruction at Y".
    std::string DescribeAccess(const char* what, uint32_t address, unsigned size, bool write,
                               const std::string& target);
    // Where an address the image reached lies, an unrelocated one named as such.
    std::string Target(uint32_t address) const;
    static void OnInterrupt(uc_engine* uc, uint32_t vector, void* self);
    void OnSlackAccess(uint32_t address, unsigned size, bool write);
    static bool OnBadAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                            void* self);
    void RunService(Service service);
    uint32_t Argument(uint32_t index);
    // False, with the violation reported, when an argument of the service
    // is the poison: never pushed, or never set.
    bool ArgumentsSet(Service service);

    // Services, with the image's arguments.
    uint32_t ServiceInitialize(uint32_t argument1, uint32_t argument2, uint32_t registration,
                               uint32_t context);
    uint32_t ServiceGetLogicalUnit(uint32_t extension, uint8_t pathId, uint8_t targetId, uint8_t lun);
    // RequestTimerCall and the interrupt callbacks: the image's routine, to
    // be entered when the port driver calls it. A request the image kept
    // past HwStartIo is not handed to it again (its records go back when
    // the routine that had them returns).
    void ServiceCallbackNotification(SCSI_NOTIFICATION_TYPE type, uint32_t extension, uint32_t routine,
                                     uint32_t microseconds);

    // Records.
    Region& AdapterFor(PVOID extension);
    uint32_t AdapterImageAddress(PVOID extension);
    void GiveSrb(PSCSI_REQUEST_BLOCK srb);
    Region& GiveBuffer(std::string what, void* native, uint32_t length);
    // Image -> port driver, for everything handed over: before a service
    // that lets the port driver look, and when a call returns.
    void SyncToNative();
    void ReleaseCallRecords();
    void CopyRecordToNative(const RecordTranslation& record, const Region& region);
    void CopyRecordToImage(const RecordTranslation& record, const Region& region);

    Emulator emulator_;
    RunnerOptions options_;
    CallBudget budget_;
    MappedImage image_;
    std::optional<LinkMap> map_;
    Confinement confinement_;
    AddressMap addresses_;
    ImportBinding binding_;
    std::unique_ptr<PortHooks> ports_;
    std::unique_ptr<StringRuns> stringRuns_;
    std::unique_ptr<BlockCoverage> coverage_;
    Routines routines_;
    bool earlierRegistration_ = false;
    Region* adapter_ = nullptr;
    std::map<void*, Region*> units_;
    CallRecords call_;
    // The image routines running, innermost last: the name a violation is
    // reported under.
    std::vector<const char*> running_;
    bool stopped_ = false;  // a fault: the image is not entered again
    // What the bad-access hook saw, for the report once the engine stopped.
    std::optional<std::string> badAccess_;
    // The processor exception the image raised, told.
    std::optional<std::string> exception_;
    ImageRunner* previous_;
};

}  // namespace orvane::image
