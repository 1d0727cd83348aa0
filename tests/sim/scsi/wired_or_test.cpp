// The SCSI bus's wired-OR as every device sees it, after any mix of drives
// and releases: the bus keeps the combination up to date change by change,
// so a stale slot or a release it missed would show here.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <random>

#include "sim/scsi/scsi_bus.h"

namespace orvane::sim::testing {
namespace {

constexpr size_t kSlots = static_cast<size_t>(Slot::Count);

// What one slot drives, kept beside the bus the plain way.
struct Drive {
    uint16_t lines = 0;
    bool drivesData = false;
    uint8_t data = 0;
};

void ExpectCombined(const ScsiBus& bus, const std::array<Drive, kSlots>& drives, int step) {
    uint16_t lines = 0;
    uint8_t data = 0;
    bool driven = false;
    for (const Drive& d : drives) {
        lines |= d.lines;
        if (d.drivesData) {
            data |= d.data;
            driven = true;
        }
    }
    ASSERT_EQ(bus.Lines(), lines) << "step " << step;
    ASSERT_EQ(bus.Data(), data) << "step " << step;
    ASSERT_EQ(bus.Parity(), driven && std::popcount(data) % 2 == 0) << "step " << step;
    for (size_t s = 0; s < kSlots; ++s) {
        uint16_t others = 0;
        for (size_t i = 0; i < kSlots; ++i)
            if (i != s) others |= drives[i].lines;
        ASSERT_EQ(bus.LinesExcept(static_cast<Slot>(s)), others) << "step " << step << " slot " << s;
    }
}

TEST(WiredOr, EveryDeviceSeesTheOthersAfterAnyMixOfDrivesAndReleases) {
    ScsiBus bus;
    std::array<Drive, kSlots> drives{};
    std::mt19937 random(1);
    for (int step = 0; step < 20000; ++step) {
        const auto slot = static_cast<Slot>(random() % kSlots);
        Drive& d = drives[static_cast<size_t>(slot)];
        // Releases are as likely as drives, so slots keep dropping off the bus.
        const bool release = random() % 2 == 0;
        const auto lines = static_cast<uint16_t>(release ? 0 : random() & 0x3FE);
        const bool driveData = !release && random() % 2 == 0;
        const auto data = static_cast<uint8_t>(random());
        const uint64_t before = bus.Generation();
        bool changed = false;
        switch (random() % 3) {
        case 0:
            changed = bus.Drive(slot, lines);
            EXPECT_EQ(changed, d.lines != lines) << "step " << step;
            d.lines = lines;
            break;
        case 1:
            changed = bus.DriveData(slot, driveData, data);
            EXPECT_EQ(changed, d.drivesData != driveData || (driveData && d.data != data))
                << "step " << step;
            d.drivesData = driveData;
            d.data = driveData ? data : 0;
            break;
        default:
            changed = bus.Set(slot, lines, driveData, data);
            d.lines = lines;
            d.drivesData = driveData;
            d.data = driveData ? data : 0;
            break;
        }
        EXPECT_EQ(bus.Generation() != before, changed) << "step " << step;
        ExpectCombined(bus, drives, step);
    }
}

}  // namespace
}  // namespace orvane::sim::testing
