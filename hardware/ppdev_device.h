// Linux's parallel-port device (/dev/parportN, the ppdev module): each call
// one ioctl, read or write on it.
#pragma once

#include <cstdint>
#include <string>

#include "hardware/parport_device.h"

namespace orvane::hardware {

class PpdevDevice final : public ParportDevice {
public:
    // Opens the device for exclusive use once claimed. Throws PortError
    // naming the path and what is wrong: no such device, no permission, or
    // a port the kernel will not tell the base of.
    explicit PpdevDevice(const std::string& path);
    ~PpdevDevice() override;
    PpdevDevice(const PpdevDevice&) = delete;
    PpdevDevice& operator=(const PpdevDevice&) = delete;

    // The port's I/O base, as the parport driver found it.
    uint16_t Base() const { return base_; }

    void Claim() override;
    void Release() override;
    uint8_t ReadData() override;
    void WriteData(uint8_t value) override;
    uint8_t ReadStatus() override;
    uint8_t ReadControl() override;
    void WriteControl(uint8_t lines) override;
    void SetDataReversed(bool reversed) override;
    bool CanEpp() const override { return canEpp_; }
    void SetEppCycles(EppCycles cycles) override;
    size_t EppRead(uint8_t* buffer, size_t count) override;
    size_t EppWrite(const uint8_t* buffer, size_t count) override;

private:
    [[noreturn]] void Fail(const char* call) const;

    std::string path_;
    int fd_ = -1;
    uint16_t base_ = 0;
    bool canEpp_ = false;
    bool claimed_ = false;
};

}  // namespace orvane::hardware
