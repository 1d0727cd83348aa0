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
    // Plain output of a text run.
    std::ostream& Text() { return std::cout; }

    // Writes the document (JSON runs) and flushes stdout. False when stdout
    // could not take it all (a full disk, a closed pipe).
    bool Finish();

private:
    bool json_;
    std::unique_ptr<nlohmann::json> doc_;
};

}  // namespace orvane::tools
