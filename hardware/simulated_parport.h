// The parallel-port device's calls answered by a port of the simulated
// machine, so that the translation of PpdevPortBus runs against everything
// the machine checks.
//
// Each call is the one register access it makes on the chip, at the
// machine's I/O cycle: a register call reads or writes its register, a
// control call writes the whole control register from the kernel's copy
// (the lines from the last WriteControl, the direction from the last
// SetDataReversed), an EPP read or write is the string access to the EPP
// address or data register. A read of the control lines reads the control
// register for the cycle's time but answers, as the kernel does, from the
// copy of what was written. The claim, the release and the choice of EPP
// cycles reach no register, as in the kernel. The kernel's
// own accesses around an EPP cycle (a status read after each byte to see
// whether it timed out, and on chips with an extended control register the
// mode switch around each call) are not made: the simulated port is no
// such chip, and the time-out then reads as the 0xFF a cycle nobody
// answers gives.
#pragma once

#include <cstdint>

#include "hardware/parport_device.h"
#include "platform/hosted/port_bus.h"

namespace orvane::hardware {

class SimulatedParport final : public ParportDevice {
public:
    // The machine's port at this base; EPP cycles only if it is an EPP port.
    SimulatedParport(hosted::PortBus& machine, uint16_t base, bool epp);

    void Claim() override;
    void Release() override;
    uint8_t ReadData() override;
    void WriteData(uint8_t value) override;
    uint8_t ReadStatus() override;
    uint8_t ReadControl() override;
    void WriteControl(uint8_t lines) override;
    void SetDataReversed(bool reversed) override;
    bool CanEpp() const override { return epp_; }
    void SetEppCycles(EppCycles cycles) override;
    size_t EppRead(uint8_t* buffer, size_t count) override;
    size_t EppWrite(const uint8_t* buffer, size_t count) override;

    // Whether the port is claimed now, and how often it was.
    bool Claimed() const { return claimed_; }
    uint32_t Claims() const { return claims_; }

private:
    // The kernel refuses every call but the claim on a port not claimed.
    void RequireClaim(const char* call) const;
    uint16_t EppRegister() const;

    hosted::PortBus& machine_;
    const uint16_t base_;
    const bool epp_;
    bool claimed_ = false;
    uint32_t claims_ = 0;
    // The control register as the kernel left it on the claim.
    uint8_t control_ = 0x0C;
    EppCycles cycles_ = EppCycles::Data;
    bool eppMode_ = false;
};

}  // namespace orvane::hardware
