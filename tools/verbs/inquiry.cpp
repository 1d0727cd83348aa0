// inquiry: the standard INQUIRY of one unit, decoded as sg_inq does.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/command_outcome.h"
#include "tools/device_flags.h"
#include "tools/inquiry_text.h"
#include "tools/run_context.h"
#include "tools/verbs/device_address_flags.h"
#include "tools/verbs/flag_set.h"
#include "tools/verbs/inquiry.h"

namespace orvane::tools {
void AddInquiryFlags(FlagSet& verb, DeviceAddress& address) {
    AddDeviceFlags(verb, address, /*withLun=*/true);
}

void RunInquiry(const DeviceAddress& address, RunContext& run) {
    Session& session = run.Open();
    session.RequirePresent(address.id);
    const host::InquiryResult result = session.Helpers().Inquiry(address.id, address.lun);
    RequireSuccess(result.command, "INQUIRY");
    if (run.Out().Json()) {
        run.Out().Doc()["inquiry"] = InquiryJson(result.data);
        run.Out().Doc()["outcome"] = OutcomeJson(result.command);
    } else {
        run.Out().Text() << InquiryText(result.data);
    }
    if (!result.data.UnitPresent()) {
        throw ToolError(ExitCode::DeviceNotPresent,
                        fmt::format("no logical unit {} at id {} (peripheral qualifier {})",
                                    address.lun, address.id, result.data.Qualifier()));
    }
}

}  // namespace orvane::tools
