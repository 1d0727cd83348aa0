#include "fuzz/driver_run.h"

#include <algorithm>

#include "frame/port_routines.h"
#include "fuzz/fuzz_check.h"

namespace orvane::fuzz {

DriverRun::DriverRun(const sim::MachineConfig& config)
    : machine_(std::make_unique<sim::Machine>(config)),
      port_(std::make_unique<host::PortDriver>(*machine_, std::nullopt)),
      helpers_(*port_)
{
    port_->Load(&DriverEntry);
    Require(port_->AdapterReady(), "the driver did not find the adapter");
}

DriverRun::~DriverRun()
{
    // The port driver lets go of the machine's bus before the machine goes.
    port_.reset();
}

void DriverRun::RequireClean(const std::string& what, std::initializer_list<sim::CheckKind> provoked)
{
    if (!port_->Contract().Clean()) {
        std::string lines;
        for (const auto& line : port_->Contract().Describe()) {
            lines += "\n  " + line;
        }
        Breach("after " + what + ", the port driver contract was broken:" + lines);
    }
    const sim::CheckReport& checks = machine_->Checks();
    for (size_t k = 0; k < static_cast<size_t>(sim::CheckKind::KindCount); ++k) {
        const auto kind = static_cast<sim::CheckKind>(k);
        // Only what fired since the last look: an earlier step's provoked
        // checks are no breach of this one.
        const bool fired = checks.Count(kind) != seen_[k];
        seen_[k] = checks.Count(kind);
        if (fired && std::find(provoked.begin(), provoked.end(), kind) == provoked.end()) {
            Breach("after " + what + ", the machine check '" + sim::CheckName(kind) + "' fired:\n" +
                   checks.Describe());
        }
    }
}

}  // namespace orvane::fuzz
