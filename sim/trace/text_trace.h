// The ready-made formatter: one line per decoded record, the time from the
// trace's first event first, for example
//   "      12.000 us  port  out 0x37a control = 0x06: nStrobe 1 nAutoFd 0 nInit 1 nSelectIn 1"
//   "      12.000 us  link  read  reg 4 = 0x00 (bus status)"
//   "      13.000 us  bus   byte  command 0x12 INQUIRY (req/ack)"
#pragma once

#include <ostream>

#include "sim/machine/observer.h"
#include "sim/trace/trace_decoder.h"

namespace orvane::sim {

class TextTrace final : public Observer {
public:
    TextTrace(std::ostream& out, TraceLevels levels);
    void OnPortAccess(const PortAccess& access) override { decoder_.OnPortAccess(access); }
    void OnLinkEvent(const LinkEvent& event) override { decoder_.OnLinkEvent(event); }
    void OnBusEvent(const BusEvent& event) override { decoder_.OnBusEvent(event); }

private:
    TraceDecoder decoder_;
};

}  // namespace orvane::sim
