// The CPU emulator the shipped image runs in (Unicorn 2, 32-bit x86), owned
// here: one engine, its registers and its memory, with errors as exceptions
// for the runner's own set-up and plain codes where emulated code runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

namespace orvane::image {

inline constexpr uint32_t kPageSize = 0x1000;

inline uint32_t PagesFor(uint32_t bytes) {
    return static_cast<uint32_t>((uint64_t{bytes} + kPageSize - 1) / kPageSize);
}

class Emulator {
public:
    Emulator();
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    uc_engine* Engine() { return uc_; }

    // Throw std::runtime_error naming the address when the engine refuses.
    void Map(uint32_t address, uint32_t size, uint32_t protection);
    // Maps pages over memory this object holds (zero-filled), for an area
    // the runner reads and writes itself at every call and service (the
    // stack): its own accesses there are then plain memory accesses, not
    // calls into the engine. Never code: a write here throws away no
    // translation. One such area at most; never unmapped.
    void MapHeld(uint32_t address, uint32_t size, uint32_t protection);
    void Unmap(uint32_t address, uint32_t size);
    void Protect(uint32_t address, uint32_t size, uint32_t protection);
    void Write(uint32_t address, std::span<const uint8_t> bytes);
    void Read(uint32_t address, std::span<uint8_t> bytes);
    // False when any byte is unmapped.
    bool TryRead(uint32_t address, std::span<uint8_t> bytes);
    bool TryWrite(uint32_t address, std::span<const uint8_t> bytes);
    uint32_t ReadU32(uint32_t address);
    void WriteU32(uint32_t address, uint32_t value);

    uint32_t Register(int reg);
    void SetRegister(int reg, uint32_t value);

private:
    // Into the image's memory and out of it: the held area by a plain copy,
    // the rest through the engine.
    uc_err CopyIn(uint32_t address, std::span<const uint8_t> bytes);
    uc_err CopyOut(uint32_t address, std::span<uint8_t> bytes);
    // The held area's bytes for [address, address + size), if it holds them all.
    uint8_t* Held(uint32_t address, size_t size) {
        return address - heldStart_ < heldBytes_.size() && size <= heldBytes_.size() - (address - heldStart_)
                   ? heldBytes_.data() + (address - heldStart_)
                   : nullptr;
    }

    uc_engine* uc_ = nullptr;
    uint32_t heldStart_ = 0;
    std::vector<uint8_t> heldBytes_;
};

}  // namespace orvane::image
