// The nbdkit plugin: nbdkit speaks the NBD protocol to the clients and hands
// each request to the device of the machine this plugin owns. The machine
// runs on one thread of control, so nbdkit serialises every request.
#define NBDKIT_API_VERSION 2
#define THREAD_MODEL NBDKIT_THREAD_MODEL_SERIALIZE_ALL_REQUESTS
#include <nbdkit-plugin.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "nbd/served_device.h"
#include "tools/exit_codes.h"
#include "tools/version.h"

namespace {

using orvane::nbd::ServedDevice;
using orvane::nbd::ServeSetup;

// The largest request nbdkit hands on; the driver splits it further.
constexpr uint32_t kLargestRequest = 32 * 1024 * 1024;

std::string setupPath;
std::optional<ServeSetup> setup;
std::unique_ptr<ServedDevice> device;

int Config(const char* key, const char* value) {
    if (std::strcmp(key, "setup") == 0) {
        setupPath = value;
        return 0;
    }
    nbdkit_error("unknown parameter '%s'", key);
    return -1;
}

int ConfigComplete() {
    if (setupPath.empty()) {
        nbdkit_error("the setup=FILE parameter is missing");
        return -1;
    }
    try {
        std::ifstream file(setupPath);
        setup = orvane::nbd::SetupFromJson(nlohmann::json::parse(file));
    } catch (const std::exception& error) {
        nbdkit_error("%s: %s", setupPath.c_str(), error.what());
        return -1;
    }
    return 0;
}

// orvane serve learns from the report why the device could not be served,
// and ends with the exit code that reason has.
void ReportFailure(orvane::tools::ExitCode code, const std::string& message) {
    std::ofstream file(setup->reportPath, std::ios::trunc);
    file << nlohmann::json{{"exit_code", orvane::tools::ToInt(code)}, {"error", message}}.dump()
         << '\n';
}

// orvane serve tells its user what the clients will see (a CD-ROM or a
// write-protected disk is read-only whatever serve was asked).
void ReportReady() {
    std::ofstream file(setup->readyPath, std::ios::trunc);
    file << nlohmann::json{{"read_only", !device->Writable()},
                           {"size", device->Size()},
                           {"block_length", device->BlockLength()}}
                .dump()
         << '\n';
}

int GetReady() {
    try {
        device = std::make_unique<ServedDevice>(*setup);
        ReportReady();
    } catch (const orvane::tools::ToolError& error) {
        nbdkit_error("%s", error.what());
        ReportFailure(error.Code(), error.what());
        return -1;
    } catch (const std::exception& error) {
        nbdkit_error("%s", error.what());
        ReportFailure(orvane::tools::ExitCode::Internal, error.what());
        return -1;
    }
    return 0;
}

void Unload() {
    if (!device) {
        return;
    }
    device->WriteReport();
    device.reset();
}

// Every connection shares the one device: no handle of its own.
void* Open(int readonly) {
    (void)readonly;
    return NBDKIT_HANDLE_NOT_NEEDED;
}

int64_t GetSize(void*) { return static_cast<int64_t>(device->Size()); }

int CanWrite(void*) { return device->Writable() ? 1 : 0; }

int CanFlush(void*) { return 1; }

int BlockSize(void*, uint32_t* minimum, uint32_t* preferred, uint32_t* maximum) {
    *minimum = device->BlockLength();
    *preferred = std::max<uint32_t>(device->BlockLength(), 4096);
    *maximum = kLargestRequest;
    return 0;
}

int Result(int error) {
    if (error == 0) {
        return 0;
    }
    if (device) {
        if (const std::string problem = device->TakeProblem(); !problem.empty()) {
            nbdkit_error("%s", problem.c_str());
        }
    }
    nbdkit_set_error(error);
    return -1;
}

// A request the class helpers refuse (an LBA past what READ(10) reaches)
// is an I/O error to the client, never an exception through nbdkit's C.
template <typename Request>
int Guarded(Request request) {
    try {
        return Result(request());
    } catch (const std::exception& error) {
        nbdkit_error("%s", error.what());
        return Result(EIO);
    }
}

int Pread(void*, void* buffer, uint32_t count, uint64_t offset, uint32_t) {
    return Guarded([&] { return device->Read({static_cast<uint8_t*>(buffer), count}, offset); });
}

int Pwrite(void*, const void* buffer, uint32_t count, uint64_t offset, uint32_t flags) {
    return Guarded([&] {
        const int error = device->Write({static_cast<const uint8_t*>(buffer), count}, offset);
        return error != 0 || (flags & NBDKIT_FLAG_FUA) == 0 ? error : device->Flush();
    });
}

int Flush(void*, uint32_t) { return Result(device->Flush()); }

nbdkit_plugin MakePlugin() {
    nbdkit_plugin plugin{};
    plugin.name = "orvane";
    plugin.longname = "a device behind the orvane miniport on the simulated machine";
    plugin.version = orvane::tools::kOrvaneVersion;
    plugin.unload = Unload;
    plugin.config = Config;
    plugin.config_complete = ConfigComplete;
    plugin.config_help = "setup=FILE  the machine and the device, as orvane serve writes them";
    plugin.get_ready = GetReady;
    plugin.open = Open;
    plugin.get_size = GetSize;
    plugin.can_write = CanWrite;
    plugin.can_flush = CanFlush;
    plugin.block_size = BlockSize;
    plugin.pread = Pread;
    plugin.pwrite = Pwrite;
    plugin.flush = Flush;
    return plugin;
}

nbdkit_plugin plugin = MakePlugin();

}  // namespace

NBDKIT_REGISTER_PLUGIN(plugin)
