// The run of one verb: the output it writes to, the machine (or machines)
// it works on, and the report they leave behind. RunVerb ties it together
// and turns every outcome into the documented exit code.
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/trace/text_trace.h"
#include "sim/trace/trace_decoder.h"
#include "sim/trace/vcd_trace.h"
#include "tools/exit_codes.h"
#include "tools/invocation.h"
#include "tools/output.h"
#include "tools/run_report.h"
#include "tools/session.h"

namespace orvane::tools {

class RunContext {
public:
    RunContext(const Invocation& invocation, Output& output);
    // A verb of a script: it works on the script's machine, which outlives
    // it and is never closed by it.
    RunContext(const Invocation& invocation, Output& output, Session& machine);
    ~RunContext();

    const Invocation& Flags() const { return invocation_; }
    Output& Out() { return output_; }

    // The machine the flags describe, with the driver started and its
    // adapter found (ToolError otherwise). Built on first use.
    Session& Open();
    // Another machine (bench runs one per link mode). The session opened
    // before it ends first; name labels it in the report.
    Session& OpenMachine(const sim::MachineConfig& config,
                         const std::optional<std::string>& options, const std::string& name);
    // Usage error when `path` (a verb's output file) is one of the images of
    // the machine the verb runs on, or a file the run reads (the script):
    // writing it would destroy what is in use.
    void RefuseAsOutput(const std::string& path) const;
    // Usage error when a verb's data, sent to stdout as the user `asked`
    // ("-o -"), would share it with what already goes there: the --json
    // document, a script's line reports, or trace's waveform.
    void RefuseDataOnStdout(const std::string& asked) const;

    // Ends the open session (flushing its images) and keeps its report.
    void Close();

    const RunReport& Report() const { return report_; }
    // The reasons behind the disks' image failures since the last call,
    // from the machine open now (none when there is none).
    std::vector<std::string> TakeImageFaults();
    // The trace records gathered for a JSON run.
    nlohmann::json TakeTrace();

private:
    // Hands every event to each of the traces asked for.
    class FanOut final : public sim::Observer {
    public:
        std::vector<sim::Observer*> observers;
        void OnPortAccess(const sim::PortAccess& access) override;
        void OnLinkEvent(const sim::LinkEvent& event) override;
        void OnBusEvent(const sim::BusEvent& event) override;
    };

    Session& Start(SessionSetup setup, const std::string& name);
    void FinishWaveform();

    const Invocation& invocation_;
    Output& output_;
    std::unique_ptr<nlohmann::json> traceRecords_;  // an array
    std::unique_ptr<sim::TextTrace> textTrace_;
    std::unique_ptr<sim::TraceDecoder> recordTrace_;
    std::ofstream vcdFile_;
    std::ostream* vcdStream_ = nullptr;  // the file, or stdout for "-"
    std::unique_ptr<sim::VcdTrace> vcdTrace_;
    FanOut fanOut_;
    std::unique_ptr<Session> session_;
    Session* borrowed_ = nullptr;
    std::string sessionName_;
    RunReport report_;
};

// What one verb's routine ended with: the first failure, or success.
struct VerbOutcome {
    ExitCode code = ExitCode::Success;
    std::string error;
};

// Runs the verb's routine in context, turning whatever it throws into an
// outcome.
VerbOutcome RunRoutine(const Invocation& invocation, RunContext& context);

// A usage error: one line on stderr, and with --json the document every
// outcome has.
void ReportUsageError(const std::string& verb, const std::string& message, bool json);

// Runs the picked verb and everything around it: --log, -v, the violation
// summary, the error line, the JSON document. Returns the exit code.
ExitCode RunVerb(const Invocation& invocation);

}  // namespace orvane::tools
