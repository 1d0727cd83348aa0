// Sense data as the port driver delivered it: the bytes, and the three
// fields a class driver acts on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvane::host {

struct SenseData {
    std::vector<uint8_t> bytes;
    uint8_t key = 0;   // byte 2, bits 3-0
    uint8_t asc = 0;   // byte 12
    uint8_t ascq = 0;  // byte 13
};

// The fields are read wherever the bytes reach, whatever the response code
// says: a class driver acts on the key of any answer it got.
SenseData DecodeSense(std::span<const uint8_t> bytes);

}  // namespace orvane::host
