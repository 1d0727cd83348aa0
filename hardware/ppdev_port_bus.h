// The hosted platform's port bus on a parallel port reached through Linux's
// parallel-port device: the driver's accesses to the port's registers at
// its base become the device's calls, and everything else (every other
// port, the pauses, the stalls, the clock) goes on to the PC behind it.
//
// The device cannot make every access as the driver writes it, so the
// translation is this:
// - A control write is one call that sets the four strobe lines. One that
//   turns the data lines' direction takes a call for that instead, or as
//   well when the strobe lines move too; then the data lines are released
//   before the strobes move and driven only after they have: the port never
//   drives the lines while the adapter may.
// - A control read asks the device for the four lines and adds the
//   direction this bus set (the device keeps it to itself) and bits 6 and
//   7 as 1, as on the common chips. The kernel answers the lines from its
//   copy of what was written, never from the port: a link mode that reads
//   the adapter on the control lines (split) cannot run through it.
// - Status writes go nowhere: the only writable bit is the EPP time-out
//   flag, which the kernel clears itself after each EPP cycle.
// - EPP address and data registers become read and write in EPP mode, a
//   string access one call; a cycle that timed out reads 0xFF, as a cycle
//   nobody answers does. On a port without EPP they are no registers of
//   the port, and the PC behind answers them.
// A call the port refuses is kept as the fault; from then on the port reads
// 0xFF and writes go nowhere, as if it had gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hardware/parport_device.h"
#include "hardware/port_in_front.h"
#include "sim/machine/observer.h"

namespace orvane::hardware {

class PpdevPortBus final : public PortInFront {
public:
    // Claims the port; `rest` answers everything not at the port's base.
    // `trace` (may be nullptr) is shown every access at the port, timed by
    // rest's clock. Throws PortError when the claim is refused.
    PpdevPortBus(ParportDevice& device, uint16_t base, hosted::PortBus& rest,
                 sim::Observer* trace = nullptr);
    // Releases the port.
    ~PpdevPortBus();
    PpdevPortBus(const PpdevPortBus&) = delete;
    PpdevPortBus& operator=(const PpdevPortBus&) = delete;

    uint8_t InByte(uint16_t port) override;
    void OutByte(uint16_t port, uint8_t value) override;
    void InBytes(uint16_t port, uint8_t* buffer, uint32_t count) override;
    void OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count) override;

    struct Counts {
        uint64_t accesses = 0;     // the driver's accesses at the port (a string access: one per byte)
        uint64_t calls = 0;        // the device's calls they took
        uint64_t splitWrites = 0;  // control writes that took two calls
    };
    const Counts& Tally() const { return counts_; }
    // Whether an access to this port goes to the device (the port's data,
    // status and control, and its EPP registers where the device can run
    // EPP cycles) rather than on to the PC behind it.
    bool Maps(uint16_t port) const;
    // nullptr stops the showing.
    void SetTrace(sim::Observer* trace) { trace_ = trace; }
    // The first call the port refused, if one was.
    const std::optional<std::string>& Fault() const { return fault_; }

private:
    enum class Register : uint8_t { Data, Status, Control, EppAddress, EppData, Elsewhere };
    Register Decode(uint16_t port) const;
    uint8_t Read(Register reg);
    void Write(Register reg, uint8_t value);
    void WriteControl(uint8_t value);
    void SelectCycles(EppCycles cycles);
    // Runs one device call, counting it; false once the port has failed.
    template <typename Operation>
    bool Call(Operation&& operation);
    void Show(uint16_t port, uint8_t value, bool write);
    void ShowString(uint16_t port, const uint8_t* bytes, uint32_t count, bool write, uint64_t start);

    ParportDevice& device_;
    const uint16_t base_;
    sim::Observer* trace_;
    const bool epp_;
    uint8_t lines_ = 0x0C;  // as the kernel leaves them on the claim
    bool reversed_ = false;
    std::optional<EppCycles> cycles_;
    Counts counts_;
    std::optional<std::string> fault_;
};

}  // namespace orvane::hardware
