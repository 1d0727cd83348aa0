// The port driver's data check: the buffer, the length and the status a
// miniport reports against what the targets moved on the bus, and the guarded
// copy of the buffer the miniport works on.
#include "host/data_check.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "host/port_driver.h"
#include "tests/host/fake_miniport.h"
#include "tests/support/scripted_port.h"

namespace orvane::test {
namespace {

using host::Violation;

// Eight different non-zero bytes, so a wrong, missing or zero-filled byte shows up in a
// comparison.
const std::vector<uint8_t> kBytes = {1, 2, 3, 4, 5, 6, 7, 8};

struct CheckCase {
    const char* name;
    ULONG flags;
    uint8_t srbStatus;
    uint32_t reported;                 // DataTransferLength at completion
    std::vector<uint8_t> delivered;    // data in: the buffer afterwards (empty: as handed in)
    std::vector<uint8_t> sent;         // the bus: bytes the target sent
    std::vector<uint8_t> taken;        // the bus: bytes the target took
    bool outOfStep;
    std::set<Violation> expected;
    bool byteCutShort = false;          // a byte's handshake was cut short (a reset, a drop-off)
};

const CheckCase kCases[] = {
    {"ExactReadIsClean", SRB_FLAGS_DATA_IN, SRB_STATUS_SUCCESS, 8, kBytes, kBytes, {}, false, {}},
    {"ExactWriteIsClean", SRB_FLAGS_DATA_OUT, SRB_STATUS_SUCCESS, 8, {}, {}, kBytes, false, {}},
    {"ShortReadReportedShortIsClean", SRB_FLAGS_DATA_IN, SRB_STATUS_DATA_OVERRUN, 3,
     {1, 2, 3, 0, 0, 0, 0, 0}, {1, 2, 3}, {}, false, {}},
    {"ShortReadPassedOffAsFull", SRB_FLAGS_DATA_IN, SRB_STATUS_SUCCESS, 8, {1, 2, 3, 0, 0, 0, 0, 0},
     {1, 2, 3}, {}, false, {Violation::LengthOverstated, Violation::SuccessNotExact}},
    {"BrokenCopyOfOneByte", SRB_FLAGS_DATA_IN, SRB_STATUS_SUCCESS, 8, {1, 2, 3, 9, 5, 6, 7, 8},
     kBytes, {}, false, {Violation::DataNotAsMoved}},
    {"WriteOfOtherBytes", SRB_FLAGS_DATA_OUT, SRB_STATUS_SUCCESS, 8, {}, {}, {1, 2, 3, 4, 5, 6, 7, 0},
     false, {Violation::DataNotAsMoved}},
    {"WritePastTheBufferWithTheFillIsClean", SRB_FLAGS_DATA_OUT, SRB_STATUS_DATA_OVERRUN, 8, {}, {},
     {1, 2, 3, 4, 5, 6, 7, 8, 0, 0}, false, {}},
    {"WritePastTheBufferWithOtherBytes", SRB_FLAGS_DATA_OUT, SRB_STATUS_DATA_OVERRUN, 8, {}, {},
     {1, 2, 3, 4, 5, 6, 7, 8, 0x55}, false, {Violation::DataNotAsMoved}},
    {"LengthAboveTheBuffer", SRB_FLAGS_DATA_IN, SRB_STATUS_DATA_OVERRUN, 9, kBytes, kBytes, {}, false,
     {Violation::LengthOverstated}},
    {"DataTheOtherWayIsNoSuccess", SRB_FLAGS_DATA_OUT, SRB_STATUS_SUCCESS, 8, {}, kBytes, {}, false,
     {Violation::LengthOverstated, Violation::SuccessNotExact}},
    {"DataTheOtherWayReportedAsOverrunIsClean", SRB_FLAGS_DATA_OUT, SRB_STATUS_DATA_OVERRUN, 0, {},
     kBytes, {}, false, {}},
    {"OutOfStepBlockLeftToTheMachine", SRB_FLAGS_DATA_IN, SRB_STATUS_DATA_OVERRUN, 8,
     {1, 2, 3, 0, 0, 0, 0, 0}, {1, 2, 3}, {}, true, {}},
    // A success that reports less than was asked says itself that it is none,
    // whatever crossed the bus, even where the link left the bus out of step.
    {"SuccessReportingLessThanAFullRead", SRB_FLAGS_DATA_IN, SRB_STATUS_SUCCESS, 7, kBytes, kBytes, {},
     false, {Violation::SuccessNotExact}},
    {"SuccessReportingLessThanAFullWrite", SRB_FLAGS_DATA_OUT, SRB_STATUS_SUCCESS, 7, {}, {}, kBytes,
     false, {Violation::SuccessNotExact}},
    {"SuccessReportingLessOutOfStep", SRB_FLAGS_DATA_IN, SRB_STATUS_SUCCESS, 3,
     {1, 2, 3, 0, 0, 0, 0, 0}, {1, 2, 3}, {}, true, {Violation::SuccessNotExact}},
    // More than the buffer holds: the bytes delivered are right, but the
    // request cannot be a success; DATA_OVERRUN is what it is.
    {"SuccessAfterTheTargetSentMore", SRB_FLAGS_DATA_IN, SRB_STATUS_SUCCESS, 8, kBytes,
     {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, false, {Violation::SuccessNotExact}},
    {"MoreSentReportedAsOverrunIsClean", SRB_FLAGS_DATA_IN, SRB_STATUS_DATA_OVERRUN, 8, kBytes,
     {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, false, {}},
    {"SuccessAfterTheTargetTookMore", SRB_FLAGS_DATA_OUT, SRB_STATUS_SUCCESS, 8, {}, {},
     {1, 2, 3, 4, 5, 6, 7, 8, 0}, false, {Violation::SuccessNotExact}},
    // A target that asks for data during a data-in request gets the fill, and
    // nothing else, at every byte it takes.
    {"DataInWithTheFillTakenIsClean", SRB_FLAGS_DATA_IN, SRB_STATUS_DATA_OVERRUN, 8, kBytes, kBytes,
     {0, 0, 0}, false, {}},
    {"DataInWithOtherThanTheFillTaken", SRB_FLAGS_DATA_IN, SRB_STATUS_DATA_OVERRUN, 8, kBytes, kBytes,
     {0, 0, 0x5A}, false, {Violation::DataNotAsMoved}},
    // A reset in the middle of the request: the one byte the adapter held as
    // it struck may be counted by the link and not by the target. One, no more.
    {"OneByteMoreInAfterAReset", SRB_FLAGS_DATA_IN, SRB_STATUS_UNEXPECTED_BUS_FREE, 4,
     {1, 2, 3, 4, 0, 0, 0, 0}, {1, 2, 3}, {}, false, {}, true},
    {"OneByteMoreOutAfterAReset", SRB_FLAGS_DATA_OUT, SRB_STATUS_UNEXPECTED_BUS_FREE, 4, {}, {}, {1, 2, 3},
     false, {}, true},
    {"TwoBytesMoreAfterAReset", SRB_FLAGS_DATA_IN, SRB_STATUS_UNEXPECTED_BUS_FREE, 5,
     {1, 2, 3, 4, 5, 0, 0, 0}, {1, 2, 3}, {}, false, {Violation::LengthOverstated}, true},
    {"OneByteMoreWithoutAReset", SRB_FLAGS_DATA_IN, SRB_STATUS_UNEXPECTED_BUS_FREE, 4,
     {1, 2, 3, 4, 0, 0, 0, 0}, {1, 2, 3}, {}, false, {Violation::LengthOverstated}},
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class DataCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(DataCheck, FindsWhatTheReportHides) {
    const CheckCase& c = GetParam();
    const std::vector<uint8_t> original = (c.flags & SRB_FLAGS_DATA_OUT) ? kBytes : std::vector<uint8_t>(8, 0);
    host::HeldBuffer held(original.data(), static_cast<uint32_t>(original.size()));
    if (!c.delivered.empty()) std::memcpy(held.Data(), c.delivered.data(), c.delivered.size());
    SCSI_REQUEST_BLOCK srb{};
    srb.SrbStatus = c.srbStatus;
    srb.DataTransferLength = c.reported;
    hosted::DataPhaseRecord bus;
    bus.toInitiator = c.sent;
    bus.fromInitiator = c.taken;
    bus.linkOutOfStep = c.outOfStep;
    bus.byteCutShort = c.byteCutShort;

    std::set<Violation> found;
    for (const auto& finding : host::CheckRequestData(srb, {c.flags, original}, &held, &bus)) {
        found.insert(finding.kind);
        EXPECT_FALSE(finding.detail.empty());
    }
    EXPECT_EQ(found, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DataCheck, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeldBuffer, CountsEveryGuardByteWrittenOnEitherSide) {
    host::HeldBuffer held(kBytes.data(), 8);
    EXPECT_EQ(held.GuardsBroken(), 0u);
    // One byte before the data and two after it, which makes 3 broken guards. The eight bytes in
    // between must still compare equal to what was handed in.
    held.Data()[-1] = 0;
    held.Data()[8] = 0;
    held.Data()[9] = 0;
    EXPECT_EQ(held.GuardsBroken(), 3u);
    EXPECT_TRUE(std::equal(kBytes.begin(), kBytes.end(), held.Contents().begin()));
}

// ---- Through the port driver -------------------------------------------------------

class HeldByThePortDriver : public testing::Test {
protected:
    // Loads the miniport before the test body runs. Setting fake.target afterwards still works
    // because it is read for each request, but a knob used during loading would come too late
    // here.
    void SetUp() override {
        port.emplace(bus, std::nullopt);
        ASSERT_EQ(port->Load(FakeDriverEntry), STATUS_SUCCESS);
    }
    // Sends the caller's buffer as one execute request to target 1. The SRB holds a bare pointer
    // to it, so the vector must keep its size and outlive the request.
    host::RequestState Submit(host::Request& request, std::vector<uint8_t>& buffer, ULONG flags) {
        request.srb.Length = sizeof(SCSI_REQUEST_BLOCK);
        request.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
        request.srb.TargetId = 1;
        request.srb.CdbLength = 6;
        request.srb.SrbFlags = flags;
        request.srb.DataBuffer = buffer.data();
        request.srb.DataTransferLength = static_cast<ULONG>(buffer.size());
        return port->Submit(request);
    }

    // Declared in this order so that port is destroyed first, while the miniport and the bus it
    // uses still exist.
    ScriptedPort bus;
    FakeMiniport fake;
    std::optional<host::PortDriver> port;
};

TEST_F(HeldByThePortDriver, TheMiniportWorksOnACopyThatGoesBackToTheCaller) {
    // Kept only to compare addresses after the request has completed; it is not read through.
    const void* seen = nullptr;
    fake.target = [&seen](SCSI_REQUEST_BLOCK& srb) {
        seen = srb.DataBuffer;
        std::memset(srb.DataBuffer, 0x5A, srb.DataTransferLength);
    };
    std::vector<uint8_t> buffer(16);
    host::Request request;
    ASSERT_EQ(Submit(request, buffer, SRB_FLAGS_DATA_IN), host::RequestState::Completed);

    EXPECT_NE(seen, buffer.data()) << "the miniport had the port driver's copy";
    EXPECT_EQ(request.srb.DataBuffer, buffer.data()) << "the SRB names the caller's buffer again";
    // The 0x5A bytes were written to the copy, so finding them here proves that the copy was
    // brought back on completion.
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0x5A));
    EXPECT_TRUE(port->Contract().Clean());
}

// With no SCSI bus behind the port there is nothing to hold the bytes
// against, but the SRB's own word still counts: a success is the whole
// length, never less, and no length is more than the buffer.
struct ReportedCase {
    const char* name;
    UCHAR status;
    ULONG reported;  // of 16
    std::optional<Violation> expected;
};

void PrintTo(const ReportedCase& c, std::ostream* os) { *os << c.name; }

class ReportedWithoutABus : public HeldByThePortDriver,
                            public testing::WithParamInterface<ReportedCase> {};

TEST_P(ReportedWithoutABus, IsHeldAgainstTheAskedLength) {
    static const ReportedCase* c;
    c = &GetParam();
    fake.target = [](SCSI_REQUEST_BLOCK& srb) {
        srb.SrbStatus = c->status;
        srb.DataTransferLength = c->reported;
    };
    std::vector<uint8_t> buffer(16);
    host::Request request;
    ASSERT_EQ(Submit(request, buffer, SRB_FLAGS_DATA_IN), host::RequestState::Completed);

    const auto& report = port->Contract();
    if (!c->expected) {
        EXPECT_TRUE(report.Clean()) << testing::PrintToString(report.Describe());
        return;
    }
    ASSERT_EQ(report.Total(), 1u) << testing::PrintToString(report.Describe());
    EXPECT_EQ(report.Records()[0].kind, *c->expected);
    EXPECT_EQ(report.Records()[0].srb, &request.srb);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportedWithoutABus,
    testing::Values(ReportedCase{"WholeLengthSuccess", SRB_STATUS_SUCCESS, 16, std::nullopt},
                    ReportedCase{"OneShortSuccess", SRB_STATUS_SUCCESS, 15, Violation::SuccessNotExact},
                    ReportedCase{"OneShortOverrun", SRB_STATUS_DATA_OVERRUN, 15, std::nullopt},
                    ReportedCase{"OneMoreThanTheBuffer", SRB_STATUS_DATA_OVERRUN, 17,
                                 Violation::LengthOverstated}),
    [](const auto& info) { return std::string(info.param.name); });

struct StrayWriteCase {
    const char* name;
    ULONG flags;
    // With 16-byte buffers, 16 is the first byte after the end and -1 the last one before the
    // start. Offset 3 lies inside, but that case is a data-out request, whose buffer the miniport
    // may only read.
    std::ptrdiff_t offset;  // from the start of the buffer the miniport got
};

class StrayWrite : public HeldByThePortDriver,
                   public testing::WithParamInterface<StrayWriteCase> {};

TEST_P(StrayWrite, IsRecordedAgainstTheRequest) {
    const std::ptrdiff_t offset = GetParam().offset;
    fake.target = [offset](SCSI_REQUEST_BLOCK& srb) {
        // Flipping all bits changes the byte whatever it held, so the write cannot go unnoticed by
        // storing the value already there.
        static_cast<uint8_t*>(srb.DataBuffer)[offset] ^= 0xFF;
    };
    std::vector<uint8_t> buffer(16, 0x11);
    host::Request request;
    ASSERT_EQ(Submit(request, buffer, GetParam().flags), host::RequestState::Completed);

    EXPECT_EQ(port->Contract().Count(Violation::WroteOutsideBuffer), 1u);
    // Exactly one record in total, so the stray write is not reported a second time under another
    // kind. It also makes the index below valid.
    ASSERT_EQ(port->Contract().Records().size(), 1u);
    EXPECT_EQ(port->Contract().Records()[0].srb, &request.srb);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrayWrite,
    testing::Values(StrayWriteCase{"OnePastTheEnd", SRB_FLAGS_DATA_IN, 16},
                    StrayWriteCase{"OneBeforeTheStart", SRB_FLAGS_DATA_IN, -1},
                    StrayWriteCase{"IntoADataOutBuffer", SRB_FLAGS_DATA_OUT, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::test
