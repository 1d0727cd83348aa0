// (C linkage: the names below replace the C library's.)
/* A file system that fails on cue, for the tests of what the command does
 * when an image cannot be written: loaded with LD_PRELOAD into the command
 * (and the nbdkit it starts), it makes writes and fsync on one file fail the
 * way a full or failing disk makes them fail.
 *
 *   ORVANE_TEST_FAIL_FILE         the file (any path that resolves to it)
 *   ORVANE_TEST_FAIL_WRITE        errno for pwrite once the budget is spent
 *   ORVANE_TEST_FAIL_WRITE_AFTER  bytes pwrite may still write first (0);
 *                                 a write crossing it is cut short there
 *   ORVANE_TEST_FAIL_FSYNC        errno for fsync and fdatasync
 *
 * Only pwrite is budgeted: that is how the machine writes its images, and
 * the bytes a failing write must put back are written the same way, so the
 * budget counts only the first attempt. Other files are left alone. */
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static long long budget = -1; /* bytes left; -1 until read from the environment */
/* The write the budget cut short: putting its bytes back (the same offset
 * and length) is let through, as a real file system lets through a write
 * to blocks it has allocated already. */
static off64_t cutOffset = -1;
static size_t cutCount = 0;

static int EnvNumber(const char* name) {
    const char* value = getenv(name);
    return value != NULL ? atoi(value) : 0;
}

static int IsTheFile(int fd) {
    const char* wanted = getenv("ORVANE_TEST_FAIL_FILE");
    if (wanted == NULL) return 0;
    char wantedReal[PATH_MAX];
    if (realpath(wanted, wantedReal) == NULL) return 0;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return 0;
    target[n] = '\0';
    return strcmp(target, wantedReal) == 0;
}

typedef ssize_t (*PwriteFn)(int, const void*, size_t, off_t);
typedef ssize_t (*Pwrite64Fn)(int, const void*, size_t, off64_t);

// off_t and off64_t differ on 32-bit hosts, where the images are written
// with pwrite64.
template <typename Fn, typename Offset>
static ssize_t Budgeted(Fn real, int fd, const void* buffer, size_t count, Offset offset) {
    const int error = EnvNumber("ORVANE_TEST_FAIL_WRITE");
    if (error == 0 || !IsTheFile(fd)) return real(fd, buffer, count, offset);
    if (budget == -1) budget = EnvNumber("ORVANE_TEST_FAIL_WRITE_AFTER");
    if (offset == cutOffset && count == cutCount) {
        cutOffset = -1;
        return real(fd, buffer, count, offset);
    }
    if (budget == 0) {
        errno = error;
        return -1;
    }
    const size_t allowed = static_cast<unsigned long long>(budget) < count ? static_cast<size_t>(budget) : count;
    const ssize_t n = real(fd, buffer, allowed, offset);
    if (n > 0) {
        budget -= n;
        if (static_cast<size_t>(n) < count) {
            cutOffset = offset;
            cutCount = static_cast<size_t>(n);
        }
    }
    return n;
}

extern "C" {

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static PwriteFn real;
    if (real == NULL) real = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite"));
    return Budgeted(real, fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static Pwrite64Fn real;
    if (real == NULL) real = reinterpret_cast<Pwrite64Fn>(dlsym(RTLD_NEXT, "pwrite64"));
    return Budgeted(real, fd, buffer, count, offset);
}

static int Synced(const char* name, int fd) {
    const int error = EnvNumber("ORVANE_TEST_FAIL_FSYNC");
    if (error != 0 && IsTheFile(fd)) {
        errno = error;
        return -1;
    }
    auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, name));
    return real(fd);
}

int fsync(int fd) { return Synced("fsync", fd); }
int fdatasync(int fd) { return Synced("fdatasync", fd); }

}  // extern "C"
