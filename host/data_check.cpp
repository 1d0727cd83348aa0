#include "host/data_check.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace orvane::host {
namespace {

// What the driver sends when a target asks for more than the buffer holds.
constexpr uint8_t kFillByte = 0x00;

enum class Way { None, In, Out, Either };

// The unspecified-direction flag is the data-in and data-out bits together, so masking with it
// leaves one of four values: neither bit, either one alone, or both.
Way WayOf(ULONG flags) {
    switch (flags & SRB_FLAGS_UNSPECIFIED_DIRECTION) {
        case SRB_FLAGS_DATA_IN: return Way::In;
        case SRB_FLAGS_DATA_OUT: return Way::Out;
        case SRB_FLAGS_UNSPECIFIED_DIRECTION: return Way::Either;
        default: return Way::None;
    }
}

// The first index where the two differ, within the shorter of them.
std::optional<size_t> FirstDifference(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // Only the common length is compared: {1,2,3} against {1,2} gives no difference. Callers have
    // to check lengths on their own.
    const size_t n = std::min(a.size(), b.size());
    const auto [ia, ib] = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
    if (ia == a.begin() + static_cast<std::ptrdiff_t>(n)) return std::nullopt;
    return static_cast<size_t>(ia - a.begin());
}

std::optional<size_t> FirstNotFill(std::span<const uint8_t> bytes) {
    const auto it = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != kFillByte; });
    if (it == bytes.end()) return std::nullopt;
    return static_cast<size_t>(it - bytes.begin());
}

// Collects findings in the order the checks run. Take moves the list out, so it belongs at the
// very end.
class Findings {
public:
    void Add(Violation kind, std::string detail) { list_.push_back({kind, std::move(detail)}); }
    std::vector<DataFinding> Take() { return std::move(list_); }

    // Bytes a target took beyond what the request gives it must be the fill.
    void FillOnly(std::span<const uint8_t> taken, size_t offset, const char* what) {
        if (const auto k = FirstNotFill(taken)) {
            // The index within the span is shifted by offset to name the byte's place in the whole
            // transfer: index 2 of a span that starts at byte 512 is reported as byte 514.
            Add(Violation::DataNotAsMoved,
                fmt::format("the target took 0x{:02x} as data-out byte {} ({}); only the fill "
                            "0x{:02x} may go there",
                            taken[*k], offset + *k, what, kFillByte));
        }
    }

private:
    std::vector<DataFinding> list_;
};

}  // namespace

// The whole block is first filled with the guard value and the data is then copied into the
// middle, so a 512-byte buffer takes 640 bytes. The length is widened to size_t before the guards
// are added, so the sum is not done in 32 bits.
HeldBuffer::HeldBuffer(const void* caller, uint32_t length)
    : storage_(size_t{length} + 2 * kGuardBytes, kGuardValue), length_(length) {
    // An empty request may come with a null pointer, which memcpy must not be given.
    if (length != 0) std::memcpy(Data(), caller, length);
}

std::span<const uint8_t> HeldBuffer::Contents() const {
    return {storage_.data() + kGuardBytes, length_};
}

// A stray write that happens to store the guard value itself is not counted.
size_t HeldBuffer::GuardsBroken() const {
    const auto broken = [](auto first, auto last) {
        return static_cast<size_t>(std::count_if(first, last, [](uint8_t b) { return b != kGuardValue; }));
    };
    const auto front = storage_.begin();
    const auto back = storage_.begin() + static_cast<std::ptrdiff_t>(kGuardBytes + length_);
    return broken(front, front + kGuardBytes) + broken(back, storage_.end());
}

std::vector<DataFinding> CheckRequestData(const SCSI_REQUEST_BLOCK& final,
                                          const RequestedData& asked, const HeldBuffer* held,
                                          const hosted::DataPhaseRecord* bus) {
    Findings findings;
    const size_t askedLength = asked.original.size();
    const size_t reported = final.DataTransferLength;
    const Way way = WayOf(asked.flags);
    const std::span<const uint8_t> contents = held ? held->Contents() : std::span<const uint8_t>{};

    if (held != nullptr) {
        if (const size_t broken = held->GuardsBroken()) {
            findings.Add(Violation::WroteOutsideBuffer,
                         fmt::format("{} byte(s) just outside the {}-byte buffer changed", broken,
                                     askedLength));
        }
        if (way == Way::Out) {
            if (const auto k = FirstDifference(contents, asked.original)) {
                findings.Add(Violation::WroteOutsideBuffer,
                             fmt::format("data-out buffer byte {} written (0x{:02x} became 0x{:02x})",
                                         *k, asked.original[*k], contents[*k]));
            }
        }
    }
    if (reported > askedLength) {
        findings.Add(Violation::LengthOverstated,
                     fmt::format("length {} reported for a {}-byte buffer", reported, askedLength));
    }
    // A success says the whole length moved, and the SRB alone shows when it
    // says otherwise: no bus is needed for that, nor one in step with the link.
    if (final.SrbStatus == SRB_STATUS_SUCCESS && reported != askedLength) {
        findings.Add(Violation::SuccessNotExact,
                     fmt::format("SUCCESS with length {} of {}", reported, askedLength));
    }
    // Where a block crossed the link out of step with the target, the
    // machine's own check has said so; what is in that block is not the
    // link's to know, so the bytes are not held against the bus here. Nor
    // where the target itself broke the handshake's direction, or moved data
    // before it took a command: the bytes on the bus then were nobody's to
    // send, and the driver served them as excess.
    if (bus == nullptr || bus->linkOutOfStep || bus->targetOffProtocol) return findings.Take();

    const std::span<const uint8_t> sent = bus->toInitiator;
    const std::span<const uint8_t> taken = bus->fromInitiator;
    // After a byte's handshake was cut short (a reset, a target gone with
    // REQ and ACK up), the one byte the adapter's read buffer (or the
    // controller) held as it happened is more than the bus can tell of.
    const size_t cutShortSlack = bus->byteCutShort ? 1 : 0;
    const bool bothWays = !sent.empty() && !taken.empty();
    const bool dataIn = way == Way::In || (way == Way::Either && !sent.empty() && taken.empty());
    const bool dataOut = way == Way::Out || (way == Way::Either && sent.empty() && !taken.empty());

    if (dataIn) {
        if (reported > sent.size() + cutShortSlack) {
            findings.Add(Violation::LengthOverstated,
                         fmt::format("length {} reported, the target sent {} byte(s)", reported,
                                     sent.size()));
        }
        const auto delivered = contents.first(std::min({reported, askedLength, contents.size()}));
        if (const auto k = FirstDifference(delivered, sent)) {
            findings.Add(Violation::DataNotAsMoved,
                         fmt::format("data-in byte {} is 0x{:02x}, the target sent 0x{:02x}", *k,
                                     delivered[*k], sent[*k]));
        }
        findings.FillOnly(taken, 0, "a data-in request");
    } else if (dataOut) {
        if (reported > taken.size() + cutShortSlack) {
            findings.Add(Violation::LengthOverstated,
                         fmt::format("length {} reported, the target took {} byte(s)", reported,
                                     taken.size()));
        }
        if (const auto k = FirstDifference(taken, asked.original)) {
            findings.Add(Violation::DataNotAsMoved,
                         fmt::format("the target took 0x{:02x} as data-out byte {}, the buffer "
                                     "holds 0x{:02x}",
                                     taken[*k], *k, asked.original[*k]));
        }
        if (taken.size() > askedLength) {
            findings.FillOnly(taken.subspan(askedLength), askedLength, "past the buffer");
        }
    } else if (way == Way::None) {
        findings.FillOnly(taken, 0, "a request with no data");
    }

    if (final.SrbStatus == SRB_STATUS_SUCCESS) {
        const bool exact = !bothWays && ((dataIn && sent.size() == askedLength) ||
                                         (dataOut && taken.size() == askedLength) ||
                                         (askedLength == 0 && sent.empty() && taken.empty()));
        if (!exact) {
            findings.Add(Violation::SuccessNotExact,
                         fmt::format("SUCCESS, but the target sent {} and took {} byte(s) of a "
                                     "{}-byte {} request",
                                     sent.size(), taken.size(), askedLength,
                                     way == Way::In    ? "data-in"
                                     : way == Way::Out ? "data-out"
                                     : way == Way::None ? "no-data"
                                                        : "either-way"));
        }
    }
    return findings.Take();
}

}  // namespace orvane::host
