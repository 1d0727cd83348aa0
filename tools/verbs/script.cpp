#include "tools/verbs/script.h"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <fstream>
#include <iostream>
#include <optional>
#include <unistd.h>

#include "tools/command_line.h"
#include "tools/run_context.h"
#include "tools/script_line.h"
#include "tools/text_format.h"
#include "tools/typed_lines.h"
#include "tools/verbs/flag_set.h"

namespace orvane::tools {
namespace {

// Lines longer than this are no script a person wrote; refusing them keeps
// a stray binary file from being read whole into one string.
constexpr size_t kLongestLine = 64 * 1024;
// The most of a failing line its summary shows.
constexpr size_t kLineShown = 200;

struct LineResult {
    ExitCode code = ExitCode::Success;
    std::string error;
    std::string verb;
    nlohmann::json doc;  // the line's own document (JSON runs)
};

// The next line of the script into `text`, no more than kLongestLine bytes
// of it held at any time: false at the end of the input, and `tooLong` set
// (the rest of the input left unread) for a line that runs past the limit.
bool NextLine(std::istream& in, std::string& text, bool& tooLong) {
    text.clear();
    tooLong = false;
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return !text.empty();
        }
        if (c == '\n') {
            return true;
        }
        if (text.size() == kLongestLine) {
            tooLong = true;
            return true;
        }
        text.push_back(static_cast<char>(c));
    }
}

LineResult RunLine(const std::string& text, const ScriptFlags& flags, RunContext& run) {
    LineResult result;
    Invocation line;
    line.json = run.Flags().json;
    if (flags.file != "-") {
        line.inputsInUse.push_back(flags.file);
    }
    LineParse parsed;
    try {
        const std::vector<std::string> words = SplitScriptLine(text);
        if (words.empty()) {
            return result;
        }
        parsed = ParseScriptLine(words, line);
    } catch (const ToolError& refused) {
        parsed = {false, refused.what(), {}};
    }
    result.verb = parsed.verb;
    if (!parsed.run) {
        if (!parsed.error.empty()) {
            result = {ExitCode::Usage, parsed.error, parsed.verb, nullptr};
        }
        return result;
    }
    result.verb = line.verb;
    Output output(line.json);
    RunContext context(line, output, run.Open());
    const VerbOutcome outcome = RunRoutine(line, context);
    result.code = outcome.code;
    result.error = outcome.error;
    if (line.json) {
        result.doc = output.Doc();
    }
    std::cout.flush();
    return result;
}

}  // namespace

void AddScriptFlags(FlagSet& verb, ScriptFlags& flags) {
    verb.Option("FILE", flags.file, "The lines ('-', the default: stdin; a prompt on a terminal)")
        .TypeName("FILE|-");
    verb.Switch(
        "-k,--keep-going", flags.keepGoing,
        "Run the lines after a failing one as well (a session typed at a terminal always does)");
}

void RunScript(const ScriptFlags& flags, RunContext& run) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (flags.file != "-") {
        file.open(flags.file);
        if (!file) {
            throw ToolError(ExitCode::FileError, fmt::format("{}: cannot open", flags.file));
        }
        in = &file;
    }
    // Typed at a terminal, lines are edited and recalled as in a shell, and
    // a failing one is reported and the session goes on: the machine and
    // what it holds stay for the next line.
    const bool typed = flags.file == "-" && ::isatty(STDIN_FILENO) == 1;
    std::optional<TypedLines> terminal;
    if (typed) {
        terminal.emplace(run.Flags().json ? "" : "orvane> ");
    }
    const bool keepGoing = flags.keepGoing || typed;
    // The machine is powered on once, before the first line, from the
    // script's own machine flags.
    run.Open();

    std::optional<std::pair<ExitCode, std::string>> firstFailure;
    nlohmann::json lines = nlohmann::json::array();
    std::string text;
    for (size_t number = 1;; ++number) {
        bool tooLong = false;
        if (terminal) {
            std::optional<std::string> next = terminal->Next();
            if (!next) {
                std::cerr << '\n';  // past the ^D, as a shell ends its session
                break;
            }
            text = std::move(*next);
            tooLong = text.size() > kLongestLine;
        } else if (!NextLine(*in, text, tooLong)) {
            break;
        }
        LineResult result;
        if (tooLong) {
            // Where such a line ends is anyone's guess (/dev/zero has no
            // end): the script stops here, -k or not.
            text.resize(std::min(text.size(), kLongestLine));
            text += "...";
            result = {
                ExitCode::Usage,
                typed ? fmt::format("a line of more than {} bytes is no command", kLongestLine)
                      : fmt::format(
                            "a line of more than {} bytes: this is no script; the rest is not read",
                            kLongestLine),
                "", nullptr};
        } else {
            result = RunLine(text, flags, run);
        }
        if (result.verb.empty() && result.code == ExitCode::Success) {
            continue;  // blank, a comment, or --help
        }
        const bool ok = result.code == ExitCode::Success;
        if (run.Out().Json()) {
            nlohmann::json entry = {{"line", number},
                                    {"text", text},
                                    {"verb", result.verb},
                                    {"exit_code", ToInt(result.code)}};
            if (!ok) {
                entry["error"] = result.error;
            }
            if (result.doc.is_object()) {
                entry["result"] = result.doc;
            }
            lines.push_back(entry);
        } else {
            if (!ok) {
                std::cerr << fmt::format("orvane {}: {}\n",
                                         result.verb.empty() ? "script" : result.verb,
                                         Printable(result.error));
            }
            std::cout << fmt::format("line {}: {}\n", number,
                                     ok ? std::string("ok")
                                        : fmt::format("failed, exit {}", ToInt(result.code)))
                      << std::flush;
        }
        if (!ok && !firstFailure) {
            // Escaped here, as an error's message ends at its first NUL; a
            // long line is cut to what tells it apart.
            firstFailure.emplace(result.code, fmt::format("line {} ({}) failed: {}", number,
                                                          PrintableShort(text, kLineShown),
                                                          Printable(result.error)));
        }
        if (!ok && (!keepGoing || (tooLong && !typed))) {
            break;
        }
    }
    if (run.Out().Json()) {
        run.Out().Doc()["lines"] = lines;
    }
    if (in->bad()) {
        throw ToolError(ExitCode::FileError, fmt::format("{}: read error", flags.file));
    }
    if (firstFailure) {
        throw ToolError(firstFailure->first, firstFailure->second);
    }
}

}  // namespace orvane::tools
