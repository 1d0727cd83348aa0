// Fixed-format sense data (the REQUEST SENSE answer of a SCSI-2 target): a
// device builds it from the fields, the stand-in, the command and the NBD
// plugin read the fields back from the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scsi/sense_codes.h"

namespace orvane::scsi {

// The length of fixed-format sense data, what every SCSI-2 target gives.
constexpr uint8_t kFixedSenseLength = 18;

struct Sense {
    uint8_t key = sense_key::kNoSense;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    // Set when the information field holds something (a block address, a
    // residue): the VALID bit.
    std::optional<uint32_t> information;
    bool endOfMedium = false;  // EOM: the data ended before what was asked
    bool filemark = false;
    bool incorrectLength = false;
    bool deferred = false;  // response code 0x71: an error of an earlier command

    // The kFixedSenseLength bytes of fixed-format sense data.
    std::vector<uint8_t> Bytes() const;

    // Nullopt when the bytes are too short for the key or are not
    // fixed-format sense data; fields past where a short answer stops are 0.
    static std::optional<Sense> Parse(std::span<const uint8_t> bytes);

    // The key, code and qualifier wherever the bytes reach, whatever the
    // response code says: a class driver acts on the key of any answer it
    // got.
    static Sense Fields(std::span<const uint8_t> bytes);
};

// One line: "ILLEGAL REQUEST: INVALID FIELD IN CDB (asc 0x24, ascq 0x00)",
// with the information and a deferred error after it.
std::string DescribeSense(const Sense& sense);

}  // namespace orvane::scsi
