#include "sim/adapter/adapter_link.h"

#include <fmt/format.h>

namespace orvane::sim {

namespace {
// What a strobe shows when there is no byte to show: every line high.
constexpr uint8_t kNoData = 0xFF;
}  // namespace


void AdapterLink::EndBlock() {
    if (!blockOpen_) return;
    blockOpen_ = false;
    wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::BlockEnd, .base = base_,
                           .length = blockLength_});
}

void AdapterLink::AddressStrobeFull(uint8_t dataLines) {
    EndBlock();
    address_ = dataLines;
    code_ = Decode(dataLines);
    register_ = dataLines & link_code::kRegisterMask;
    wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::Address, .base = base_,
                           .value = dataLines});
    if (code_ == Code::None)
        wiring_.Violate(CheckKind::UnknownAddressCode,
                        fmt::format("address byte 0x{:02x} latched, no code of the link", dataLines));
    switch (code_) {
    case Code::BlockWrite:
    case Code::BlockNibble:
    case Code::BlockSplit:
        blockOpen_ = true;
        blockLength_ = 0;
        wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::BlockStart,
                               .base = base_, .value = dataLines});
        break;
    case Code::ByteRegister:
        if (address_ == link_code::kBlockByte && controller_.DmaIn()) {
            code_ = Code::BlockByte;
            blockOpen_ = true;
            blockLength_ = 0;
            wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::BlockStart,
                                   .base = base_, .value = dataLines});
        }
        break;
    case Code::Epp:
        eppMode_ = true;
        break;
    default:
        break;
    }
}

void AdapterLink::LinkReset() {
    if (eppMode_ || code_ != Code::None)
        wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::LinkIdle, .base = base_});
    EndBlock();
    eppMode_ = false;
    code_ = Code::None;
    strobe_ = false;
}

void AdapterLink::WriteController(int r, uint8_t value) {
    wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::RegisterWrite,
                           .base = base_, .reg = static_cast<uint8_t>(r), .value = value,
                           .write = true});
    controller_.Write(r, value);
    // Each data-in DMA start empties and disarms the read FIFO.
    if (r == reg::kBusAndStatus && controller_.DmaIn()) {
        fifoArmed_ = false;
        fifoFull_ = false;
    }
}

uint8_t AdapterLink::ReadController(int r) {
    const uint8_t value = controller_.Read(r);
    wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::RegisterRead,
                           .base = base_, .reg = static_cast<uint8_t>(r), .value = value});
    return value;
}

void AdapterLink::DataStrobeFull(uint8_t dataLines, bool portDrivesData) {
    strobe_ = true;
    if (portDrivesData && (code_ == Code::ByteRegister || code_ == Code::BlockByte))
        wiring_.Violate(CheckKind::ByteReadWhileDriven,
                        "a byte-read strobe while the port drives the data lines: a bus fight");
    switch (code_) {
    case Code::WriteRegister:
        WriteController(register_, dataLines);
        break;
    case Code::NibbleRegister:
    case Code::SplitRegister:
    case Code::ByteRegister:
        output_ = ReadController(register_);
        break;
    case Code::BlockWrite:
        BlockWriteByte(dataLines);
        break;
    case Code::BlockNibble:
    case Code::BlockSplit:
    case Code::BlockByte:
        output_ = BlockReadStrobe();
        break;
    default:
        break;
    }
}

uint8_t AdapterLink::BlockReadStrobe() {
    uint8_t shown = kNoData;
    if (!fifoArmed_) {
        fifoArmed_ = true;
        wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::Priming, .base = base_});
    } else if (fifoFull_) {
        fifoFull_ = false;
        shown = fifo_;
        ++blockLength_;
    } else {
        wiring_.dataPhases.linkOutOfStep = true;
        wiring_.Violate(CheckKind::LinkUnderrun,
                        "a block-read strobe found the read FIFO empty: the link outran the target");
    }
    Fill();
    return shown;
}

void AdapterLink::BlockWriteByte(uint8_t value) {
    if (controller_.GiveByte(value)) {
        ++blockLength_;
    } else {
        wiring_.dataPhases.linkOutOfStep = true;
        wiring_.Violate(CheckKind::LinkOverrun,
                        fmt::format("block byte 0x{:02x} handed over while the controller wanted none",
                                    value));
    }
}

void AdapterLink::Fill() {
    if (fifoArmed_ && !fifoFull_ && controller_.OffersByte()) {
        fifo_ = controller_.TakeByte();
        fifoFull_ = true;
    }
}

void AdapterLink::React(uint64_t) { Fill(); }

void AdapterLink::EppAddress(uint8_t value) {
    EndBlock();
    eppRegister_ = value & link_code::kRegisterMask;
    wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::EppAddress, .base = base_,
                           .reg = eppRegister_, .write = true});
    if (eppRegister_ == epp_register::kBlock) {
        blockOpen_ = true;
        blockLength_ = 0;
        wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::BlockStart,
                               .base = base_, .value = link_code::kEpp});
    }
}

uint8_t AdapterLink::EppDataRead() {
    uint8_t value;
    if (eppRegister_ < epp_register::kBlock) {
        value = ReadController(eppRegister_);
    } else if (eppRegister_ == epp_register::kBlock) {
        value = BlockReadStrobe();
    } else {
        // Adapter status: bit 0 ready, bit 1 link busy (never, in this model).
        value = Ready() ? epp_register::kStatusReady : 0x00;
    }
    wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::EppData, .base = base_,
                           .reg = eppRegister_, .value = value});
    return value;
}

void AdapterLink::EppDataWrite(uint8_t value) {
    wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::EppData, .base = base_,
                           .reg = eppRegister_, .value = value, .write = true});
    if (eppRegister_ < epp_register::kBlock) {
        WriteController(eppRegister_, value);
    } else if (eppRegister_ == epp_register::kBlock) {
        BlockWriteByte(value);
    }
}

}  // namespace orvane::sim
