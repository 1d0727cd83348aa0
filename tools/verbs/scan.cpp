// scan: the start-up itself and what it found, as lsscsi lists a bus.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/status_names.h"
#include "tools/command_outcome.h"
#include "tools/inquiry_text.h"
#include "tools/link_mode_names.h"
#include "tools/run_context.h"
#include "tools/text_format.h"
#include "tools/verbs/scan.h"

namespace orvane::tools {
namespace {

// Device types with blocks to count.
constexpr uint8_t kTypeDisk = 0x00;
constexpr uint8_t kTypeCdrom = 0x05;

struct Capacity {
    std::string text = "-";
    nlohmann::json json;  // null when the device has none to tell
};

Capacity CapacityOf(Session& session, const host::ScanEntry& entry) {
    Capacity capacity;
    const uint8_t type = entry.inquiry.DeviceType();
    if (type != kTypeDisk && type != kTypeCdrom) {
        return capacity;
    }
    const host::CapacityResult result = session.Helpers().ReadCapacity(entry.target, entry.lun);
    if (!result.command.Ok()) {
        capacity.text = "? (" + DescribeOutcome(result.command) + ")";
        capacity.json = {{"error", DescribeOutcome(result.command)}};
        return capacity;
    }
    const uint64_t bytes = result.Blocks() * result.blockLength;
    capacity.text =
        fmt::format("{} ({} x {})", HumanSize(bytes), result.Blocks(), result.blockLength);
    capacity.json = {
        {"blocks", result.Blocks()}, {"block_length", result.blockLength}, {"bytes", bytes}};
    return capacity;
}

}  // namespace

void RunScan(RunContext& run) {
    Session& session = run.Open();
    const HW_DEVICE_EXTENSION& adapter = session.Adapter();
    const double startupSeconds = static_cast<double>(session.StartupNs()) / 1e9;
    const double probeSeconds = static_cast<double>(session.ProbeNs()) / 1e9;

    Table table({{"id"}, {"type"}, {"vendor"}, {"product"}, {"rev"}, {"capacity"}});
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& entry : session.Port().ScanResults()) {
        // Every id asked is listed; a further LUN only when a unit is there.
        if (!entry.present && entry.lun != 0) {
            continue;
        }
        if (!entry.present) {
            devices.push_back({{"id", entry.target},
                               {"lun", entry.lun},
                               {"present", false},
                               {"srb_status", entry.srbStatus},
                               {"srb_status_name", host::SrbStatusName(entry.srbStatus)}});
            continue;
        }
        const Capacity capacity = CapacityOf(session, entry);
        const auto& inquiry = entry.inquiry;
        const std::string unit = entry.lun == 0 ? std::to_string(entry.target)
                                                : fmt::format("{}:{}", entry.target, entry.lun);
        table.AddRow({unit, DeviceTypeName(inquiry.DeviceType()), inquiry.vendor, inquiry.product,
                      inquiry.revision, capacity.text});
        devices.push_back({{"id", entry.target},
                           {"lun", entry.lun},
                           {"present", true},
                           {"type", inquiry.DeviceType()},
                           {"type_name", DeviceTypeName(inquiry.DeviceType())},
                           {"vendor", inquiry.vendor},
                           {"product", inquiry.product},
                           {"revision", inquiry.revision},
                           {"capacity", capacity.json}});
    }

    if (run.Out().Json()) {
        run.Out().Doc()["adapter"] = {{"base", adapter.LinkBase},
                                      {"link_mode", adapter.LinkMode},
                                      {"link_mode_name", LinkModeName(adapter.LinkMode)},
                                      {"initiator_id", session.InitiatorId()},
                                      {"probe_seconds", probeSeconds},
                                      {"startup_seconds", startupSeconds},
                                      {"clock", session.ClockName()}};
        run.Out().Doc()["driver"] = session.DriverDescription();
        run.Out().Doc()["devices"] = devices;
        return;
    }
    run.Out().Text() << "driver: " << session.DriverDescription() << '\n';
    run.Out().Text() << fmt::format(
        "adapter at 0x{:X}: link mode {}, initiator id {}, probe {:.3f} s, started in {:.3f} s "
        "({})\n",
        adapter.LinkBase, LinkModeName(adapter.LinkMode), session.InitiatorId(), probeSeconds,
        startupSeconds, session.ClockName());
    run.Out().Text() << table.Render();
}

}  // namespace orvane::tools
