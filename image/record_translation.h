// The records as the i386 image lays them out (nt/record_layout.h, pinned by
// the kernel build) against the records as this process lays them out,
// field by field, and the translation between the two at a call boundary.
//
// Values are copied as they are. Pointers go through an AddressMap: a native
// pointer into something handed to the image becomes its image address and
// back; an image address that points at nothing handed over (a routine, a
// word on its stack) travels to the native side as the same number, so it
// comes back unchanged; a native pointer the image was not given becomes an
// opaque handle in a window of its memory that is never mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "image/confinement.h"

namespace orvane::image {

enum class FieldKind : uint8_t { Value, Pointer };

struct FieldTranslation {
    const char* name;
    uint32_t imageOffset;
    uint32_t imageSize;
    size_t nativeOffset;
    size_t nativeSize;
    FieldKind kind;
};

struct RecordTranslation {
    const char* name;
    uint32_t imageSize;
    size_t nativeSize;
    std::span<const FieldTranslation> fields;
};

// The records the runner hands across.
const RecordTranslation& SrbRecord();
const RecordTranslation& AccessRangeRecord();
const RecordTranslation& EarlierConfigurationRecord();
const RecordTranslation& CurrentConfigurationRecord();
const RecordTranslation& EarlierRegistrationRecord();
const RecordTranslation& CurrentRegistrationRecord();
const RecordTranslation& AdapterRecord();
const RecordTranslation& UnitRecord();

class AddressMap {
public:
    // Handles for foreign native pointers live at [handleWindow, +size),
    // which nothing ever maps.
    AddressMap(const Confinement& confinement, uint32_t handleWindow, uint32_t handleWindowSize);

    uint32_t ToImage(const void* native);
    void* ToNative(uint32_t address) const;

private:
    const Confinement& confinement_;
    uint32_t window_;
    uint32_t windowSize_;
    std::map<const void*, uint32_t> handles_;
    std::map<uint32_t, const void*> handleTargets_;
};

// native -> image bytes (imageSize of them), and back. Fields the table does
// not list keep what the destination held.
void ToImage(const RecordTranslation& record, const void* native, std::span<uint8_t> image,
             AddressMap& addresses);
void ToNative(const RecordTranslation& record, std::span<const uint8_t> image, void* native,
              const AddressMap& addresses);

}  // namespace orvane::image
