#include "tools/verbs/flag_set.h"

#include <optional>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/verbs/block_number.h"
#include "tools/verbs/byte_count.h"

namespace orvane::tools {

Flag& Flag::Required() {
    option_->required();
    return *this;
}

Flag& Flag::TypeName(const std::string& name) {
    option_->type_name(name);
    return *this;
}

Flag& Flag::Within(int least, int most) {
    option_->check(CLI::Range(least, most));
    return *this;
}

Flag& Flag::Within(uint32_t least, uint32_t most) {
    option_->check(CLI::Range(least, most));
    return *this;
}

Flag& Flag::Within(uint64_t least, uint64_t most) {
    option_->check(CLI::Range(least, most));
    return *this;
}

Flag& Flag::BlockNumber(uint64_t least) {
    option_->transform(tools::BlockNumber(least));
    return *this;
}

Flag& Flag::Size() {
    option_->transform(CLI::AsSizeValue(false));
    return *this;
}

Flag& Flag::ByteCount() {
    option_->transform(tools::ByteCount());
    return *this;
}

Flag& Flag::Check(std::function<std::string(const std::string&)> problem) {
    option_->check(CLI::Validator(
        [problem = std::move(problem)](std::string& text) { return problem(text); }, ""));
    return *this;
}

Flag& Flag::OneOf(std::initializer_list<std::string> values) {
    option_->check(CLI::IsMember(std::vector<std::string>(values)));
    return *this;
}

Flag& Flag::Excludes(const Flag& other) {
    option_->excludes(other.option_);
    return *this;
}

Flag& Flag::Needs(const Flag& other) {
    option_->needs(other.option_);
    return *this;
}

size_t Flag::Count() const { return option_->count(); }

template <typename T>
Flag FlagSet::Option(const std::string& names, T& value, const std::string& help) {
    return Flag(verb_.add_option(names, value, help));
}

template Flag FlagSet::Option(const std::string&, uint8_t&, const std::string&);
template Flag FlagSet::Option(const std::string&, uint32_t&, const std::string&);
template Flag FlagSet::Option(const std::string&, uint64_t&, const std::string&);
template Flag FlagSet::Option(const std::string&, std::string&, const std::string&);
template Flag FlagSet::Option(const std::string&, std::vector<std::string>&, const std::string&);
template Flag FlagSet::Option(const std::string&, std::optional<uint32_t>&, const std::string&);
template Flag FlagSet::Option(const std::string&, std::optional<std::string>&, const std::string&);

Flag FlagSet::Switch(const std::string& names, bool& value, const std::string& help) {
    return Flag(verb_.add_flag(names, value, help));
}

void FlagSet::OnParsed(std::function<void()> parsed) {
    verb_.parse_complete_callback(std::move(parsed));
}

}  // namespace orvane::tools
