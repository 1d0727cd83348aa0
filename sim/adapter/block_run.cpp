#include "sim/adapter/block_run.h"

#include <algorithm>
#include <span>

namespace orvane::sim {

TargetEngine* BlockRun::Connected() const {
    TargetEngine* connected = nullptr;
    for (const auto& target : targets_) {
        if (!target || target->AtRest()) continue;
        if (connected) return nullptr;
        connected = target.get();
    }
    return connected;
}

uint32_t BlockRun::AccessesBeforeNextWake(uint32_t count, uint64_t period) const {
    // Each access settles what is due by its own end.
    const uint64_t wake = wiring_.NextWake();
    // Accesses that take no time are left to the per-byte path.
    if (wake <= wiring_.now || period == 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(count, (wake - wiring_.now - 1) / period));
}

void BlockRun::Show(const TargetEngine& target, uint16_t port, bool write, uint64_t ackAt,
                    uint64_t at, uint8_t acknowledged, uint8_t moved) const {
    const scsi::BusPhase phase = write ? scsi::BusPhase::DataOut : scsi::BusPhase::DataIn;
    wiring_.Emit(BusEvent{.time = ackAt, .kind = BusEventKind::Byte, .id = target.Id(),
                          .phase = phase, .value = acknowledged, .dma = wiring_.dmaHandshake});
    wiring_.Emit(LinkEvent{.time = at, .kind = LinkEventKind::EppData, .base = port_.Base(),
                           .reg = epp_register::kBlock, .value = moved, .write = write});
    wiring_.observer->OnPortAccess(PortAccess{.time = at, .port = port, .value = moved, .write = write});
}

uint32_t BlockRun::Read(uint16_t port, uint8_t* buffer, uint32_t count, uint64_t period) {
    // The last access took the FIFO's byte, refilled it from the controller
    // and acknowledged that byte on the bus; the target has yet to see it.
    if (!wiring_.Unsettled() || !link_.EppBlockReadFull() || !controller_.AcknowledgingIn() ||
        !port_.EppCyclesReachAdapter(true) || wiring_.bus.Data() != link_.FifoByte())
        return 0;
    TargetEngine* target = Connected();
    if (!target) return 0;
    const uint64_t ackAt = wiring_.EventTime();
    const uint64_t nextAck = wiring_.now + period;
    const uint32_t n = target->PlainHandshakes(true, ackAt, nextAck, period,
                                               AccessesBeforeNextWake(count, period));
    if (n == 0) return 0;
    // The bytes acknowledged are the ones the link shows, a handshake late.
    const std::span<const uint8_t> bytes = target->SendRun(ackAt, nextAck, period, n);
    if (wiring_.observer)
        for (uint32_t i = 0; i < n; ++i)
            Show(*target, port, false, i == 0 ? ackAt : nextAck + (i - 1) * period,
                 nextAck + i * period, bytes[i], bytes[i]);
    std::copy_n(bytes.begin(), n, buffer);
    controller_.LatchedRun(bytes[n]);
    link_.ReadRun(n, bytes[n]);
    wiring_.NoteRun(port, bytes.first(n), false, period);
    moved_ += n;
    return n;
}

uint32_t BlockRun::Write(uint16_t port, const uint8_t* buffer, uint32_t count, uint64_t period) {
    // The last access handed its byte to the controller, which put it on the
    // data lines and acknowledged it; the target has yet to see it.
    if (!wiring_.Unsettled() || !link_.EppBlockWriting() || !controller_.AcknowledgingOut() ||
        !port_.EppCyclesReachAdapter(false))
        return 0;
    TargetEngine* target = Connected();
    if (!target) return 0;
    const uint64_t ackAt = wiring_.EventTime();
    const uint64_t nextAck = wiring_.now + period;
    const uint32_t n = target->PlainHandshakes(false, ackAt, nextAck, period,
                                               AccessesBeforeNextWake(count, period));
    if (n == 0) return 0;
    // The target takes the byte on the lines and each given but the last,
    // which is on the lines when the run ends.
    const std::span<const uint8_t> given(buffer, n);
    const uint8_t onTheLines = wiring_.bus.Data();
    target->ReceiveRun(onTheLines, given.first(n - 1), ackAt, nextAck, period);
    if (wiring_.observer)
        for (uint32_t i = 0; i < n; ++i)
            Show(*target, port, true, i == 0 ? ackAt : nextAck + (i - 1) * period,
                 nextAck + i * period, i == 0 ? onTheLines : given[i - 1], given[i]);
    controller_.GivenRun(given[n - 1]);
    link_.WriteRun(n);
    wiring_.NoteRun(port, given, true, period);
    moved_ += n;
    return n;
}

}  // namespace orvane::sim
