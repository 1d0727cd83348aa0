// Every code a simulated device or the iSCSI path can put on the bus has a
// name in the vocabulary: the sense the devices report, the statuses a real
// target behind iSCSI can return, the messages the targets send, and the
// commands the iSCSI path carries. A code without one reaches the user as
// hex, as MISCOMPARE DURING VERIFY OPERATION once did.
#include <gtest/gtest.h>

#include <string>

#include "scsi/data_transfer.h"
#include "scsi/messages.h"
#include "scsi/opcodes.h"
#include "scsi/sense_codes.h"
#include "scsi/status.h"

namespace orvane::scsi {
namespace {

struct SenseCase {
    const char* reporter;
    uint8_t key;
    uint8_t asc;
    uint8_t ascq;
};

TEST(Names, EverySenseADeviceReportsHasItsName) {
    using namespace sense_key;
    const SenseCase cases[] = {
        {"every device: an absent logical unit", kIllegalRequest, asc::kLunNotSupported, 0},
        {"every device: a command it does not know", kIllegalRequest, asc::kInvalidOpcode, 0},
        {"every device: a field it does not take", kIllegalRequest, asc::kInvalidFieldInCdb, 0},
        {"every device: power on or a bus reset", kUnitAttention, asc::kPowerOnOrReset, 0},
        {"disk and CD-ROM: MODE SENSE of saved values", kIllegalRequest, asc::kSavingNotSupported, 0},
        {"disk: stopped", kNotReady, asc::kNotReady, ascq::kStartRequired},
        {"disk: spinning up", kNotReady, asc::kNotReady, ascq::kBecomingReady},
        {"disk: a block it cannot read", kMediumError, asc::kUnrecoveredReadError, 0},
        {"disk: an image it cannot write", kMediumError, asc::kWriteError, 0},
        {"disk: a block past the end", kIllegalRequest, asc::kLbaOutOfRange, 0},
        {"disk: written while write-protected", kDataProtect, asc::kWriteProtected, 0},
        {"disk: VERIFY that found other data", kMiscompare, asc::kMiscompare, 0},
        {"CD-ROM: no disc", kNotReady, asc::kMediumNotPresent, 0},
        {"CD-ROM: a disc changed", kUnitAttention, asc::kMediumChanged, 0},
        {"scanner: a short window list", kIllegalRequest, asc::kParameterListLength, 0},
        {"scanner: a window it does not have", kIllegalRequest, asc::kInvalidFieldInParameters, 0},
        {"scanner: READ before SCAN", kIllegalRequest, asc::kCommandSequence, 0},
        {"scanner: the image ended", kNoSense, asc::kNoAdditionalSense, 0},
        {"iSCSI: the connection failed", kAbortedCommand, asc::kLogicalUnitCommunication,
         ascq::kCommunicationFailure},
        {"iSCSI: the target did not answer in time", kAbortedCommand, asc::kLogicalUnitCommunication,
         ascq::kCommunicationTimeOut},
    };
    for (const SenseCase& c : cases) {
        SCOPED_TRACE(c.reporter);
        EXPECT_EQ(SenseKeyName(c.key).find("reserved"), std::string::npos) << SenseKeyName(c.key);
        const std::string text = AdditionalSenseText(c.asc, c.ascq);
        EXPECT_EQ(text.find("code asc"), std::string::npos) << text;
    }
}

TEST(Names, EveryStatusATargetReturnsHasItsName) {
    // The devices return GOOD and CHECK CONDITION; a real target behind
    // iSCSI any status its standard has, those of today's targets too.
    const struct {
        uint8_t status;
        const char* name;
    } cases[] = {
        {0x00, "GOOD"},
        {0x02, "CHECK CONDITION"},
        {0x04, "CONDITION MET"},
        {0x08, "BUSY"},
        {0x10, "INTERMEDIATE"},
        {0x14, "INTERMEDIATE-CONDITION MET"},
        {0x18, "RESERVATION CONFLICT"},
        {0x22, "COMMAND TERMINATED"},
        {0x28, "QUEUE FULL"},
        {0x30, "ACA ACTIVE"},
        {0x40, "TASK ABORTED"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusName(c.status), c.name) << int{c.status};
        EXPECT_EQ(StatusText(c.status), c.name) << int{c.status};
    }
    EXPECT_EQ(StatusText(0x7E), "unknown SCSI status 0x7E");
}

TEST(Names, EveryMessageATargetSendsHasItsName) {
    const uint8_t messages[] = {
        message::kCommandComplete, message::kSaveDataPointer,  message::kRestorePointers,
        message::kDisconnect,      message::kMessageReject,    message::kNoOperation,
        message::kIdentify,        message::kIdentify | message::kIdentifyDisconnectAllowed | 3,
    };
    for (const uint8_t m : messages) {
        EXPECT_FALSE(MessageName(m).empty()) << int{m};
    }
}

TEST(Names, EveryCommandTheIscsiPathCarriesHasItsName) {
    // Named in the bus trace and in the list of carried commands.
    for (const uint8_t opcode : SizedOpcodes()) {
        EXPECT_FALSE(OperationName(opcode).empty()) << int{opcode};
    }
    EXPECT_EQ(OperationName(op::kPreventAllowMediumRemoval), "PREVENT ALLOW MEDIUM REMOVAL");
}

}  // namespace
}  // namespace orvane::scsi
