#include "tools/run_context.h"

#include <fmt/format.h>
#include <iostream>

#include "tools/adapter_id.h"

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

RunContext::~RunContext() = default;

Session& RunContext::Open()
{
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
    Close();
    SessionSetup setup;
    setup.machine = config;
    setup.options = options;
    return Start(std::move(setup), name);
}

Session& RunContext::Start(SessionSetup setup, const std::string& name)
{
    RefuseDeviceOnAdapterId(setup.machine, setup.options);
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

ExitCode RunVerb(const Invocation& invocation)
{
    Output output(invocation.json);
    ExitCode code = ExitCode::Success;
    std::string error;
    auto fail = [&](ExitCode failure, const std::string& message) {
        // The first failure is the one the user needs to hear about.
        if (code == ExitCode::Success) {
            code = failure;
            error = message;
        }
    };
    RunReport report;
    std::string trace;
    {
        RunContext context(invocation, output);
        try {
            invocation.run(context);
        } catch (const ToolError& failure) {
            fail(failure.Code(), failure.what());
        } catch (const std::bad_alloc&) {
            fail(ExitCode::Internal, "out of memory");
        } catch (const std::exception& failure) {
            fail(ExitCode::Internal, failure.what());
        }
        try {
            context.Close();
        } catch (const ToolError& failure) {
            fail(failure.Code(), failure.what());
        }
        report = context.Report();
        trace = context.TakeTrace();
    }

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
