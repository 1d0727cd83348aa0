// The calls a user-space program makes on Linux's parallel-port device
// (/dev/parportN): claim and release, the three registers, the data lines'
// direction, and EPP cycles through read and write in EPP mode.
//
// PpdevPortBus speaks to the port only through this, so the same
// translation runs on a real port (PpdevDevice) and on the simulated
// machine's port (SimulatedParport). Each call is one system call on a real
// port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane::hardware {

// A call the port refused, with the system's reason.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What read and write move: EPP data cycles, or EPP address cycles.
enum class EppCycles : uint8_t { Data, Address };

class ParportDevice {
public:
    virtual ~ParportDevice() = default;

    // Exclusive use of the port while claimed; the kernel leaves the
    // control lines at 0x0C and the data lines driven when it hands it over.
    virtual void Claim() = 0;
    virtual void Release() = 0;

    virtual uint8_t ReadData() = 0;
    virtual void WriteData(uint8_t value) = 0;
    virtual uint8_t ReadStatus() = 0;
    // nStrobe, nAutoFd, nInit and nSelectIn (control bits 0-3) only: the
    // kernel keeps the direction and the interrupt enable to itself.
    virtual uint8_t ReadControl() = 0;
    virtual void WriteControl(uint8_t lines) = 0;
    // Control bit 5: true lets the data lines be driven from outside.
    virtual void SetDataReversed(bool reversed) = 0;

    // Whether the port's chip runs EPP cycles itself.
    virtual bool CanEpp() const = 0;
    virtual void SetEppCycles(EppCycles cycles) = 0;
    // EPP cycles of the kind set, one per byte; the count of bytes a device
    // answered (fewer when one timed out).
    virtual size_t EppRead(uint8_t* buffer, size_t count) = 0;
    virtual size_t EppWrite(const uint8_t* buffer, size_t count) = 0;
};

// The bits of the control register each call reaches.
inline constexpr uint8_t kControlLines = 0x0F;
inline constexpr uint8_t kControlReversed = 0x20;

}  // namespace orvane::hardware
