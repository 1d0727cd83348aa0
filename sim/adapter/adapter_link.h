// The adapter's side of the parallel-port link: the address latch, the
// transfer codes, EPP mode with its registers, the ready line and the
// one-byte read FIFO between the controller's DMA port and the link.
//
// It sees the port as wires: the data lines, and the edges of nStrobe,
// nAutoFd and nInit while it is listening (nSelectIn released).
#pragma once

#include <array>
#include <cstdint>

#include "sim/adapter/controller.h"
#include "sim/machine/wiring.h"

namespace orvane::sim {

// The address bytes the adapter decodes, in the link's own terms.
namespace link_code {
inline constexpr uint8_t kBlockWrite = 0x00;
inline constexpr uint8_t kBlockNibble = 0x08;
inline constexpr uint8_t kBlockSplit = 0x48;
inline constexpr uint8_t kEpp = 0x20;
// Register codes: the low bits name the controller register.
inline constexpr uint8_t kWriteRegister = 0x10;
inline constexpr uint8_t kNibbleRegister = 0x18;
inline constexpr uint8_t kSplitRegister = 0x58;
inline constexpr uint8_t kByteRegister = 0x88;
inline constexpr uint8_t kRegisterCodeMask = 0xF8;
inline constexpr uint8_t kRegisterMask = 0x07;
// Register 0 under the byte-read code while a data-in block runs: the block byte read.
inline constexpr uint8_t kBlockByte = kByteRegister | 0;
}  // namespace link_code

// The EPP registers past the controller's six.
namespace epp_register {
inline constexpr uint8_t kBlock = 6;   // block data
inline constexpr uint8_t kStatus = 7;  // adapter status
inline constexpr uint8_t kStatusReady = 0x01;
}  // namespace epp_register

// The status lines nError (bit 3) to Busy (bit 7) as the adapter drives them, 1 = high.
namespace status_line {
inline constexpr uint8_t kError = 0x08;
inline constexpr uint8_t kAck = 0x40;   // high: ready
inline constexpr uint8_t kBusy = 0x80;
// Idle: nError, Select, PaperOut and Busy high, nAck low.
inline constexpr uint8_t kIdle = 0xB8;
}  // namespace status_line

// During a nibble read data line 6 high asks for the high half.
inline constexpr uint8_t kHighNibbleLine = 0x40;

class AdapterLink final : public Agent {
public:
    // What the latched address byte asks for.
    enum class Code : uint8_t {
        None,
        WriteRegister,
        NibbleRegister,
        SplitRegister,
        ByteRegister,
        BlockWrite,
        BlockNibble,
        BlockSplit,
        BlockByte,
        Epp,
    };
    AdapterLink(Wiring& wiring, Controller& controller, uint16_t base)
        : wiring_(wiring), controller_(controller), base_(base) {}

    // Edges seen on the control lines while listening.
    [[gnu::always_inline]] void AddressStrobe(uint8_t dataLines) {
        if (!QuickAddressStrobe(dataLines)) AddressStrobeFull(dataLines);
    }
    // portDrivesData: the port's direction bit is clear, so a byte read
    // under this strobe would fight the port on the data lines.
    [[gnu::always_inline]] void DataStrobe(uint8_t dataLines, bool portDrivesData) {
        if (!QuickDataStrobe(portDrivesData)) DataStrobeFull(dataLines, portDrivesData);
    }
    // A register address, and a register read under it, are nearly every
    // strobe the driver makes; with no block to end and nobody to tell they
    // need no call. These take such a strobe and return true, or return
    // false having changed nothing, for the full way to take it.
    [[gnu::always_inline]] bool QuickAddressStrobe(uint8_t dataLines) {
        const Code code = Decode(dataLines);
        if (code == Code::None || code > Code::SplitRegister || blockOpen_ || wiring_.observer)
            return false;
        address_ = dataLines;
        code_ = code;
        register_ = dataLines & link_code::kRegisterMask;
        return true;
    }
    [[gnu::always_inline]] bool QuickDataStrobe(bool portDrivesData) {
        if (code_ < Code::NibbleRegister || code_ > Code::ByteRegister || wiring_.observer ||
            (code_ == Code::ByteRegister && portDrivesData))
            return false;
        strobe_ = true;
        output_ = controller_.Read(register_);
        return true;
    }
    void StrobeReleased() { strobe_ = false; }
    // nInit asserted: EPP mode ends, the link is idle.
    void LinkReset();

    // Levels of the status lines nError (bit 3) to Busy (bit 7), 1 = high.
    uint8_t StatusLines(uint8_t dataLines) const {
        if (strobe_) {
            switch (code_) {
            case Code::NibbleRegister:
            case Code::BlockNibble: {
                const uint8_t half = (dataLines & kHighNibbleLine) ? (output_ >> 4) : (output_ & 0x0F);
                return static_cast<uint8_t>(status_line::kError | (half << 4));
            }
            case Code::SplitRegister:
            case Code::BlockSplit:
                // Bits 0-4 of the byte on nError..Busy as the port reads them;
                // the port inverts Busy, so the line carries bit 4 inverted.
                return static_cast<uint8_t>(((output_ & 0x0F) << 3) |
                                            ((output_ & 0x10) ? 0 : status_line::kBusy));
            default:
                break;
            }
        }
        return static_cast<uint8_t>(status_line::kIdle | (Ready() ? status_line::kAck : 0));
    }
    // Control bits 1-3 pulled by the adapter during a split read, as read.
    bool PullsControl() const {
        return strobe_ && (code_ == Code::SplitRegister || code_ == Code::BlockSplit);
    }
    uint8_t ControlPull() const { return static_cast<uint8_t>((output_ >> 5) << 1); }
    // The adapter drives the data lines during a byte read.
    bool DrivesData() const {
        return strobe_ && (code_ == Code::ByteRegister || code_ == Code::BlockByte);
    }
    uint8_t DataOut() const { return output_; }

    bool Ready() const {
        if (controller_.DmaIn()) return fifoFull_ || (!fifoArmed_ && controller_.OffersByte());
        if (controller_.DmaRunning()) return controller_.WantsByte() && controller_.TargetRequesting();
        // The target has left the data phase (the phase mismatch stopped the
        // DMA), but the last byte it gave is still in the FIFO and can be taken.
        return fifoFull_;
    }

    // EPP cycles; answered only in EPP mode (the port times them out otherwise).
    bool EppMode() const { return eppMode_; }
    void EppAddress(uint8_t value);
    uint8_t EppAddressRead() const { return eppRegister_; }
    uint8_t EppDataRead();
    void EppDataWrite(uint8_t value);

    // The FIFO takes a byte the controller offers while armed and empty.
    void React(uint64_t t) override;

    // Runs of block bytes moved at once (sim/block_run.h). An EPP block
    // read with a byte in the FIFO: each EPP data read shows it and takes
    // the controller's next.
    bool EppBlockReadFull() const {
        return eppMode_ && eppRegister_ == epp_register::kBlock && fifoArmed_ && fifoFull_;
    }
    uint8_t FifoByte() const { return fifo_; }
    // An EPP block write: each EPP data write hands its byte to the controller.
    bool EppBlockWriting() const { return eppMode_ && eppRegister_ == epp_register::kBlock; }
    // n block bytes crossed the link; reading, the FIFO now holds next.
    void ReadRun(uint32_t n, uint8_t next) {
        blockLength_ += n;
        fifo_ = next;
    }
    void WriteRun(uint32_t n) { blockLength_ += n; }

private:
    static Code Decode(uint8_t address) { return kCodes[address]; }
    static constexpr Code DecodeOne(uint8_t address) {
        switch (address) {
        case link_code::kBlockWrite: return Code::BlockWrite;
        case link_code::kBlockNibble: return Code::BlockNibble;
        case link_code::kBlockSplit: return Code::BlockSplit;
        case link_code::kEpp: return Code::Epp;
        default: break;
        }
        switch (address & link_code::kRegisterCodeMask) {
        case link_code::kWriteRegister: return Code::WriteRegister;
        case link_code::kNibbleRegister: return Code::NibbleRegister;
        case link_code::kSplitRegister: return Code::SplitRegister;
        case link_code::kByteRegister: return Code::ByteRegister;
        default: return Code::None;
        }
    }
    // Every address byte decoded once, at compile time.
    static const std::array<Code, 256> kCodes;
    void AddressStrobeFull(uint8_t dataLines);
    void DataStrobeFull(uint8_t dataLines, bool portDrivesData);
    void WriteController(int r, uint8_t value);
    uint8_t ReadController(int r);
    uint8_t BlockReadStrobe();
    void BlockWriteByte(uint8_t value);
    void Fill();
    void EndBlock();

    Wiring& wiring_;
    Controller& controller_;
    uint16_t base_;
    Code code_ = Code::None;
    uint8_t address_ = 0;
    uint8_t register_ = 0;
    bool strobe_ = false;
    uint8_t output_ = 0xFF;
    bool eppMode_ = false;
    uint8_t eppRegister_ = 0;
    bool fifoArmed_ = false;
    bool fifoFull_ = false;
    uint8_t fifo_ = 0;
    bool blockOpen_ = false;
    uint32_t blockLength_ = 0;
};

inline constexpr std::array<AdapterLink::Code, 256> AdapterLink::kCodes = [] {
    std::array<Code, 256> codes{};
    for (int a = 0; a < 256; ++a) codes[a] = DecodeOne(static_cast<uint8_t>(a));
    return codes;
}();

}  // namespace orvane::sim
