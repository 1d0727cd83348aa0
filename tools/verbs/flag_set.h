// The flags a verb adds to its part of the command line. The command-line
// library stays behind these two classes, compiled once in flag_set.cpp, so
// the verbs' own files build without its headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace orvane::tools {

// One flag (or positional argument) as added; each call refines it and
// returns it again.
class Flag {
public:
    explicit Flag(CLI::Option* option) : option_(option) {}

    Flag& Required();
    Flag& TypeName(const std::string& name);
    // The value must lie from least to most; the help shows the range in the
    // type given.
    Flag& Within(int least, int most);
    Flag& Within(uint32_t least, uint32_t most);
    Flag& Within(uint64_t least, uint64_t most);
    // A block number or count (verbs/block_number.h) of least or more.
    Flag& BlockNumber(uint64_t least);
    // A size as 300M or 1G is written, turned into bytes.
    Flag& Size();
    Flag& OneOf(std::initializer_list<std::string> values);
    Flag& Excludes(const Flag& other);
    Flag& Needs(const Flag& other);

    // How often the user gave it, once parsing is over.
    size_t Count() const;

private:
    CLI::Option* option_;
};

class FlagSet {
public:
    explicit FlagSet(CLI::App& verb) : verb_(verb) {}

    // A flag taking a value ("-o,--output") or a positional argument ("CDB")
    // bound to value: for uint8_t, uint32_t, uint64_t, std::string and
    // std::vector<std::string>, and std::optional of uint32_t or std::string.
    template <typename T>
    Flag Option(const std::string& names, T& value, const std::string& help);
    // A flag taking no value, true when given.
    Flag Switch(const std::string& names, bool& value, const std::string& help);
    // Runs once the verb's part of the command line is parsed.
    void OnParsed(std::function<void()> parsed);

private:
    CLI::App& verb_;
};

}  // namespace orvane::tools
