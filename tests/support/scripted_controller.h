// A scripted port with a scripted controller behind it: register-level tests
// for code above the link.
//
// At each base it listens on, it follows the adapter's side of a register
// write and of a nibble register read: the address byte is latched on the
// nAutoFd pulse, a write takes the data lines on the nStrobe pulse, and a
// read takes the register's next scripted value on the nStrobe pulse and
// shows it on the status lines, half by half, while nStrobe stays asserted.
// Strobes while nSelectIn is asserted are ignored, as by the adapter. Every
// other read (the ready line, the saved port state) comes from the port
// script of ScriptedPort.
//
// Register values: a queue per register, then the register's default
// (0x00 unless set). Register accesses are logged in order.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <utility>
#include <ostream>
#include <vector>

#include "tests/support/scripted_port.h"

namespace orvane::test {

struct RegisterAccess {
    uint16_t base;
    bool write;
    uint8_t reg;
    uint8_t value;  // written, or presented for a read

    friend bool operator==(const RegisterAccess&, const RegisterAccess&) = default;
};

void PrintTo(const RegisterAccess& access, std::ostream* out);

inline RegisterAccess RegWrite(uint16_t base, uint8_t reg, uint8_t value) {
    return {base, true, reg, value};
}
inline RegisterAccess RegRead(uint16_t base, uint8_t reg, uint8_t value) {
    return {base, false, reg, value};
}

// One step of what the code above the link did, in order: a register
// access or a stall. Sequences of these pin exact register and stall orders.
struct ControllerStep {
    enum class Kind : uint8_t { Write, Read, Stall };
    Kind kind;
    uint8_t reg = 0;     // Write, Read
    uint32_t value = 0;  // written, presented for a read, or microseconds

    friend bool operator==(const ControllerStep&, const ControllerStep&) = default;
};

void PrintTo(const ControllerStep& step, std::ostream* out);

inline ControllerStep RegW(uint8_t reg, uint8_t value) {
    return {ControllerStep::Kind::Write, reg, value};
}
inline ControllerStep RegR(uint8_t reg, uint8_t value) {
    return {ControllerStep::Kind::Read, reg, value};
}
inline ControllerStep StallUs(uint32_t microseconds) {
    return {ControllerStep::Kind::Stall, 0, microseconds};
}

class ScriptedController : public ScriptedPort {
public:
    explicit ScriptedController(std::initializer_list<uint16_t> bases);

    class Registers {
    public:
        void Queue(uint8_t reg, std::initializer_list<uint8_t> values);
        void QueueRepeated(uint8_t reg, uint8_t value, size_t times);
        void SetDefault(uint8_t reg, uint8_t value);

    private:
        friend class ScriptedController;
        uint8_t Next(uint8_t reg);
        std::array<std::deque<uint8_t>, 8> queues_;
        std::array<uint8_t, 8> defaults_{};
    };
    Registers& At(uint16_t base);

    const std::vector<RegisterAccess>& RegisterLog() const { return registerLog_; }
    // The values written to one register at one base, in order.
    std::vector<uint8_t> WrittenTo(uint16_t base, uint8_t reg) const;
    size_t ReadsOf(uint16_t base, uint8_t reg) const;
    // Register accesses at every base and stalls, in order.
    const std::vector<ControllerStep>& Sequence() const { return sequence_; }

    void Stall(uint32_t microseconds) override;

protected:
    uint8_t Answer(uint16_t port) override;
    void Observe(uint16_t port, uint8_t value) override;

private:
    struct Adapter {
        Registers registers;
        uint8_t dataLines = 0;
        uint8_t control = 0x0C;  // as a BIOS leaves a printer port
        uint8_t address = 0;
        bool presenting = false;  // a read value is on the status lines
        uint8_t presented = 0;
    };
    Adapter* Listening(uint16_t port, uint16_t offset);

    // A few bases at most: a linear search beats a tree on every access.
    std::vector<std::pair<uint16_t, Adapter>> adapters_;
    std::vector<RegisterAccess> registerLog_;
    std::vector<ControllerStep> sequence_;
};

}  // namespace orvane::test
