// The instruction that made a bad access, found after the fact.
//
// The emulator reports a bad access with the processor's instruction pointer
// still at the start of the block of instructions it translated together, not
// at the instruction that made it; its general registers, though, are as they
// were just before that instruction. So the block is walked one instruction
// at a time in a scratch engine of its own: each instruction, from the
// block's start, is run once with those registers, and the first whose access
// covers the bad one is the instruction that made it. The walk touches
// nothing of the image's engine but reading its code and registers.
#pragma once

#include <cstdint>
#include <optional>

#include "image/emulator.h"

namespace orvane::image {

struct BadAccess {
    uint32_t address = 0;
    uint32_t size = 0;
    bool write = false;
};

// The address of the instruction in the block starting at `blockStart` that
// made `access`, or nullopt when none of the block's first instructions did.
std::optional<uint32_t> FaultingInstruction(Emulator& image, uint32_t blockStart, const BadAccess& access);

}  // namespace orvane::image
