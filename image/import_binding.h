// The image's imports bound to the stand-in port driver.
//
// Every SCSIPORT.SYS service the image imports gets a stub in a page of its
// own: the stub is the service's return instruction (ret N for a stdcall
// service, which pops its N bytes of arguments; a plain ret for the variadic
// ScsiPortNotification, whose caller pops them). A code hook on the stub
// page runs the service before that instruction, so the image's call, its
// arguments and its stack come back exactly as the calling convention says.
// An import the port driver does not offer stops the load, by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/emulator.h"
#include "image/pe_mapping.h"

namespace orvane::image {

enum class Service : uint8_t {
    Initialize,
    GetLogicalUnit,
    Notification,
    CompleteRequest,
    LogError,
    StallExecution,
    ConvertUlongToPhysicalAddress,
    FlushDma,
};

struct ServiceInfo {
    Service service;
    const char* name;
    uint32_t argumentBytes;  // what the callee pops; 0 for the variadic one
};

// The services the stand-in port driver offers an image.
const std::vector<ServiceInfo>& OfferedServices();

struct ImportBinding {
    uint32_t stubPage = 0;
    uint32_t returnTrap = 0;  // where a call into the image returns to the runner
    // The service at each stub, by its address.
    std::vector<std::pair<uint32_t, Service>> stubs;

    std::optional<Service> At(uint32_t address) const;
};

// Writes the stub page at `stubPage` (mapped read and execute) and every
// import slot of the image. Throws ImageError for an import from another
// DLL, by ordinal, or of a service not offered.
ImportBinding BindImports(Emulator& emulator, const MappedImage& image, uint32_t stubPage);

}  // namespace orvane::image
