#include "tools/output.h"

#include <nlohmann/json.hpp>

namespace orvane::tools {

Output::Output(bool json)
    : json_(json), doc_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}

Output::~Output() = default;

bool Output::Finish() {
    if (json_) {
        // Bytes from a device may be anything; replace what is not UTF-8
        // instead of failing the whole document.
        std::cout << doc_->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    std::cout.flush();
    return static_cast<bool>(std::cout);
}

}  // namespace orvane::tools
