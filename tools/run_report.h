// What the sessions of one run left behind besides the verb's result: the
// simulator's check violations, the port driver's contract violations and
// the driver's error-log entries, gathered from every machine the run used
// (bench uses several), for the summary on stderr, --log and -v.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/contract_report.h"

namespace orvane::tools {

class Session;

class RunReport {
public:
    // Takes what the session recorded; call once per session, before it ends.
    void Add(const Session& session, const std::string& machineName);

    // Any check or contract violated in any session.
    bool Violated() const { return !checks_.empty() || !contract_.empty(); }
    // One line per kind of violation with its count, e.g.
    // "simulator check AccessUnmasked: 3 (first at 12.000 us: ...)".
    std::vector<std::string> ViolationLines() const;
    // One line per error-log entry.
    const std::vector<std::string>& ErrorLogLines() const { return errorLog_; }
    // The simulator's full check report of each machine (for -v).
    std::string CheckReports() const;
    // The port driver's figures per miniport routine and its recoveries, of
    // each machine (for -v).
    std::string PortDriverReports() const;
    // One line per recovery the port driver made (a request that outlived
    // its time-out, the bus reset that followed), for --log.
    const std::vector<std::string>& RecoveryLines() const { return recoveryLines_; }

    nlohmann::json ViolationsJson() const;
    nlohmann::json ErrorLogJson() const;
    nlohmann::json CheckReportsJson() const;
    nlohmann::json PortDriverReportsJson() const;
    nlohmann::json RecoveriesJson() const;

private:
    struct Kind {
        uint64_t count = 0;
        std::string first;  // the first breach, in words
    };
    std::map<std::string, Kind> checks_;
    std::map<std::string, Kind> contract_;
    // An error-log entry as the run reports it: the driver's fields, no SRB
    // pointer (the request is gone once its session ends).
    struct LoggedError {
        std::string machine;
        uint32_t errorCode = 0;
        uint8_t pathId = 0;
        uint8_t targetId = 0;
        uint8_t lun = 0;
        uint32_t uniqueId = 0;
        bool withSrb = false;
    };
    std::vector<std::string> errorLog_;
    std::vector<LoggedError> loggedErrors_;
    std::vector<std::pair<std::string, std::string>> checkReports_;  // machine, report
    // The port driver's own report of one machine.
    struct PortDriverReport {
        std::string machine;
        std::map<std::string, host::RoutineFigures> figures;
        std::vector<std::string> figureLines;
        std::vector<host::RecoveryRecord> recoveries;
        std::vector<std::string> recoveryLines;
    };
    std::vector<PortDriverReport> portDriverReports_;
    std::vector<std::string> recoveryLines_;
};

}  // namespace orvane::tools
