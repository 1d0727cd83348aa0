#include "tools/run_context.h"

#include <filesystem>

#include "tools/data_files.h"
#include "tools/text_format.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <iostream>
#include <variant>

#include "tools/adapter_id.h"

namespace orvane::tools {
namespace {

sim::TraceLevels LevelsFor(TraceLevel level) {
    switch (level) {
    case TraceLevel::Bus:
        return {.ports = false, .link = false, .bus = true};
    case TraceLevel::Link:
        return {.ports = false, .link = true, .bus = true};
    case TraceLevel::Port:
        return {.ports = true, .link = true, .bus = true};
    }
    return {};
}

nlohmann::json RecordJson(const sim::TraceRecord& record) {
    nlohmann::json out = {{"time_ns", record.time},
                          {"level", record.level},
                          {"event", record.event},
                          {"text", record.text}};
    for (const auto& field : record.fields) {
        std::visit([&](const auto& value) { out[field.name] = value; }, field.value);
    }
    return out;
}

// The waveform shows the port the adapter hangs on.
uint16_t AdapterBase(const sim::MachineConfig& config) {
    for (const auto& port : config.ports) {
        if (port.adapter) {
            return port.base;
        }
    }
    return config.ports.empty() ? 0x378 : config.ports.front().base;
}

}  // namespace

void RunContext::FanOut::OnPortAccess(const sim::PortAccess& access) {
    for (auto* observer : observers) {
        observer->OnPortAccess(access);
    }
}

void RunContext::FanOut::OnLinkEvent(const sim::LinkEvent& event) {
    for (auto* observer : observers) {
        observer->OnLinkEvent(event);
    }
}

void RunContext::FanOut::OnBusEvent(const sim::BusEvent& event) {
    for (auto* observer : observers) {
        observer->OnBusEvent(event);
    }
}

RunContext::RunContext(const Invocation& invocation, Output& output)
    : invocation_(invocation), output_(output),
      traceRecords_(std::make_unique<nlohmann::json>(nlohmann::json::array())) {
    if (invocation.trace) {
        // A text run streams the trace as it happens; a JSON run keeps its
        // records for the document.
        if (output.Json()) {
            recordTrace_ = std::make_unique<sim::TraceDecoder>(
                LevelsFor(*invocation.trace), [this](const sim::TraceRecord& record) {
                    traceRecords_->push_back(RecordJson(record));
                });
            fanOut_.observers.push_back(recordTrace_.get());
        } else {
            textTrace_ = std::make_unique<sim::TextTrace>(std::cout, LevelsFor(*invocation.trace));
            fanOut_.observers.push_back(textTrace_.get());
        }
    }
}

RunContext::RunContext(const Invocation& invocation, Output& output, Session& machine)
    : invocation_(invocation), output_(output),
      traceRecords_(std::make_unique<nlohmann::json>(nlohmann::json::array())),
      borrowed_(&machine) {}

RunContext::~RunContext() = default;

Session& RunContext::Open() {
    if (borrowed_ != nullptr) {
        return *borrowed_;
    }
    if (session_) {
        return *session_;
    }
    SessionSetup setup;
    RefuseMachineFlagsWithHardware(invocation_.machine);
    setup.machine = BuildMachineConfig(invocation_.machine);
    setup.options = invocation_.machine.options;
    setup.throughPpdev = invocation_.machine.throughPpdev;
    if (invocation_.machine.hardware) {
        setup.hardware = ParseHardwareFlag(*invocation_.machine.hardware);
        // Said before anything reaches the port, and first, so that nobody
        // misses it.
        std::cerr << RealPortWarning(invocation_.verb, *invocation_.machine.hardware) << '\n';
        return Start(std::move(setup), *invocation_.machine.hardware);
    }
    return Start(std::move(setup), "the machine");
}

Session& RunContext::OpenMachine(const sim::MachineConfig& config,
                                 const std::optional<std::string>& options,
                                 const std::string& name) {
    if (borrowed_ != nullptr) {
        throw ToolError(ExitCode::Usage,
                        "a script's lines share one machine; this verb builds its own");
    }
    if (invocation_.machine.hardware) {
        throw ToolError(
            ExitCode::Usage,
            "this verb builds simulated machines of its own; it cannot run with --hardware");
    }
    Close();
    SessionSetup setup;
    setup.machine = config;
    setup.options = options;
    return Start(std::move(setup), name);
}

Session& RunContext::Start(SessionSetup setup, const std::string& name) {
    if (invocation_.driver) {
        setup.driverImage = *invocation_.driver;
    }
    if (!setup.hardware) {
        RefuseDeviceOnAdapterId(setup.machine, setup.options);
    }
    // The waveform file opens with the machine, where a failure is the
    // verb's to report.
    if (invocation_.vcd && !vcdTrace_) {
        if (*invocation_.vcd == "-") {
            // The waveform has stdout to itself.
            if (output_.Json()) {
                throw ToolError(ExitCode::Usage,
                                "--vcd - writes the waveform to stdout, where --json puts its "
                                "document: give --vcd a FILE, or leave out --json");
            }
            if (invocation_.trace) {
                throw ToolError(ExitCode::Usage,
                                "--vcd - writes the waveform to stdout, where --level puts the "
                                "text trace: give --vcd a FILE, or leave out --level");
            }
            vcdStream_ = &std::cout;
        } else {
            RefuseImageAsOutput(*invocation_.vcd, setup.machine);
            vcdFile_.open(*invocation_.vcd, std::ios::trunc);
            if (!vcdFile_) {
                throw ToolError(ExitCode::FileError,
                                fmt::format("{}: cannot open for writing", *invocation_.vcd));
            }
            vcdStream_ = &vcdFile_;
        }
        vcdTrace_ = std::make_unique<sim::VcdTrace>(*vcdStream_, AdapterBase(setup.machine));
        fanOut_.observers.push_back(vcdTrace_.get());
    }
    setup.observer = fanOut_.observers.empty() ? nullptr : &fanOut_;
    setup.observeStartup = invocation_.traceStartup;
    session_ = std::make_unique<Session>(setup);
    sessionName_ = name;
    session_->RequireAdapter();
    return *session_;
}

void RunContext::FinishWaveform() {
    if (!vcdTrace_) {
        return;
    }
    vcdTrace_->Finish();
    vcdTrace_.reset();
    if (vcdStream_ == &vcdFile_) {
        vcdFile_.close();
    } else {
        vcdStream_->flush();
    }
    if (!*vcdStream_) {
        throw ToolError(ExitCode::FileError,
                        fmt::format("{}: write failed", *invocation_.vcd == "-"
                                                            ? std::string("stdout")
                                                            : *invocation_.vcd));
    }
}

void RunContext::Close() {
    if (!session_) {
        FinishWaveform();
        return;
    }
    // The report is taken even when the images cannot be written back.
    report_.Add(*session_, sessionName_);
    std::unique_ptr<Session> ending = std::move(session_);
    ending->Flush();
    FinishWaveform();
}

void RunContext::RefuseAsOutput(const std::string& path) const {
    // A script's line runs on the script's machine, built from the script's
    // flags, not the line's. A real port has no images.
    if (borrowed_ != nullptr ? borrowed_->Simulated() : !invocation_.machine.hardware) {
        RefuseImageAsOutput(path, borrowed_ != nullptr ? borrowed_->Machine().Config()
                                                       : BuildMachineConfig(invocation_.machine));
    }
    for (const std::string& input : invocation_.inputsInUse) {
        std::error_code ignored;
        if (path != "-" && std::filesystem::equivalent(path, input, ignored)) {
            throw ToolError(
                ExitCode::Usage,
                fmt::format("{}: is the script being run; choose another output file", path));
        }
    }
}

void RunContext::RefuseDataOnStdout(const std::string& asked) const {
    std::string holder;
    if (output_.Json()) {
        holder = "--json puts its document";
    } else if (borrowed_ != nullptr) {
        holder = "the script reports each line";
    } else if (invocation_.vcd == "-") {
        holder = "trace --vcd - writes the waveform";
    } else {
        return;
    }
    throw ToolError(ExitCode::Usage,
                    fmt::format("{} sends the data to stdout, where {}: write it to a file instead",
                                asked, holder));
}

std::vector<std::string> RunContext::TakeImageFaults() {
    Session* session = borrowed_ != nullptr ? borrowed_ : session_.get();
    return session != nullptr && session->Simulated() ? session->Machine().TakeImageFaults()
                                                      : std::vector<std::string>{};
}

nlohmann::json RunContext::TakeTrace() {
    nlohmann::json records = std::move(*traceRecords_);
    *traceRecords_ = nlohmann::json::array();
    return records;
}

VerbOutcome RunRoutine(const Invocation& invocation, RunContext& context) {
    try {
        invocation.run(context);
    } catch (const ToolError& failure) {
        // A MEDIUM ERROR from a disk whose image failed says why: the
        // system's reason (no space, an I/O error) is the one to act on.
        std::string message = failure.what();
        for (const std::string& fault : context.TakeImageFaults()) {
            if (message.find(fault) == std::string::npos) {
                message += " (" + fault + ")";
            }
        }
        return {failure.Code(), message};
    } catch (const std::bad_alloc&) {
        return {ExitCode::Internal, "out of memory"};
    } catch (const std::exception& failure) {
        return {ExitCode::Internal, failure.what()};
    }
    return {};
}

void ReportUsageError(const std::string& verb, const std::string& message, bool json) {
    std::cerr << (verb.empty() ? "orvane: " : fmt::format("orvane {}: ", verb))
              << Printable(message) << " (see orvane --help)\n";
    if (json) {
        Output output(true);
        output.Doc() = {{"verb", verb.empty() ? nlohmann::json(nullptr) : nlohmann::json(verb)},
                        {"exit_code", ToInt(ExitCode::Usage)},
                        {"error", message},
                        {"violations", RunReport().ViolationsJson()}};
        output.Finish();
    }
}

ExitCode RunVerb(const Invocation& invocation) {
    Output output(invocation.json);
    if (invocation.vcd == "-") {
        output.GiveStdoutToData();
    }
    VerbOutcome outcome;
    RunReport report;
    nlohmann::json trace;
    {
        RunContext context(invocation, output);
        outcome = RunRoutine(invocation, context);
        try {
            context.Close();
        } catch (const ToolError& failure) {
            // The first failure is the one the user needs to hear about.
            if (outcome.code == ExitCode::Success) {
                outcome = {failure.Code(), failure.what()};
            }
        }
        report = context.Report();
        trace = context.TakeTrace();
    }
    ExitCode code = outcome.code;
    const std::string& error = outcome.error;

    const std::string prefix = fmt::format("orvane {}: ", invocation.verb);
    if (invocation.log) {
        for (const auto& line : report.ErrorLogLines()) {
            std::cerr << prefix << "error log: " << line << '\n';
        }
        for (const auto& line : report.RecoveryLines()) {
            std::cerr << prefix << "port driver: " << line << '\n';
        }
    }
    if (invocation.verbose && !invocation.json) {
        std::cerr << report.CheckReports();
        std::cerr << report.PortDriverReports();
    }
    for (const auto& line : report.ViolationLines()) {
        std::cerr << prefix << line << '\n';
    }
    if (report.Violated()) {
        // Outranks every other outcome: a broken rule must never pass for a
        // plain failure, or for success.
        code = ExitCode::Violation;
    }
    if (!error.empty()) {
        std::cerr << prefix << Printable(error) << '\n';
    }

    if (output.Json()) {
        nlohmann::json& doc = output.Doc();
        doc["verb"] = invocation.verb;
        doc["exit_code"] = ToInt(code);
        doc["violations"] = report.ViolationsJson();
        if (!error.empty()) {
            doc["error"] = error;
        }
        if (invocation.log) {
            doc["error_log"] = report.ErrorLogJson();
            doc["recoveries"] = report.RecoveriesJson();
        }
        if (invocation.verbose) {
            doc["check_reports"] = report.CheckReportsJson();
            doc["port_driver_reports"] = report.PortDriverReportsJson();
        }
        if (invocation.trace) {
            doc["trace"] = trace;
        }
    }
    if (!output.Finish()) {
        std::cerr << prefix << "could not write to stdout\n";
        if (code == ExitCode::Success) {
            code = ExitCode::FileError;
        }
    }
    return code;
}

}  // namespace orvane::tools
