#include "tools/link_mode_names.h"

#include <fmt/format.h>

#include "link/link.h"

namespace orvane::tools {

std::string LinkModeName(uint8_t linkMode) {
    switch (linkMode) {
    case LINK_NIBBLE:
        return "nibble";
    case LINK_SPLIT:
        return "split";
    case LINK_BYTE:
        return "byte";
    case LINK_EPP:
        return "EPP";
    default:
        return fmt::format("unknown link mode {}", linkMode);
    }
}

}  // namespace orvane::tools
