#include "sim/discipline_checks.h"

#include <fmt/format.h>

namespace orvane::sim {

void DisciplineChecks::MaskChanged(bool nowMasked) {
    if (nowMasked) {
        masked_ = true;
        maskStart_ = wiring_.now;
        for (size_t n = 0; n < watchedCount_; ++n) {
            const size_t i = watched_[n];
            touched_[i] = false;
            savedData_[i] = ports_[i]->DataLatch();
            savedControl_[i] = ports_[i]->ControlLatch();
        }
        return;
    }
    masked_ = false;
    wiring_.checks.RecordMaskedStretch(wiring_.now - maskStart_);
    for (size_t n = 0; n < watchedCount_; ++n) {
        const size_t i = watched_[n];
        const ParallelPort* p = ports_[i];
        if (!touched_[i]) continue;
        const uint8_t wantControl = savedControl_[i] | lpt::kSelectIn;
        if (p->DataLatch() != savedData_[i] || p->ControlLatch() != wantControl)
            NotRestored(*p, savedData_[i], wantControl);
    }
}

void DisciplineChecks::Unmasked(uint16_t port, bool write) {
    wiring_.Violate(CheckKind::AccessUnmasked,
                    fmt::format("{} of port 0x{:x} with interrupts unmasked",
                                write ? "write" : "read", port));
}

void DisciplineChecks::Foreign(uint16_t port, bool write) {
    wiring_.Violate(CheckKind::ForeignPortAccess,
                    fmt::format("{} of port 0x{:x}, no parallel-port register",
                                write ? "write" : "read", port));
}

void DisciplineChecks::NotRestored(const ParallelPort& p, uint8_t wantData, uint8_t wantControl) {
    wiring_.Violate(CheckKind::PortNotRestored,
                    fmt::format("port 0x{:x} left with data 0x{:02x} control 0x{:02x}, "
                                "saved data 0x{:02x} control 0x{:02x}",
                                p.Base(), p.DataLatch(), p.ControlLatch(), wantData, wantControl));
}

}  // namespace orvane::sim
