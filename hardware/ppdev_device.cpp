#include "hardware/ppdev_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

namespace orvane::hardware {
namespace {

// Where the parport driver tells each port's base: "888\t1912" for the
// base and the extended registers' base, in decimal.
std::string BaseFile(unsigned index)
{
    return fmt::format("/proc/sys/dev/parport/parport{}/base-addr", index);
}

// The most one read or write moves: the device's own buffer. A call that
// moves fewer bytes than it was asked for met a cycle that timed out.
constexpr size_t kLongestCall = 1024;

}  // namespace

PpdevDevice::PpdevDevice(const std::string& path) : path_(path)
{
    // Not blocking: an EPP read that no device answers returns at once
    // instead of waiting for a byte that will never come.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENXIO || error == ENODEV) {
            throw PortError(fmt::format("{}: no such parallel port (is the ppdev module loaded, and "
                                        "parport_pc with it?)", path));
        }
        if (error == EACCES || error == EPERM) {
            throw PortError(fmt::format("{}: no permission to use the port (join the group that owns it, "
                                        "usually lp): {}", path, std::strerror(error)));
        }
        throw PortError(fmt::format("{}: cannot open: {}", path, std::strerror(error)));
    }
    struct stat info {};
    unsigned int modes = 0;
    if (::fstat(fd_, &info) != 0 || !S_ISCHR(info.st_mode) || ::ioctl(fd_, PPGETMODES, &modes) != 0) {
        ::close(fd_);
        throw PortError(fmt::format("{}: is no parallel-port device", path));
    }
    canEpp_ = (modes & PARPORT_MODE_EPP) != 0;
    unsigned base = 0;
    std::ifstream baseFile(BaseFile(minor(info.st_rdev)));
    if (!(baseFile >> base) || base > 0xFFFF) {
        ::close(fd_);
        throw PortError(fmt::format("{}: the kernel does not say where the port is ({})", path,
                                    BaseFile(minor(info.st_rdev))));
    }
    base_ = static_cast<uint16_t>(base);
}

PpdevDevice::~PpdevDevice()
{
    if (claimed_) ::ioctl(fd_, PPRELEASE);
    ::close(fd_);
}

void PpdevDevice::Fail(const char* call) const
{
    throw PortError(fmt::format("{}: {}: {}", path_, call, std::strerror(errno)));
}

void PpdevDevice::Claim()
{
    // Exclusive: no printer driver may take the port between two accesses.
    if (::ioctl(fd_, PPEXCL) != 0) Fail("exclusive use");
    if (::ioctl(fd_, PPCLAIM) != 0) {
        throw PortError(fmt::format("{}: cannot have the port to itself ({}); is another driver using it? "
                                    "(sudo rmmod lp)", path_, std::strerror(errno)));
    }
    claimed_ = true;
}

void PpdevDevice::Release()
{
    if (::ioctl(fd_, PPRELEASE) != 0) Fail("release");
    claimed_ = false;
}

uint8_t PpdevDevice::ReadData()
{
    unsigned char value = 0;
    if (::ioctl(fd_, PPRDATA, &value) != 0) Fail("read data");
    return value;
}

void PpdevDevice::WriteData(uint8_t value)
{
    unsigned char byte = value;
    if (::ioctl(fd_, PPWDATA, &byte) != 0) Fail("write data");
}

uint8_t PpdevDevice::ReadStatus()
{
    unsigned char value = 0;
    if (::ioctl(fd_, PPRSTATUS, &value) != 0) Fail("read status");
    return value;
}

uint8_t PpdevDevice::ReadControl()
{
    unsigned char value = 0;
    if (::ioctl(fd_, PPRCONTROL, &value) != 0) Fail("read control");
    return value & kControlLines;
}

void PpdevDevice::WriteControl(uint8_t lines)
{
    unsigned char byte = lines & kControlLines;
    if (::ioctl(fd_, PPWCONTROL, &byte) != 0) Fail("write control");
}

void PpdevDevice::SetDataReversed(bool reversed)
{
    int direction = reversed ? 1 : 0;
    if (::ioctl(fd_, PPDATADIR, &direction) != 0) Fail("data direction");
}

void PpdevDevice::SetEppCycles(EppCycles cycles)
{
    int mode = IEEE1284_MODE_EPP | (cycles == EppCycles::Address ? IEEE1284_ADDR : 0);
    if (::ioctl(fd_, PPSETMODE, &mode) != 0) Fail("set EPP mode");
}

size_t PpdevDevice::EppRead(uint8_t* buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const size_t asked = std::min(count - got, kLongestCall);
        const ssize_t n = ::read(fd_, buffer + got, asked);
        if (n < 0 && errno == EAGAIN) break;  // the first cycle timed out
        if (n < 0) Fail("EPP read");
        got += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < asked) break;  // a later one did
    }
    return got;
}

size_t PpdevDevice::EppWrite(const uint8_t* buffer, size_t count)
{
    size_t put = 0;
    while (put < count) {
        const size_t asked = std::min(count - put, kLongestCall);
        const ssize_t n = ::write(fd_, buffer + put, asked);
        if (n < 0 && errno == EAGAIN) break;
        if (n < 0) Fail("EPP write");
        put += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < asked) break;
    }
    return put;
}

}  // namespace orvane::hardware
