// A port bus for unit tests: it answers reads from a script and records
// every access in order.
//
// Each port has a queue of values read in turn and, once the queue is empty,
// a default pattern answered round and round (a single value, or for example
// the two status reads of one nibble register read). A port with neither
// floats: it reads 0xFF, as an undecoded ISA port does.
//
// Every access, settling pause, countdown loop, stall and interrupt mask
// change is logged with the interrupt mask as it stood. Runs of millions of
// accesses can switch the log off; the totals keep counting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <unordered_map>
#include <ostream>
#include <vector>

#include "platform/hosted/port_bus.h"

namespace orvane::test {

enum class Op : uint8_t {
    In,         // PortInByte: port, value read
    Out,        // PortOutByte: port, value written
    InWord,     // PortInWord: port, the 16-bit value read
    InString,   // PortInBytes: port, count
    OutString,  // PortOutBytes: port, count (the bytes: StringBytesWritten)
    Pause,      // SettlingPause
    Countdown,  // CountdownLoop: turns
    Stall,      // ScsiPortStallExecution: microseconds
    Mask,       // DisableInterrupts
    Unmask,     // EnableInterrupts
    Violation,  // masked while masked, or unmasked while unmasked
};

struct Access {
    Op op;
    uint16_t port = 0;
    uint32_t value = 0;
    bool masked = false;  // the interrupt mask at the access; not compared

    friend bool operator==(const Access& a, const Access& b) {
        return a.op == b.op && a.port == b.port && a.value == b.value;
    }
};

void PrintTo(const Access& access, std::ostream* out);

// Builders for expected sequences.
inline Access In(uint16_t port, uint8_t value) { return {Op::In, port, value}; }
inline Access Out(uint16_t port, uint8_t value) { return {Op::Out, port, value}; }
inline Access InWord(uint16_t port, uint16_t value) { return {Op::InWord, port, value}; }
inline Access Pause() { return {Op::Pause}; }
inline Access Countdown(uint32_t turns) { return {Op::Countdown, 0, turns}; }
inline Access Stall(uint32_t microseconds) { return {Op::Stall, 0, microseconds}; }
inline Access Mask() { return {Op::Mask}; }
inline Access Unmask() { return {Op::Unmask}; }

// The status-port value a nibble read shows for one half of a byte.
uint8_t NibbleStatusHalf(uint8_t value, bool high);
// The two status-port values a nibble read shows for a byte: low half, then high half.
std::vector<uint8_t> NibbleStatus(uint8_t value);

class ScriptedPort : public hosted::PortBus {
public:
    // Attaches itself as the processor's port bus for its lifetime.
    ScriptedPort();
    virtual ~ScriptedPort();
    ScriptedPort(const ScriptedPort&) = delete;
    ScriptedPort& operator=(const ScriptedPort&) = delete;

    // ---- the script
    void Queue(uint16_t port, std::initializer_list<uint8_t> values);
    void Queue(uint16_t port, const std::vector<uint8_t>& values);
    void QueueRepeated(uint16_t port, const std::vector<uint8_t>& pattern, size_t times);
    void SetDefault(uint16_t port, std::vector<uint8_t> pattern);

    // ---- the record
    void SetRecording(bool on) { recording_ = on; }
    bool recording() const { return recording_; }
    void ClearLog();
    const std::vector<Access>& Log() const { return log_; }
    std::vector<Access> Only(Op op) const;
    std::vector<Access> PortAccesses(uint16_t port) const;
    std::vector<uint8_t> Written(uint16_t port) const;
    size_t ReadCount(uint16_t port) const;
    const std::vector<uint8_t>& StringBytesWritten() const { return stringBytes_; }
    // True when every port access in the log happened with interrupts masked.
    bool EveryPortAccessMasked() const;

    struct Totals {
        uint64_t portReads = 0;   // byte reads, words count as one
        uint64_t portWrites = 0;
        uint64_t pauses = 0;
        uint64_t countdownTurns = 0;
        uint64_t stalls = 0;
        uint64_t stallMicroseconds = 0;
        uint64_t maskChanges = 0;
        uint64_t violations = 0;
    };
    const Totals& totals() const { return totals_; }

    // ---- PortBus
    uint8_t InByte(uint16_t port) override;
    void OutByte(uint16_t port, uint8_t value) override;
    uint16_t InWord(uint16_t port) override;
    void InBytes(uint16_t port, uint8_t* buffer, uint32_t count) override;
    void OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count) override;
    void SettlingPause() override;
    void CountdownLoop(uint32_t turns) override;
    void Stall(uint32_t microseconds) override;
    void InterruptMaskChanged(bool masked) override;
    void InterruptMaskViolated(hosted::MaskViolation violation) override;

protected:
    // The value a read of the port gets; a derived fixture may answer for a device.
    virtual uint8_t Answer(uint16_t port);
    // Told of every byte written, before it is logged.
    virtual void Observe(uint16_t port, uint8_t value) { (void)port, (void)value; }
    // The scripted value, for a derived fixture that answers only some reads.
    uint8_t Scripted(uint16_t port);

private:
    struct PortScript {
        std::deque<uint8_t> queue;
        std::vector<uint8_t> pattern;
        size_t next = 0;
    };
    void Record(Op op, uint16_t port, uint32_t value);

    std::unordered_map<uint16_t, PortScript> scripts_;
    std::vector<Access> log_;
    std::vector<uint8_t> stringBytes_;
    Totals totals_;
    bool recording_ = true;
};

}  // namespace orvane::test
