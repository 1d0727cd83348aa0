#include "tools/run_context.h"

#include <fmt/format.h>
#include <iostream>

namespace orvane::tools {
namespace {

sim::TraceLevels LevelsFor(TraceLevel level)
{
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

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

RunContext::RunContext(const Invocation& invocation, Output& output)
    : invocation_(invocation), output_(output)
{
    if (invocation.trace) {
        // A text run streams the trace as it happens; a JSON run keeps it
        // for the document.
        std::ostream& sink = output.Json() ? static_cast<std::ostream&>(traceBuffer_) : std::cout;
        trace_ = std::make_unique<sim::TextTrace>(sink, LevelsFor(*invocation.trace));
    }
}

RunContext::RunContext(const Invocation& invocation, Output& output, Session& machine)
    : invocation_(invocation), output_(output), borrowed_(&machine)
{
}

RunContext::~RunContext() = default;

Session& RunContext::Open()
{
    if (borrowed_ != nullptr) {
        return *borrowed_;
    }
    if (session_) {
        return *session_;
    }
    SessionSetup setup;
    setup.machine = BuildMachineConfig(invocation_.machine);
    setup.options = invocation_.machine.options;
    return Start(std::move(setup), "the machine");
}

Session& RunContext::OpenMachine(const sim::MachineConfig& config,
                                 const std::optional<std::string>& options, const std::string& name)
{
    if (borrowed_ != nullptr) {
        throw ToolError(ExitCode::Usage, "a script's lines share one machine; this verb builds its own");
    }
    Close();
    SessionSetup setup;
    setup.machine = config;
    setup.options = options;
    return Start(std::move(setup), name);
}

Session& RunContext::Start(SessionSetup setup, const std::string& name)
{
    setup.observer = trace_.get();
    setup.observeStartup = invocation_.traceStartup;
    session_ = std::make_unique<Session>(setup);
    sessionName_ = name;
    session_->RequireAdapter();
    return *session_;
}

void RunContext::Close()
{
    if (!session_) {
        return;
    }
    // The report is taken even when the images cannot be written back.
    report_.Add(*session_, sessionName_);
    std::unique_ptr<Session> ending = std::move(session_);
    ending->Flush();
}

std::string RunContext::TakeTrace()
{
    std::string text = traceBuffer_.str();
    traceBuffer_.str({});
    return text;
}

VerbOutcome RunRoutine(const Invocation& invocation, RunContext& context)
{
    try {
        invocation.run(context);
    } catch (const ToolError& failure) {
        return {failure.Code(), failure.what()};
    } catch (const std::bad_alloc&) {
        return {ExitCode::Internal, "out of memory"};
    } catch (const std::exception& failure) {
        return {ExitCode::Internal, failure.what()};
    }
    return {};
}

void ReportUsageError(const std::string& verb, const std::string& message, bool json)
{
    std::cerr << (verb.empty() ? "orvane: " : fmt::format("orvane {}: ", verb)) << message
              << " (see orvane --help)\n";
    if (json) {
        Output output(true);
        output.Doc() = {{"verb", verb.empty() ? nlohmann::json(nullptr) : nlohmann::json(verb)},
                        {"exit_code", ToInt(ExitCode::Usage)},
                        {"error", message},
                        {"violations", RunReport().ViolationsJson()}};
        output.Finish();
    }
}

ExitCode RunVerb(const Invocation& invocation)
{
    Output output(invocation.json);
    VerbOutcome outcome;
    RunReport report;
    std::string trace;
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
    }
    if (invocation.verbose && !invocation.json) {
        std::cerr << report.CheckReports();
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
        std::cerr << prefix << error << '\n';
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
        }
        if (invocation.verbose) {
            doc["check_reports"] = report.CheckReportsJson();
        }
        if (invocation.trace) {
            doc["trace"] = Lines(trace);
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
