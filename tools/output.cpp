#include "tools/output.h"

namespace orvane::tools {

bool Output::Finish()
{
    if (json_) {
        // Bytes from a device may be anything; replace what is not UTF-8
        // instead of failing the whole document.
        std::cout << doc_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    std::cout.flush();
    return static_cast<bool>(std::cout);
}

}  // namespace orvane::tools
