// The registration record as the port driver reads it, whichever generation
// the miniport filled: HwInitializationDataSize says which.
#pragma once

#include <optional>
#include <string>

#include "platform/scsi_port_interface.h"

namespace orvane::host {

enum class Generation { Current, Earlier };

// The fields of either generation's record the port driver acts on.
struct MiniportRegistration {
    Generation generation = Generation::Current;
    INTERFACE_TYPE adapterInterfaceType = Internal;
    PHW_INITIALIZE hwInitialize = nullptr;
    PHW_STARTIO hwStartIo = nullptr;
    PHW_INTERRUPT hwInterrupt = nullptr;
    PHW_FIND_ADAPTER hwFindAdapter = nullptr;
    PHW_RESET_BUS hwResetBus = nullptr;
    PHW_DMA_STARTED hwDmaStarted = nullptr;
    ULONG deviceExtensionSize = 0;
    ULONG specificLuExtensionSize = 0;
    ULONG numberOfAccessRanges = 0;
    BOOLEAN mapBuffers = FALSE;
    BOOLEAN needPhysicalAddresses = FALSE;
    BOOLEAN taggedQueuing = FALSE;
    BOOLEAN autoRequestSense = FALSE;
    BOOLEAN multipleRequestPerLu = FALSE;
    BOOLEAN receiveEvent = FALSE;
};

// Bounds on what a registration record may ask the port driver to allocate;
// larger values are refused instead of exhausting memory.
inline constexpr ULONG kMaximumExtensionSize = 1u << 20;
inline constexpr ULONG kMaximumAccessRanges = 16;

struct RegistrationCheck {
    NTSTATUS status = STATUS_SUCCESS;
    std::string problem;                              // empty when accepted
    std::optional<MiniportRegistration> registration;  // set when accepted
};

// STATUS_REVISION_MISMATCH for a size that is neither generation's,
// STATUS_INVALID_PARAMETER for a null record, a missing required routine, a
// zero adapter record size or a size past the bounds above.
RegistrationCheck CheckRegistration(const void* record);

}  // namespace orvane::host
