#include "sim/machine/discipline_checks.h"

#include <fmt/format.h>

namespace orvane::sim {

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

void DisciplineChecks::ReportNotRestored() {
    for (size_t n = 0; n < watchedCount_; ++n) {
        const size_t i = watched_[n];
        if (!Restored(i))
            NotRestored(*ports_[i], savedData_[i], static_cast<uint8_t>(savedControl_[i] | lpt::kSelectIn));
    }
}

void DisciplineChecks::NotRestored(const ParallelPort& p, uint8_t wantData, uint8_t wantControl) {
    wiring_.Violate(CheckKind::PortNotRestored,
                    fmt::format("port 0x{:x} left with data 0x{:02x} control 0x{:02x}, "
                                "saved data 0x{:02x} control 0x{:02x}",
                                p.Base(), p.DataLatch(), p.ControlLatch(), wantData, wantControl));
}

}  // namespace orvane::sim
