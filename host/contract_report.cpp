#include "host/contract_report.h"

#include <fmt/format.h>

namespace orvane::host {

std::string_view ViolationName(Violation kind) {
    switch (kind) {
        case Violation::CompletedTwice: return "SRB completed twice";
        case Violation::CompletedUnknownSrb: return "completion of an SRB never handed out";
        case Violation::CompletedWithBadStatus: return "completion with an invalid SRB status";
        case Violation::NotCompleted: return "SRB not completed by HwStartIo";
        case Violation::TouchedAfterCompletion: return "SRB changed after completion";
        case Violation::NextRequestMissing: return "request held back: no NextRequest";
        case Violation::StallTooLong: return "stall of 1 ms or more";
        case Violation::BadFindAdapterResult: return "HwFindAdapter result invalid";
        case Violation::BadConfiguration: return "configuration field invalid";
        case Violation::ClaimedRangeAccess: return "port access inside a claimed range";
        case Violation::BadNotification: return "notification type invalid or unsupported";
        case Violation::NotificationOutsideCall: return "notification outside a miniport call";
        case Violation::ForeignAdapterRecord: return "service called with a foreign adapter record";
        case Violation::DataNotAsMoved: return "data not as it crossed the bus";
        case Violation::LengthOverstated: return "length beyond what crossed the bus";
        case Violation::SuccessNotExact: return "success without the exact transfer";
        case Violation::WroteOutsideBuffer: return "memory written outside the buffer";
        case Violation::ImageOutOfBounds: return "image access outside what it was given";
        case Violation::ImageStackDiscipline: return "image routine broke the calling convention";
        case Violation::ImageFault: return "image stopped on a fault";
    }
    return "unknown violation";
}

// The SRB is kept as a bare pointer and not copied; Describe prints its address and does not read
// through it.
void ContractReport::Record(Violation kind, std::string call, const SCSI_REQUEST_BLOCK* srb,
                            std::string detail) {
    ++counts_[static_cast<size_t>(kind)];
    records_.push_back(ViolationRecord{kind, std::move(call), srb, std::move(detail)});
}

// Lines come out in the order of the enumeration, not of time. Three early returns without
// completion would read "SRB not completed by HwStartIo: 3 (first in HwStartIo, SRB 0x...: ...)".
std::vector<std::string> ContractReport::Describe() const {
    std::vector<std::string> lines;
    for (size_t k = 0; k < kViolationKinds; ++k) {
        if (counts_[k] == 0) continue;
        const auto kind = static_cast<Violation>(k);
        for (const ViolationRecord& first : records_) {
            if (first.kind != kind) continue;
            std::string srb = first.srb ? fmt::format(", SRB {}", fmt::ptr(first.srb)) : "";
            lines.push_back(fmt::format("{}: {} (first in {}{}: {})", ViolationName(kind),
                                        counts_[k], first.call, srb, first.detail));
            // Records are in order of arrival, so the first match is the earliest one; the counter
            // already stands for the rest.
            break;
        }
    }
    return lines;
}

}  // namespace orvane::host
