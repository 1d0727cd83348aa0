// Where a verb's result goes: readable text on stdout, or, with --json, one
// JSON document on stdout written once the run is over (so that errors,
// the driver's log and violation counts land in the same document).
#pragma once

#include <iostream>
#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace orvane::tools {

class Output {
public:
    explicit Output(bool json);
    ~Output();

    bool Json() const { return json_; }
    // The document of a --json run; verbs add their fields to it.
    nlohmann::json& Doc() { return *doc_; }
    // Plain output of a text run: stdout, or stderr once stdout carries
    // data of its own (a waveform).
    std::ostream& Text() { return stdoutIsData_ ? std::cerr : std::cout; }
    // Stdout carries data from here on; the text goes to stderr.
    void GiveStdoutToData() { stdoutIsData_ = true; }

    // Writes the document (JSON runs) and flushes stdout. False when stdout
    // could not take it all (a full disk, a closed pipe).
    bool Finish();

private:
    bool json_;
    bool stdoutIsData_ = false;
    std::unique_ptr<nlohmann::json> doc_;
};

}  // namespace orvane::tools
