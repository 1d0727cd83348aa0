/*
 * Turns the image's import slots into calls the runner can catch: it builds a page of short return
 * stubs, one per offered service, and writes into each slot the address of its stub. The table
 * order in OfferedServices fixes where each stub lies, and ImportBinding::At turns a stub address
 * back into its service. The image must already be in the emulator, since its slots are written
 * there.
 */
#include "image/import_binding.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace orvane::image {
namespace {

constexpr const char* kPortDriver = "SCSIPORT.SYS";
constexpr uint32_t kStubSpacing = 8;
constexpr uint8_t kRet = 0xC3;
constexpr uint8_t kRetPop = 0xC2;
constexpr uint8_t kHalt = 0xF4;

// The four-iterator std::equal also compares lengths, so a name that is just a prefix does not
// match. The unsigned char casts matter because std::toupper is undefined for other negative
// values.
bool SameDll(const std::string& a, const char* b) {
    const std::string other(b);
    return std::equal(a.begin(), a.end(), other.begin(), other.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

}  // namespace

const std::vector<ServiceInfo>& OfferedServices() {
    static const std::vector<ServiceInfo> services = {
        {Service::Initialize, "ScsiPortInitialize", 16},
        {Service::GetLogicalUnit, "ScsiPortGetLogicalUnit", 16},
        {Service::Notification, "ScsiPortNotification", 0},
        {Service::CompleteRequest, "ScsiPortCompleteRequest", 20},
        {Service::LogError, "ScsiPortLogError", 28},
        {Service::StallExecution, "ScsiPortStallExecution", 4},
        {Service::ConvertUlongToPhysicalAddress, "ScsiPortConvertUlongToPhysicalAddress", 4},
        {Service::FlushDma, "ScsiPortFlushDma", 4},
    };
    return services;
}

// Matches just the first byte of a stub; an address inside one, or the return trap, gives nullopt.
std::optional<Service> ImportBinding::At(uint32_t address) const {
    for (const auto& [stub, service] : stubs) {
        if (stub == address) return service;
    }
    return std::nullopt;
}

ImportBinding BindImports(Emulator& emulator, const MappedImage& image, uint32_t stubPage) {
    ImportBinding binding;
    binding.stubPage = stubPage;
    std::vector<uint8_t> page(kPageSize, kHalt);
    const auto& services = OfferedServices();
    for (size_t i = 0; i < services.size(); ++i) {
        const uint32_t offset = static_cast<uint32_t>(i) * kStubSpacing;
        if (services[i].argumentBytes == 0) {
            page[offset] = kRet;
        } else {
            page[offset] = kRetPop;
            // The operand of ret N is 16 bits, low byte first: 28 argument bytes become C2 1C 00.
            page[offset + 1] = static_cast<uint8_t>(services[i].argumentBytes);
            page[offset + 2] = static_cast<uint8_t>(services[i].argumentBytes >> 8);
        }
        binding.stubs.emplace_back(stubPage + offset, services[i].service);
    }
    // The last bytes of the page stay halts: a routine returning there has
    // come back to the runner.
    binding.returnTrap = stubPage + kPageSize - 16;

    for (const ImportSlot& slot : image.imports) {
        if (!SameDll(slot.dll, kPortDriver)) {
            throw ImageError(fmt::format("the image imports from {}; only {} is there to bind to",
                                         slot.dll, kPortDriver));
        }
        // ReadImports leaves the name empty for an import by ordinal.
        if (slot.name.empty()) {
            throw ImageError(fmt::format("the image imports a service of {} by ordinal", kPortDriver));
        }
        const auto offered = std::find_if(services.begin(), services.end(),
                                          [&](const ServiceInfo& s) { return slot.name == s.name; });
        if (offered == services.end()) {
            throw ImageError(fmt::format("the image imports {} from {}, which the port driver does "
                                         "not offer",
                                         slot.name, kPortDriver));
        }
        // The index gives the same offset as in the stub loop: ScsiPortLogError, at index 4, gets
        // stubPage + 0x20.
        emulator.WriteU32(slot.slotAddress,
                          stubPage + static_cast<uint32_t>(offered - services.begin()) * kStubSpacing);
    }
    // Reached once every import has been accepted, so a rejected one leaves no stub page mapped.
    emulator.Map(stubPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC);
    emulator.Write(stubPage, page);
    return binding;
}

}  // namespace orvane::image
