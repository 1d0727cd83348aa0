#include "sim/scsi/rival_initiator.h"

namespace orvane::sim {

void RivalInitiator::React(uint64_t t) {
    ScsiBus& bus = wiring_.bus;
    const uint8_t me = static_cast<uint8_t>(1u << config_.id);
    switch (stage_) {
    case Stage::Waiting: {
        const bool free = !(bus.Lines() & (line::kBsy | line::kSel | line::kRst));
        if (free && !wasFree_) freeSince_ = t;
        if (!free && wasFree_) busyAt_ = t;
        wasFree_ = free;
        if (t < config_.arbitrateAtNs) {
            wake = config_.arbitrateAtNs;
            return;
        }
        // Another device starting to arbitrate at this instant saw the same free bus.
        if (!free && busyAt_ != t) return;
        if (t < freeSince_ + kBusFreeDelayNs) {
            wake = freeSince_ + kBusFreeDelayNs;
            return;
        }
        bus.Drive(Slot::Rival, line::kBsy);
        bus.DriveData(Slot::Rival, true, me);
        wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::Arbitration, .id = config_.id,
                              .value = me});
        stage_ = Stage::Arbitrating;
        until_ = t + kArbitrationDelayNs;
        wake = until_;
        return;
    }
    case Stage::Arbitrating: {
        if (t < until_) {
            wake = until_;
            return;
        }
        const uint8_t higher = static_cast<uint8_t>(~((me << 1) - 1));
        if ((bus.Data() & higher) || (bus.LinesExcept(Slot::Rival) & line::kSel)) {
            bus.Drive(Slot::Rival, 0);
            bus.DriveData(Slot::Rival, false, 0);
            wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::ArbitrationLost, .id = config_.id});
            stage_ = Stage::Waiting;  // tries again at the next free bus
            return;
        }
        bus.Drive(Slot::Rival, line::kBsy | line::kSel);
        wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::ArbitrationWon, .id = config_.id});
        stage_ = Stage::Holding;
        until_ = t + config_.holdNs;
        wake = until_;
        return;
    }
    case Stage::Holding:
        if (t < until_) {
            wake = until_;
            return;
        }
        bus.Drive(Slot::Rival, 0);
        bus.DriveData(Slot::Rival, false, 0);
        wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::BusFree, .id = config_.id});
        stage_ = Stage::Done;
        return;
    case Stage::Done:
        return;
    }
}

void BusHolder::Hold(uint64_t until) {
    until_ = until;
    wiring_.bus.Drive(Slot::Holder, line::kBsy);
    wake = until;
    wiring_.Rescheduled(until);
}

void BusHolder::React(uint64_t t) {
    if (t >= until_) {
        wiring_.bus.Drive(Slot::Holder, 0);
    } else {
        wake = until_;
    }
}

}  // namespace orvane::sim
