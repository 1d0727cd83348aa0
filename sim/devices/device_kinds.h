// Every kind of device the machine can have at a SCSI id, one row each: the
// name the command line gives it and what follows the name there, the words
// messages use for it, its timing unless the configuration says otherwise,
// and how the machine builds it. A new kind is its model's file and a row.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "sim/machine/machine_config.h"

namespace orvane::sim {

class TargetEngine;
class Wiring;

// What follows the kind's name in ID=KIND[:...] on the command line.
enum class DeviceArgument {
    None,           // nothing: ID=scanner
    Image,          // an image file: ID=cdrom:IMAGE
    WritableImage,  // an image file, write-protected by ",ro" after it: ID=disk:IMAGE[,ro]
    IscsiUrl,       // the target's URL: ID=iscsi:URL
    Picture,        // a picture file, or nothing for the built-in one: ID=scanner[:PICTURE.pgm]
};

struct DeviceKindRow {
    DeviceKind kind;
    // On the command line; empty for a kind only a program builds (the
    // scripted target of the tests and fuzz targets).
    std::string_view name;
    std::string_view described;  // in messages: "a disk"
    DeviceArgument argument;
    DeviceTiming timing;
    // Throws MachineError for a configuration the device cannot serve; null
    // for the kind that leaves the id empty.
    std::unique_ptr<TargetEngine> (*build)(Wiring& wiring, uint8_t id, const DeviceConfig& config);
};

// In the order the command line lists them, every kind once.
std::span<const DeviceKindRow> DeviceKinds();
const DeviceKindRow& DeviceKindOf(DeviceKind kind);

}  // namespace orvane::sim
