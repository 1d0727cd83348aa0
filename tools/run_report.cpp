#include "tools/run_report.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/status_names.h"
#include "tools/session.h"

namespace orvane::tools {
namespace {

// What the ppdev translation did, where it ran.
std::string PpdevLines(const Session& session) {
    const auto tally = session.PpdevTally();
    if (!tally) {
        return "";
    }
    return fmt::format(
        "ppdev translation: {} accesses at the port, {} device calls ({:.3f} per access), "
        "{} control writes made as two\n",
        tally->accesses, tally->calls,
        tally->accesses == 0
            ? 0.0
            : static_cast<double>(tally->calls) / static_cast<double>(tally->accesses),
        tally->splitWrites);
}

// A real port has no checks; what is said of it instead is what the run
// stood on: the port, the clock and what the system gave the driver's thread.
std::string HardwareLines(const Session& session) {
    std::string text = fmt::format("real port: {}; times are on the host clock\n",
                                   session.Hardware()->Description());
    if (const auto* footing = session.Footing()) {
        text += footing->priority + "\n" + footing->memory + "\n";
    }
    text += "interrupt masking: not available in user space; the driver's masked stretches are "
            "timed, not masked\n";
    if (session.PpdevTally()) {
        text += PpdevLines(session);
    } else {
        text += fmt::format("direct port access: {} accesses, one instruction each\n",
                            session.Hardware()->Accesses());
    }
    return text;
}

}  // namespace

void RunReport::Add(const Session& session, const std::string& machineName) {
    // A real port has no simulator to check it.
    static const sim::CheckReport kNoChecks;
    const sim::CheckReport& checks = session.Simulated() ? session.Machine().Checks() : kNoChecks;
    for (size_t i = 0; i < static_cast<size_t>(sim::CheckKind::KindCount); ++i) {
        const auto kind = static_cast<sim::CheckKind>(i);
        const uint64_t count = checks.Count(kind);
        if (count == 0) {
            continue;
        }
        Kind& entry = checks_[sim::CheckName(kind)];
        entry.count += count;
        if (entry.first.empty()) {
            for (const auto& record : checks.Records()) {
                if (record.kind == kind) {
                    entry.first =
                        fmt::format("{}: at {:.3f} us: {}", machineName,
                                    static_cast<double>(record.time) / 1000.0, record.detail);
                    break;
                }
            }
        }
    }
    const host::ContractReport& contract = session.Port().Contract();
    for (size_t i = 0; i < host::kViolationKinds; ++i) {
        const auto kind = static_cast<host::Violation>(i);
        const size_t count = contract.Count(kind);
        if (count == 0) {
            continue;
        }
        Kind& entry = contract_[std::string(host::ViolationName(kind))];
        entry.count += count;
        if (entry.first.empty()) {
            for (const auto& record : contract.Records()) {
                if (record.kind == kind) {
                    entry.first =
                        fmt::format("{}: {}: {}", machineName, record.call, record.detail);
                    break;
                }
            }
        }
    }
    for (const auto& log : session.Port().ErrorLog()) {
        errorLog_.push_back(fmt::format("{}: {} target {} lun {} unique id 0x{:08X}{}", machineName,
                                        host::ErrorLogCodeName(log.errorCode), log.targetId,
                                        log.lun, log.uniqueId,
                                        log.srb == nullptr ? ", no SRB" : ""));
        loggedErrors_.push_back(LoggedError{.machine = machineName,
                                            .errorCode = log.errorCode,
                                            .pathId = log.pathId,
                                            .targetId = log.targetId,
                                            .lun = log.lun,
                                            .uniqueId = log.uniqueId,
                                            .withSrb = log.srb != nullptr});
    }
    checkReports_.emplace_back(machineName, session.Simulated()
                                                ? checks.Describe() + PpdevLines(session)
                                                : HardwareLines(session));
    PortDriverReport own{.machine = machineName,
                         .figures = contract.Figures(),
                         .figureLines = contract.DescribeFigures(),
                         .recoveries = contract.Recoveries(),
                         .recoveryLines = contract.DescribeRecoveries()};
    for (const std::string& line : own.recoveryLines) {
        recoveryLines_.push_back(fmt::format("{}: {}", machineName, line));
    }
    portDriverReports_.push_back(std::move(own));
}

std::string RunReport::PortDriverReports() const {
    std::string text;
    for (const PortDriverReport& report : portDriverReports_) {
        text += fmt::format("port driver report of {} (stall totals and masked stretches per "
                            "routine call, the longest):\n",
                            report.machine);
        for (const std::string& line : report.figureLines) text += "  " + line + '\n';
        for (const std::string& line : report.recoveryLines) text += "  " + line + '\n';
    }
    return text;
}

nlohmann::json RunReport::PortDriverReportsJson() const {
    nlohmann::json out = nlohmann::json::array();
    for (const PortDriverReport& report : portDriverReports_) {
        nlohmann::json figures = nlohmann::json::object();
        for (const auto& [routine, f] : report.figures) {
            figures[routine] = {{"calls", f.calls},
                                {"longest_stall_total_us", f.longestStallTotalUs},
                                {"longest_masked_ns", f.longestMaskedNs}};
        }
        nlohmann::json recoveries = nlohmann::json::array();
        for (const host::RecoveryRecord& r : report.recoveries) {
            recoveries.push_back({{"after", r.call}, {"detail", r.detail}});
        }
        out.push_back(
            {{"machine", report.machine}, {"routines", figures}, {"recoveries", recoveries}});
    }
    return out;
}

nlohmann::json RunReport::RecoveriesJson() const {
    nlohmann::json out = nlohmann::json::array();
    for (const PortDriverReport& report : portDriverReports_) {
        for (const host::RecoveryRecord& r : report.recoveries) {
            out.push_back({{"machine", report.machine}, {"after", r.call}, {"detail", r.detail}});
        }
    }
    return out;
}

std::vector<std::string> RunReport::ViolationLines() const {
    std::vector<std::string> lines;
    for (const auto& [name, kind] : checks_) {
        lines.push_back(fmt::format("simulator check {}: {} ({})", name, kind.count, kind.first));
    }
    for (const auto& [name, kind] : contract_) {
        lines.push_back(
            fmt::format("port driver contract {}: {} ({})", name, kind.count, kind.first));
    }
    return lines;
}

std::string RunReport::CheckReports() const {
    std::string text;
    for (const auto& [machine, report] : checkReports_) {
        text += fmt::format("check report of {}:\n{}", machine, report);
        if (!report.empty() && report.back() != '\n') {
            text += '\n';
        }
    }
    return text;
}

nlohmann::json RunReport::ViolationsJson() const {
    nlohmann::json out = {{"simulator", nlohmann::json::object()},
                          {"port_driver", nlohmann::json::object()}};
    for (const auto& [name, kind] : checks_) {
        out["simulator"][name] = {{"count", kind.count}, {"first", kind.first}};
    }
    for (const auto& [name, kind] : contract_) {
        out["port_driver"][name] = {{"count", kind.count}, {"first", kind.first}};
    }
    return out;
}

nlohmann::json RunReport::ErrorLogJson() const {
    nlohmann::json out = nlohmann::json::array();
    for (const LoggedError& log : loggedErrors_) {
        out.push_back({{"machine", log.machine},
                       {"error_code", log.errorCode},
                       {"error_name", host::ErrorLogCodeName(log.errorCode)},
                       {"path", log.pathId},
                       {"target", log.targetId},
                       {"lun", log.lun},
                       {"unique_id", log.uniqueId},
                       {"with_srb", log.withSrb}});
    }
    return out;
}

nlohmann::json RunReport::CheckReportsJson() const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [machine, report] : checkReports_) {
        out.push_back({{"machine", machine}, {"report", report}});
    }
    return out;
}

}  // namespace orvane::tools
