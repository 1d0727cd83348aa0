// The image's rep insb / rep outsb moved in whole runs.
//
// Emulated byte by byte, a 64 KiB block read is 64 Ki port hooks and as many
// stores on the emulator's slow path. The hosted build moves the same block
// with one string call of the platform, and the machine sees the same
// accesses at the same times either way. So when the image reaches one of
// its string instructions with the direction flag clear, a count of 2 or
// more and the whole range inside one record or buffer it was handed, the
// run is one platform string call: the bytes are written to (or read from)
// the image's memory, and ECX, EDI or ESI end as the instruction leaves
// them. Anything else (the direction flag set, a single byte, a range that
// leaves what the image was given) runs byte by byte, so a fault is still
// caught at the very byte that makes it.
//
// The instructions are found in the image's PortInBytes and PortOutBytes,
// by the link map; without one every run is byte by byte.
#pragma once

#include <cstdint>
#include <functional>

#include "image/emulator.h"
#include "image/link_map.h"
#include "image/pe_mapping.h"
#include "image/port_hooks.h"

namespace orvane::image {

// True when [address, address + count) lies wholly in memory the image was
// handed for the call.
using RangeGiven = std::function<bool(uint32_t address, uint32_t count)>;

class StringRuns {
public:
    StringRuns(Emulator& emulator, const MappedImage& image, const LinkMap& map, PortHooks& ports,
               RangeGiven given);
    StringRuns(const StringRuns&) = delete;
    StringRuns& operator=(const StringRuns&) = delete;

    // Runs moved whole so far (for the tests that compare them with bytes).
    uint64_t WholeRuns() const { return wholeRuns_; }

private:
    static void OnInString(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void OnOutString(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    // The address of the first `rep` + `opcode` in the routine, if any.
    void Hook(const MappedImage& image, const LinkMap& map, const char* routine, uint8_t opcode,
              void (*callback)(uc_engine*, uint64_t, uint32_t, void*));
    // ECX and the pointer register, when the run may go whole.
    bool Whole(int pointerRegister, uint32_t& count, uint32_t& pointer);

    Emulator& emulator_;
    PortHooks& ports_;
    RangeGiven given_;
    uint64_t wholeRuns_ = 0;
};

}  // namespace orvane::image
