// Every exit code of the sg3_utils table from the request outcome that calls
// for it: the SRB status, the SCSI status and the sense key and code, as a
// class driver gets them back. The command's own cases provoke the common
// ones through real devices; the rest (a sense key no simulated device
// gives, a time-out the stand-in never reports) are here.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "scsi/status.h"
#include "tools/command_outcome.h"

namespace orvane::tools::testing {
namespace {

struct Case {
    const char* name;
    uint8_t srbStatus;
    uint8_t scsiStatus;
    std::optional<uint8_t> senseKey;  // with CHECK CONDITION; none: no sense was got
    uint8_t asc;
    ExitCode expected;
};

constexpr uint8_t kGood = scsi::status::kGood;
constexpr uint8_t kCheck = scsi::status::kCheckCondition;

host::CommandResult ResultOf(const Case& c)
{
    host::CommandResult result;
    result.srbStatus = c.srbStatus;
    result.scsiStatus = c.scsiStatus;
    if (c.senseKey) {
        host::SenseData sense;
        sense.bytes = {0x70, 0, *c.senseKey, 0, 0, 0, 0, 10, 0, 0, 0, 0, c.asc, 0, 0, 0, 0, 0};
        sense.key = *c.senseKey;
        sense.asc = c.asc;
        result.sense = sense;
    }
    return result;
}

TEST(OutcomeCode, EachOutcomeGetsItsNumber)
{
    const Case cases[] = {
        {"success", SRB_STATUS_SUCCESS, kGood, std::nullopt, 0, ExitCode::Success},
        {"selection time-out", SRB_STATUS_SELECTION_TIMEOUT, kGood, std::nullopt, 0, ExitCode::DeviceNotPresent},
        {"no logical unit", SRB_STATUS_INVALID_LUN, kGood, std::nullopt, 0, ExitCode::DeviceNotPresent},
        {"no adapter", SRB_STATUS_NO_HBA, kGood, std::nullopt, 0, ExitCode::AdapterNotFound},
        {"request time-out", SRB_STATUS_TIMEOUT, kGood, std::nullopt, 0, ExitCode::Timeout},
        {"command time-out", SRB_STATUS_COMMAND_TIMEOUT, kGood, std::nullopt, 0, ExitCode::Timeout},
        {"no sense", SRB_STATUS_ERROR, kCheck, 0x0, 0, ExitCode::NoSense},
        {"recovered error", SRB_STATUS_ERROR, kCheck, 0x1, 0, ExitCode::RecoveredError},
        {"not ready", SRB_STATUS_ERROR, kCheck, 0x2, 0x04, ExitCode::NotReady},
        {"medium error", SRB_STATUS_ERROR, kCheck, 0x3, 0x11, ExitCode::MediumError},
        {"hardware error", SRB_STATUS_ERROR, kCheck, 0x4, 0x44, ExitCode::MediumError},
        {"blank check", SRB_STATUS_ERROR, kCheck, 0x8, 0, ExitCode::MediumError},
        {"illegal request", SRB_STATUS_ERROR, kCheck, 0x5, 0x24, ExitCode::IllegalRequest},
        {"invalid operation code", SRB_STATUS_ERROR, kCheck, 0x5, 0x20, ExitCode::InvalidOpcode},
        {"block address out of range", SRB_STATUS_ERROR, kCheck, 0x5, 0x21, ExitCode::LbaOutOfRange},
        {"unit attention met again", SRB_STATUS_ERROR, kCheck, 0x6, 0x29, ExitCode::UnitAttention},
        {"data protect", SRB_STATUS_ERROR, kCheck, 0x7, 0x27, ExitCode::DataProtect},
        {"copy aborted", SRB_STATUS_ERROR, kCheck, 0xA, 0, ExitCode::CopyAborted},
        {"aborted command", SRB_STATUS_ERROR, kCheck, 0xB, 0x08, ExitCode::AbortedCommand},
        {"miscompare", SRB_STATUS_ERROR, kCheck, 0xE, 0x1D, ExitCode::Miscompare},
        {"vendor-specific key", SRB_STATUS_ERROR, kCheck, 0x9, 0, ExitCode::OtherSense},
        {"volume overflow", SRB_STATUS_ERROR, kCheck, 0xD, 0, ExitCode::OtherSense},
        {"check condition whose sense could not be got", SRB_STATUS_ERROR, kCheck, std::nullopt, 0,
         ExitCode::ScsiError},
        {"condition met", SRB_STATUS_ERROR, 0x04, std::nullopt, 0, ExitCode::ConditionMet},
        {"busy", SRB_STATUS_ERROR, 0x08, std::nullopt, 0, ExitCode::Busy},
        {"reservation conflict", SRB_STATUS_ERROR, 0x18, std::nullopt, 0, ExitCode::ReservationConflict},
        {"task set full", SRB_STATUS_ERROR, 0x28, std::nullopt, 0, ExitCode::TaskSetFull},
        {"ACA active", SRB_STATUS_ERROR, 0x30, std::nullopt, 0, ExitCode::AcaActive},
        {"task aborted", SRB_STATUS_ERROR, 0x40, std::nullopt, 0, ExitCode::TaskAborted},
        {"a status no table has", SRB_STATUS_ERROR, 0x7E, std::nullopt, 0, ExitCode::ScsiError},
        // A target that ended the data phase early with GOOD status did not
        // deliver what a block verb asked for.
        {"short transfer", SRB_STATUS_DATA_OVERRUN, kGood, std::nullopt, 0, ExitCode::ScsiError},
        {"the watchdog's end", SRB_STATUS_PHASE_SEQUENCE_FAILURE, kGood, std::nullopt, 0, ExitCode::ScsiError},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToInt(OutcomeCode(ResultOf(c))), ToInt(c.expected)) << c.name;
    }
}

// The statuses of targets of today, which a real target behind iSCSI can
// return, read by name like any other.
TEST(OutcomeText, NamesTheStatusesOfTargetsOfToday)
{
    const struct {
        uint8_t status;
        const char* name;
    } cases[] = {{0x30, "ACA ACTIVE"}, {0x40, "TASK ABORTED"}};
    for (const auto& c : cases) {
        host::CommandResult result;
        result.srbStatus = SRB_STATUS_ERROR;
        result.scsiStatus = c.status;
        EXPECT_NE(OutcomeText(result).find(std::string("SCSI status: ") + c.name + "\n"), std::string::npos)
            << OutcomeText(result);
        EXPECT_EQ(DescribeOutcome(result), c.name);
        EXPECT_EQ(OutcomeJson(result)["scsi_status_name"], c.name);
    }
}

// A block verb, as sg_dd, tells a failure that names its block (the
// sense's VALID bit and information field) from one that does not.
TEST(OutcomeCode, ABlockVerbsFailureNamesItsBlock)
{
    struct BlockCase {
        const char* name;
        uint8_t key;
        uint8_t asc;
        std::optional<uint32_t> information;  // VALID and this, or no VALID
        ExitCode expected;
        std::optional<uint64_t> block;
    };
    const BlockCase cases[] = {
        {"medium error at a block", 0x3, 0x11, 0x1234, ExitCode::MediumErrorAt, 0x1234},
        {"hardware error at a block", 0x4, 0x44, 7, ExitCode::MediumErrorAt, 7},
        {"blank check at a block", 0x8, 0x00, 0, ExitCode::MediumErrorAt, 0},
        {"medium error, nowhere said", 0x3, 0x11, std::nullopt, ExitCode::MediumError, std::nullopt},
        {"out of range, the end said", 0x5, 0x21, 64, ExitCode::LbaOutOfRange, std::nullopt},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        Case plain{c.name, SRB_STATUS_ERROR, kCheck, c.key, c.asc, ExitCode::Success};
        host::CommandResult result = ResultOf(plain);
        if (c.information) {
            result.sense->bytes[0] |= 0x80;
            for (int i = 0; i < 4; ++i) result.sense->bytes[3 + i] = static_cast<uint8_t>(*c.information >> (24 - 8 * i));
        }
        EXPECT_EQ(BlockOutcomeCode(result), c.expected);
        EXPECT_EQ(FailedBlock(result), c.block);
    }
    host::CommandResult success;
    success.srbStatus = SRB_STATUS_SUCCESS;
    EXPECT_EQ(BlockOutcomeCode(success), ExitCode::Success);
    EXPECT_EQ(FailedBlock(success), std::nullopt);
}

}  // namespace
}  // namespace orvane::tools::testing
