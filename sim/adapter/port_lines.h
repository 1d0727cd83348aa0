// The parallel port's registers and the levels of the connector's lines
// they stand for: some register bits are the inverse of their line (the
// port inverts Busy, nStrobe, nAutoFd and nSelectIn), so a reader of a
// trace or a waveform sees each line as the cable carries it.
#pragma once

#include <cstdint>

namespace orvane::sim::port_lines {

enum class Register : uint8_t { Data, Status, Control, EppAddress, EppData, Other };

// The register a port address names; 0x3BC has no EPP registers.
inline uint16_t BaseOf(uint16_t port) { return port >= 0x3BC && port <= 0x3BF ? 0x3BC : port & ~7u; }
inline Register RegisterOf(uint16_t port)
{
    switch (port - BaseOf(port)) {
    case 0: return Register::Data;
    case 1: return Register::Status;
    case 2: return Register::Control;
    case 3: return Register::EppAddress;
    default: return port - BaseOf(port) < 8 ? Register::EppData : Register::Other;
    }
}

struct Line {
    const char* name;
    uint8_t bit;
    bool inverted;  // the register bit is 1 when the line is low
};

// Status register bits 3-7.
inline constexpr Line kStatusLines[] = {
    {"nError", 3, false}, {"Select", 4, false}, {"PaperOut", 5, false}, {"nAck", 6, false}, {"Busy", 7, true},
};
// Control register bits 0-3.
inline constexpr Line kControlLines[] = {
    {"nStrobe", 0, true}, {"nAutoFd", 1, true}, {"nInit", 2, false}, {"nSelectIn", 3, true},
};

inline bool Level(const Line& line, uint8_t registerValue)
{
    return (((registerValue >> line.bit) & 1) != 0) != line.inverted;
}

}  // namespace orvane::sim::port_lines
