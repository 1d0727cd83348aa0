// serve: one device of one long-lived machine, over NBD through nbdkit, for
// every NBD client (nbdinfo, nbdcopy, qemu-img, qemu-io, the kernel's nbd).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/device_flags.h"

namespace orvane::tools {

class FlagSet;
class RunContext;

struct ServeFlags {
    DeviceAddress address;
    bool nbd = false;
    std::optional<std::string> socket;  // a Unix socket
    std::optional<uint32_t> tcpPort;
    std::string listen = "127.0.0.1";  // the address a TCP port listens on
    bool readOnly = false;
    std::optional<std::string> tlsPsk;  // nbdkit's pre-shared key file
    bool exitLast = false;              // stop when the last client leaves
};

void AddServeFlags(FlagSet& verb, ServeFlags& flags);
void RunServe(const ServeFlags& flags, RunContext& run);

}  // namespace orvane::tools
