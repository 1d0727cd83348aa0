// The machine's events decoded into records a person reads: operation
// codes, status and message bytes by name, controller registers by name,
// the port's control and status lines by level, a selection no target
// answered as an event of its own, and times from the trace's first event.
// The text trace prints the records; a JSON document keeps their fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "sim/machine/observer.h"

namespace orvane::sim {

struct TraceField {
    std::string name;
    std::variant<uint64_t, std::string> value;
};

struct TraceRecord {
    uint64_t time = 0;       // ns after the trace's first event
    const char* level = "";  // "port", "link" or "bus"
    std::string event;       // "out", "register_write", "byte", "selection_timeout", ...
    std::string text;        // the words the text trace prints after the level
    std::vector<TraceField> fields;
};

class TraceDecoder final : public Observer {
public:
    TraceDecoder(TraceLevels levels, std::function<void(const TraceRecord&)> sink)
        : levels_(levels), sink_(std::move(sink)) {}
    void OnPortAccess(const PortAccess& access) override;
    void OnLinkEvent(const LinkEvent& event) override;
    void OnBusEvent(const BusEvent& event) override;

private:
    void Emit(uint64_t time, const char* level, std::string event, std::string text,
              std::vector<TraceField> fields);
    void SelectionTimedOut(uint64_t time);

    TraceLevels levels_;
    std::function<void(const TraceRecord&)> sink_;
    bool started_ = false;
    uint64_t origin_ = 0;
    // Selection: the ids on the bus while no target has answered yet.
    bool selecting_ = false;
    uint8_t selectionIds_ = 0;
    uint8_t arbitrationIds_ = 0;
    // The command bytes of the phase so far: the first is the operation code.
    uint32_t commandBytes_ = 0;
};

// The controller's registers by number, as read and as written.
const char* ControllerRegisterName(uint8_t reg, bool write);

}  // namespace orvane::sim
