#include "image/emulator.h"

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "scsi/byte_order.h"

#if defined(__SANITIZE_ADDRESS__)
// Unicorn 2.1 keeps 32 bytes for good once an engine has mapped a device
// page, however often such pages are unmapped and the engine closed (a
// program that maps one and closes the engine shows it); the slack guards
// map such pages, so every sanitized run would end in that report. The
// library is built without frame pointers, so the sanitizer's stack of the
// allocation ends at the library's own frame: what the library allocated
// and kept is let pass, by the library's name.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }
#endif

namespace orvane::image {
namespace {

void Check(uc_err error, const char* what, uint32_t address) {
    if (error != UC_ERR_OK) {
        throw std::runtime_error(
            fmt::format("emulator: {} at {:#010x}: {}", what, address, uc_strerror(error)));
    }
}

}  // namespace

Emulator::Emulator() {
    // If the open fails the constructor throws, and the destructor, which closes the engine, does
    // not run.
    Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "open", 0);
}

Emulator::~Emulator() { uc_close(uc_); }

// Unicorn takes only addresses and sizes that are multiples of 4 KiB; anything else ends in the
// exception.
void Emulator::Map(uint32_t address, uint32_t size, uint32_t protection) {
    Check(uc_mem_map(uc_, address, size, protection), "map", address);
}

void Emulator::MapHeld(uint32_t address, uint32_t size, uint32_t protection) {
    if (!heldBytes_.empty()) throw std::logic_error("the emulator holds one area at most");
    heldBytes_.assign(size, 0);
    heldStart_ = address;
    Check(uc_mem_map_ptr(uc_, address, size, protection, heldBytes_.data()), "map", address);
}

void Emulator::Unmap(uint32_t address, uint32_t size) {
    Check(uc_mem_unmap(uc_, address, size), "unmap", address);
}

void Emulator::Protect(uint32_t address, uint32_t size, uint32_t protection) {
    Check(uc_mem_protect(uc_, address, size, protection), "protect", address);
}

uc_err Emulator::CopyIn(uint32_t address, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return UC_ERR_OK;
    if (uint8_t* held = Held(address, bytes.size())) {
        std::memcpy(held, bytes.data(), bytes.size());
        return UC_ERR_OK;
    }
    return uc_mem_write(uc_, address, bytes.data(), bytes.size());
}

uc_err Emulator::CopyOut(uint32_t address, std::span<uint8_t> bytes) {
    if (bytes.empty()) return UC_ERR_OK;
    if (const uint8_t* held = Held(address, bytes.size())) {
        std::memcpy(bytes.data(), held, bytes.size());
        return UC_ERR_OK;
    }
    return uc_mem_read(uc_, address, bytes.data(), bytes.size());
}

void Emulator::Write(uint32_t address, std::span<const uint8_t> bytes) {
    Check(CopyIn(address, bytes), "write", address);
}

void Emulator::Read(uint32_t address, std::span<uint8_t> bytes) { Check(CopyOut(address, bytes), "read", address); }

bool Emulator::TryRead(uint32_t address, std::span<uint8_t> bytes) { return CopyOut(address, bytes) == UC_ERR_OK; }

bool Emulator::TryWrite(uint32_t address, std::span<const uint8_t> bytes) {
    return CopyIn(address, bytes) == UC_ERR_OK;
}

uint32_t Emulator::ReadU32(uint32_t address) {
    uint8_t bytes[4];
    Read(address, bytes);
    return scsi::ReadLe32(bytes);
}

void Emulator::WriteU32(uint32_t address, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    Write(address, bytes);
}

uint32_t Emulator::Register(int reg) {
    uint32_t value = 0;
    uc_reg_read(uc_, reg, &value);
    return value;
}

void Emulator::SetRegister(int reg, uint32_t value) { uc_reg_write(uc_, reg, &value); }

}  // namespace orvane::image
