// HwResetBus at the register level, against a scripted controller: the RST
// pulse, the interrupt clear only when the controller asks for it, and the
// port driver calls in their order. The simulated controller always raises
// its interrupt on RST, so the case where it does not is shown here.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "controller/primitives.h"
#include "frame/port_routines.h"
#include "tests/support/scripted_controller.h"

namespace {

// What the driver asked of the port driver, in order.
std::vector<std::string>& ServiceCalls() {
    static std::vector<std::string> calls;
    return calls;
}

}  // namespace

// This program's own port driver services: stalls reach the scripted bus,
// everything else is only recorded.
extern "C" VOID ORVANE_STDCALL ScsiPortStallExecution(ULONG Delay) {
    if (auto* bus = orvane::hosted::AttachedPortBus()) bus->Stall(Delay);
}
extern "C" VOID ORVANE_STDCALL ScsiPortFlushDma(PVOID) { ServiceCalls().push_back("FlushDma"); }
extern "C" VOID ORVANE_STDCALL ScsiPortCompleteRequest(PVOID, UCHAR PathId, UCHAR TargetId,
                                                       UCHAR Lun, UCHAR SrbStatus) {
    ServiceCalls().push_back("CompleteRequest " + std::to_string(PathId) + " " +
                             std::to_string(TargetId) + " " + std::to_string(Lun) + " " +
                             std::to_string(SrbStatus));
}
extern "C" VOID ORVANE_CDECL ScsiPortNotification(SCSI_NOTIFICATION_TYPE Type, PVOID, ...) {
    ServiceCalls().push_back("Notification " + std::to_string(Type));
}
extern "C" VOID ORVANE_STDCALL ScsiPortLogError(PVOID, PSCSI_REQUEST_BLOCK, UCHAR, UCHAR, UCHAR,
                                                ULONG, ULONG) {
    ServiceCalls().push_back("LogError");
}
extern "C" PVOID ORVANE_STDCALL ScsiPortGetLogicalUnit(PVOID, UCHAR, UCHAR, UCHAR) {
    return nullptr;
}
extern "C" SCSI_PHYSICAL_ADDRESS ORVANE_STDCALL ScsiPortConvertUlongToPhysicalAddress(ULONG Value) {
    SCSI_PHYSICAL_ADDRESS address{};
    address.QuadPart = Value;
    return address;
}
extern "C" ULONG ORVANE_STDCALL ScsiPortInitialize(PVOID, PVOID, PHW_INITIALIZATION_DATA, PVOID) {
    return 0;
}

namespace orvane::test {
namespace {

constexpr uint16_t kBase = 0x278;

struct ResetCase {
    const char* name;
    uint8_t busAndStatus;
    size_t resetInterruptReads;
};

class ResetBus : public testing::TestWithParam<ResetCase> {
protected:
    void SetUp() override {
        ServiceCalls().clear();
        hosted::AttachPortBus(&bus_);
    }
    void TearDown() override { hosted::AttachPortBus(nullptr); }

    ScriptedController bus_{kBase};
};

TEST_P(ResetBus, PulsesRstAndClearsTheInterruptOnlyWhenRaised) {
    bus_.At(kBase).SetDefault(REG_BUS_AND_STATUS, GetParam().busAndStatus);
    HW_DEVICE_EXTENSION adapter{};
    adapter.LinkBase = kBase;

    EXPECT_EQ(HwResetBus(&adapter, 2), TRUE);

    EXPECT_EQ(bus_.WrittenTo(kBase, REG_INITIATOR_COMMAND),
              (std::vector<uint8_t>{ICR_ASSERT_RST, ICR_NONE}));
    EXPECT_EQ(bus_.ReadsOf(kBase, REG_BUS_AND_STATUS), 1u);
    EXPECT_EQ(bus_.ReadsOf(kBase, REG_RESET_INTERRUPT), GetParam().resetInterruptReads);
    // No other register is touched: the reset leaves the controller as it was.
    for (uint8_t reg : {REG_DATA, REG_MODE, REG_TARGET_COMMAND, REG_SELECT_ENABLE}) {
        EXPECT_TRUE(bus_.WrittenTo(kBase, reg).empty()) << "register " << int{reg};
    }
    std::vector<uint32_t> stalls;
    for (const Access& a : bus_.Only(Op::Stall)) stalls.push_back(a.value);
    // RST is held for the reset hold time, then the bus settles twice.
    EXPECT_EQ(stalls, (std::vector<uint32_t>{RESET_HOLD_STALL_US, 25, 25}));
    EXPECT_EQ(ServiceCalls(),
              (std::vector<std::string>{"FlushDma",
                                        "CompleteRequest 2 255 255 " +
                                            std::to_string(SRB_STATUS_BUS_RESET),
                                        "Notification " + std::to_string(NextRequest)}));
    EXPECT_TRUE(bus_.EveryPortAccessMasked());
}

constexpr ResetCase kResetCases[] = {
    {"InterruptRaised", BAS_INTERRUPT, 1},
    {"AllBitsButInterrupt", 0xEF, 0},
    {"NothingRaised", 0x00, 0},
    {"EveryBit", 0xFF, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, ResetBus, testing::ValuesIn(kResetCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::test
