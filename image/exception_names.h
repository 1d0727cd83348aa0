// The processor's exceptions by name, as a kernel debugger names the trap.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::image {

// "divide error (#DE)"; an interrupt number with no exception of its own is
// told as the software interrupt it is.
std::string ExceptionName(uint32_t vector);

}  // namespace orvane::image
