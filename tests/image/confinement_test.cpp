// Where the runner puts what it hands the image, on a bare emulator: a record
// of one call is not where the next call's record is, a touch of either side
// of a record is caught, and what a stale address once held is named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/confinement.h"
#include "image/emulator.h"

namespace orvane::image {
namespace {

constexpr uint32_t kArena = 0x90000000;

struct Slack {
    uint32_t address;
    unsigned size;
    bool write;
};

struct Fixture {
    explicit Fixture(uint32_t arenaPages = 0x1000) : confinement(emulator, kArena, kArena + arenaPages * kPageSize) {
        confinement.OnSlackAccess([this](uint32_t address, unsigned size, bool write) {
            slack.push_back({address, size, write});
        });
    }
    bool Readable(uint32_t address, uint32_t size) {
        std::vector<uint8_t> bytes(size);
        return emulator.TryRead(address, bytes);
    }
    Emulator emulator;
    Confinement confinement;
    std::vector<Slack> slack;
};

// A pointer kept from one request's SRB into the next finds unmapped pages
// and the name of what was there, not the next request's SRB.
TEST(Confinement, RecordsOfSuccessiveCallsLieAtDifferentAddresses) {
    Fixture f;
    std::vector<uint32_t> addresses;
    for (int call = 0; call < 3; ++call) {
        Region& srb = f.confinement.Give("the SRB", 64, nullptr, 0);
        addresses.push_back(srb.address);
        EXPECT_TRUE(f.Readable(srb.address, 64));
        f.confinement.Take(srb);
    }
    EXPECT_NE(addresses[0], addresses[1]);
    EXPECT_NE(addresses[1], addresses[2]);
    EXPECT_NE(addresses[0], addresses[2]);
    EXPECT_FALSE(f.Readable(addresses[0] + 24, 4));
    EXPECT_EQ(f.confinement.Describe(addresses[0] + 24),
              "inside where the SRB of an earlier call was, unmapped since that call returned: a pointer kept "
              "past its call");
}

// Only once the arena is spent are freed pages handed out again, the
// longest-freed first; a freed run too small for the next region joins its
// freed neighbours.
TEST(Confinement, FreedPagesGoAgainOnlyOnceTheArenaIsSpentTheOldestFirst) {
    Fixture f(6);  // three one-page regions, each with its guard page
    std::vector<uint32_t> starts;
    for (int call = 0; call < 3; ++call) {
        Region& record = f.confinement.Give("a record", 100, nullptr, 0);
        starts.push_back(record.mapStart);
        f.confinement.Take(record);
    }
    Region& fourth = f.confinement.Give("a record", 100, nullptr, 0);
    EXPECT_EQ(fourth.mapStart, starts[0]);
    f.confinement.Take(fourth);
    // Three pages: the first two freed runs and the guard between them.
    Region& larger = f.confinement.Give("a buffer", 3 * kPageSize, nullptr, 0);
    EXPECT_TRUE(f.Readable(larger.address, larger.size));
    EXPECT_FALSE(f.Readable(larger.address + larger.size, 1));
    EXPECT_FALSE(f.Readable(larger.address - 1, 1));
}

struct EdgeCase {
    const char* name;
    uint32_t size;
    int32_t offset;  // from the region's start
    uint32_t length;
    bool write;
    bool caught;
    const char* where;  // Describe of the first byte touched
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

class RegionEdges : public testing::TestWithParam<EdgeCase> {};

// The bytes just before a region are caught as surely as those just past it,
// whether the region fills its first page or not; its own bytes are not.
TEST_P(RegionEdges, AreCaughtOnBothSides) {
    const EdgeCase& c = GetParam();
    Fixture f;
    Region& region = f.confinement.Give("the adapter record", c.size, nullptr, 0);
    const uint32_t at = region.address + static_cast<uint32_t>(c.offset);
    std::vector<uint8_t> bytes(c.length, 0x5A);
    // The emulator's own accesses stand for the image's: an unmapped byte
    // fails, one in the slack is told to the reporter.
    const bool done = c.write ? f.emulator.TryWrite(at, bytes) : f.emulator.TryRead(at, bytes);
    const bool caught = !done || !f.slack.empty();
    EXPECT_EQ(caught, c.caught);
    if (!f.slack.empty()) {
        EXPECT_EQ(f.slack[0].write, c.write);
        EXPECT_EQ(f.slack[0].address, at);
    }
    EXPECT_EQ(f.confinement.Describe(at), c.where);
}

const EdgeCase kEdges[] = {
    {"a write one byte before a small record", 96, -1, 1, true, true, "1 byte before the adapter record"},
    {"a read four bytes before a small record", 96, -4, 4, false, true, "4 bytes before the adapter record"},
    {"a read one byte past a small record", 96, 96, 1, false, true, "1 byte past the end of the adapter record"},
    {"a write of the whole small record", 96, 0, 96, true, false, "inside the adapter record"},
    {"a read one byte before a page-sized record", kPageSize, -1, 1, false, true,
     "1 byte before the adapter record"},
    {"a write one byte before a record of a page and a half", kPageSize + kPageSize / 2, -1, 1, true, true,
     "1 byte before the adapter record"},
    {"a read of the whole record of a page and a half", kPageSize + kPageSize / 2, 0, kPageSize + kPageSize / 2,
     false, false, "inside the adapter record"},
};

INSTANTIATE_TEST_SUITE_P(Table, RegionEdges, testing::ValuesIn(kEdges),
                         [](const testing::TestParamInfo<EdgeCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace orvane::image
