// The rules the system, not the hardware, imposes on how the driver touches
// the ports: every parallel-port access with processor interrupts masked;
// masking and unmasking in turn; each masked stretch leaving the ports it
// wrote as it found them (data and control, nSelectIn released); and no
// access anywhere but the parallel ports' registers. What the miniport
// claimed is the port driver's to check: the machine knows no claims.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/adapter/parallel_port.h"
#include "sim/machine/port_bases.h"
#include "sim/machine/wiring.h"

namespace orvane::sim {

class DisciplineChecks {
public:
    explicit DisciplineChecks(Wiring& wiring) : wiring_(wiring) {}

    // A configured port at this index of kParallelPortBases, watched for
    // the restore check.
    void Watch(size_t index, const ParallelPort* port) {
        ports_[index] = port;
        watched_[watchedCount_++] = index;
    }

    bool Masked() const { return masked_; }
    // The processor's mask as the seam attaching the machine gives it: no
    // change, so neither a stretch nor a restore to check.
    void MaskIs(bool masked) { masked_ = masked; }
    // After a change of the mask: a masked stretch starts, with the latches
    // of the watched ports saved, or ends, with each port written in it held
    // against what was saved. Twice for every register access the driver
    // makes, so kept in the header; only a breach leaves it by a call.
    void MaskChanged(bool nowMasked) {
        if (nowMasked) {
            StretchStarts();
        } else {
            StretchEnds();
        }
    }

    // The port at this index was written during the stretch; the access
    // path sets it through the pointer.
    void Touched(size_t index) { touched_[index] = true; }
    bool* TouchedFlag(size_t index) { return &touched_[index]; }

    // Breaches, out of the access path.
    [[gnu::noinline]] void Unmasked(uint16_t port, bool write);
    [[gnu::noinline]] void Foreign(uint16_t port, bool write);

private:
    void StretchStarts() {
        masked_ = true;
        maskStart_ = wiring_.now;
        for (size_t n = 0; n < watchedCount_; ++n) {
            const size_t i = watched_[n];
            touched_[i] = false;
            savedData_[i] = ports_[i]->DataLatch();
            savedControl_[i] = ports_[i]->ControlLatch();
        }
    }
    // Looks only, and calls out only for a breach: the common end of a
    // stretch then saves no registers.
    void StretchEnds() {
        masked_ = false;
        wiring_.checks.RecordMaskedStretch(wiring_.now - maskStart_);
        bool restored = true;
        for (size_t n = 0; n < watchedCount_; ++n) restored &= Restored(watched_[n]);
        if (!restored) [[unlikely]] ReportNotRestored();
    }
    // Untouched in the stretch, or left with the data saved and the control
    // saved with nSelectIn asserted.
    bool Restored(size_t i) const {
        return !touched_[i] || (ports_[i]->DataLatch() == savedData_[i] &&
                                ports_[i]->ControlLatch() == (savedControl_[i] | lpt::kSelectIn));
    }
    [[gnu::noinline]] void ReportNotRestored();
    [[gnu::noinline]] void NotRestored(const ParallelPort& p, uint8_t wantData, uint8_t wantControl);

    Wiring& wiring_;
    bool masked_ = false;
    uint64_t maskStart_ = 0;
    std::array<const ParallelPort*, kParallelPortBases.size()> ports_{};
    // Indexes of ports_ that hold a port: a fixed array, walked at every
    // mask change, with no vector to load.
    std::array<size_t, kParallelPortBases.size()> watched_{};
    size_t watchedCount_ = 0;
    std::array<bool, kParallelPortBases.size()> touched_{};
    std::array<uint8_t, kParallelPortBases.size()> savedData_{};
    std::array<uint8_t, kParallelPortBases.size()> savedControl_{};
};

}  // namespace orvane::sim
