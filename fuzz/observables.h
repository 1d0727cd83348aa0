// What an input's run shows from outside the driver, as text, so that two
// runs of one input (the hosted build and a shipped image) can be compared
// line by line: every request's statuses, length, bytes and sense, then the
// port driver's error log, a digest of every port access (time, port,
// value, direction), the virtual time, every machine check's count and
// whether the port driver contract held.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/class_helpers.h"
#include "host/port_driver.h"
#include "sim/machine/machine.h"
#include "sim/machine/observer.h"

namespace orvane::fuzz {

class Observables : public sim::Observer {
public:
    void OnPortAccess(const sim::PortAccess& access) override;

    // One request as the class driver saw it; `buffer` is its data buffer
    // after the request.
    void Request(const host::CommandResult& result, std::span<const uint8_t> buffer);
    void Note(const std::string& line) { text_ += line + '\n'; }
    // Adds the end state of the machine and the port driver. `adapterLogId`
    // is the number the driver logs for its adapter (its record's address,
    // which differs between the builds), logged as "the adapter".
    void Finish(const sim::Machine& machine, const host::PortDriver& port, uint32_t adapterLogId);

    const std::string& Text() const { return text_; }
    // The machine's virtual time at the end.
    uint64_t EndNs() const { return endNs_; }

private:
    std::string text_;
    uint64_t endNs_ = 0;
    uint64_t digest_ = 0xcbf29ce484222325ull;  // every access folded in
    uint64_t accesses_ = 0;
};

// Breaches (naming `image` and the first line that differs) unless the two
// runs' observables are the same.
void RequireSame(const std::string& hosted, const std::string& shipped, const std::string& image);

}  // namespace orvane::fuzz
