// A tgtd of the test's own: one iSCSI target with LUN 1 over a file, open
// to 127.0.0.1 only, on a control port and a portal no other daemon uses
// (never 3260), so that suites run side by side. Ends the way an operator
// ends one: the LUN, the target, then the system.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvane::tools::testing {

class TgtdTarget {
public:
    static constexpr const char* kIqn = "iqn.2026-12.org.orvane.test:lun";

    // Starts it; Running() says whether that worked, Log() why not.
    TgtdTarget(const std::filesystem::path& lun, const std::filesystem::path& log);
    ~TgtdTarget();
    TgtdTarget(const TgtdTarget&) = delete;
    TgtdTarget& operator=(const TgtdTarget&) = delete;

    bool Running() const { return pid_ > 0 && ready_; }
    std::string Log() const;
    // tgtadm on this daemon's control port; its exit code.
    int Admin(std::vector<std::string> args);
    // CHAP for the target: only this user with this password logs in.
    bool RequireChap(const std::string& user, const std::string& password);
    // The daemon held still (SIGSTOP: its connections stay open, nothing
    // answers), let go again, or ended at once as a crash ends it.
    void Pause();
    void Resume();
    void Crash();
    // iscsi://[credentials@]127.0.0.1:PORT/IQN/1
    std::string Url(const std::string& credentials = "") const;

private:
    bool Start();

    std::filesystem::path log_;
    pid_t pid_ = 0;
    bool ready_ = false;
    uint16_t portal_ = 0;
    std::string control_;
};

}  // namespace orvane::tools::testing
