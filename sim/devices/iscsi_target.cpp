#include "sim/devices/iscsi_target.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include "scsi/byte_order.h"
#include "scsi/data_transfer.h"
#include "scsi/opcodes.h"
#include "scsi/sense.h"
#include "scsi/status.h"
#include "sim/devices/iscsi_url.h"

namespace orvane::sim {
namespace {

constexpr const char* kInitiatorName = "iqn.2026-12.org.orvane:simulated-bus";
constexpr uint8_t kNoDeviceType = 0x7F;
// How often the wait for the target wakes to see the time: libiscsi keeps
// no timers of its own.
constexpr int kPollMs = 100;

// "alice" and the URL without "alice@" in front of the host, which is how
// libiscsi takes it when the credentials are set apart.
std::pair<std::string, std::string> TakeUser(const std::string& url) {
    const size_t start = url.find("://");
    if (start == std::string::npos) return {"", url};
    const size_t at = url.find('@', start + 3);
    const size_t slash = url.find('/', start + 3);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return {"", url};
    return {url.substr(start + 3, at - start - 3), url.substr(0, start + 3) + url.substr(at + 1)};
}

// The longest data phase the bus carries for one command.
constexpr uint32_t kLongestTransfer = 16 * 1024 * 1024;

class IscsiTarget final : public TargetEngine {
public:
    IscsiTarget(Wiring& wiring, uint8_t id, const DeviceConfig& config)
        : TargetEngine(wiring, id, config.timing), shownUrl_(WithoutPassword(config.url)) {
        connectTimeoutS_ = config.iscsiConnectTimeoutS;
        requestTimeoutS_ = config.iscsiRequestTimeoutS;
        // The password never reaches a message: a URL that does not parse is
        // named without it, and libiscsi's own words are not repeated.
        const UrlAndPassword split = SplitPassword(config.url);
        const auto [user, bare] = TakeUser(split.url);
        user_ = user;
        password_ = split.password;
        if (password_.empty() && std::getenv(kChapPasswordVariable) != nullptr) {
            password_ = std::getenv(kChapPasswordVariable);
        }
        iscsi_ = iscsi_create_context(kInitiatorName);
        if (iscsi_ == nullptr) throw MachineError("cannot make an iSCSI context");
        iscsi_url* url = iscsi_parse_full_url(iscsi_, bare.c_str());
        if (url == nullptr) {
            Fail(fmt::format(
                "'{}' is no iSCSI URL (iscsi://[user[%password]@]host[:port]/target-iqn/lun)",
                shownUrl_));
        }
        lun_ = url->lun;
        portal_ = url->portal;
        targetName_ = url->target;
        iscsi_destroy_url(url);
        iscsi_destroy_context(iscsi_);
        iscsi_ = nullptr;
        if (const std::string why = Connect(); !why.empty()) {
            throw MachineError(fmt::format("cannot log in to {} (portal {}{}): {}", shownUrl_,
                                           portal_, user_.empty() ? "" : ", with CHAP", why));
        }
        blockLength_ = ReadBlockLength();
    }

    ~IscsiTarget() override {
        if (iscsi_ == nullptr) return;
        // A logout the target does not answer takes no longer than a request.
        bool done = false;
        if (iscsi_logout_async(iscsi_, Completed, &done) == 0) Wait(done, requestTimeoutS_);
        iscsi_destroy_context(iscsi_);
    }

    DeviceKind Kind() const override { return DeviceKind::Iscsi; }

private:
    struct Outcome {
        uint8_t status = scsi::status::kGood;
        std::vector<uint8_t> dataIn;
    };

    [[noreturn]] void Fail(const std::string& message) {
        iscsi_destroy_context(iscsi_);
        iscsi_ = nullptr;
        throw MachineError(message);
    }

    // READ and WRITE move blocks; a LUN that is no block device moves none.
    uint32_t ReadBlockLength() {
        std::vector<uint8_t> cdb = {scsi::op::kReadCapacity10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const Outcome outcome = Send(cdb, scsi::DataDirection::In, 8, {});
        if (outcome.status != scsi::status::kGood || outcome.dataIn.size() < 8) return 0;
        return scsi::ReadBe32(outcome.dataIn, 4);
    }

    std::vector<Step> NextConnection() override { return Script().Answer().Command().Steps(); }

    static void Completed(iscsi_context*, int, void*, void* privateData) {
        *static_cast<bool*>(privateData) = true;
    }

    struct CommandDone {
        bool done = false;
        int status = SCSI_STATUS_ERROR;
        std::string error;  // libiscsi's words for a failure, as it ended
    };

    static void CommandCompleted(iscsi_context* iscsi, int status, void*, void* privateData) {
        auto* done = static_cast<CommandDone*>(privateData);
        done->done = true;
        done->status = status;
        if (status != SCSI_STATUS_GOOD && iscsi_get_error(iscsi) != nullptr) {
            done->error = iscsi_get_error(iscsi);
        }
    }

    // libiscsi stamps a PDU with the second it was made in and times it out
    // once its clock's whole seconds pass the stamp plus this: a second
    // more than asked, so that no wait is ever shorter than asked.
    static int LibiscsiTimeout(uint32_t seconds) { return static_cast<int>(seconds) + 1; }

    // Serves the connection until `done` or the time-out; false when the
    // time ran out or the connection failed. libiscsi's sync calls wait for
    // ever on a silent target, so the loop is this target's: libiscsi ends
    // a PDU that outlives its time-out (iscsi_set_timeout) from
    // iscsi_service, which is called at least every kPollMs, and hands its
    // callback the time-out, freeing what it holds; the deadline here,
    // a little later, is for the one wait with no PDU yet, the TCP
    // connection itself.
    bool Wait(const bool& done, uint32_t timeoutS) {
        constexpr auto kAfterLibiscsi = std::chrono::seconds(3);  // its whole seconds, and one more
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS) + kAfterLibiscsi;
        while (!done) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const int ms = static_cast<int>(std::min<int64_t>(kPollMs, left.count()));
            pollfd pfd{iscsi_get_fd(iscsi_), static_cast<short>(iscsi_which_events(iscsi_)), 0};
            if (pfd.fd < 0) return false;
            if (pfd.events == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                continue;
            }
            const int ready = ::poll(&pfd, 1, ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            if (iscsi_service(iscsi_, ready > 0 ? pfd.revents : 0) < 0) return false;
        }
        return true;
    }

    // Logs in (again, after a failure), within the connect time-out: empty,
    // or what went wrong.
    std::string Connect() {
        iscsi_ = iscsi_create_context(kInitiatorName);
        if (iscsi_ == nullptr) return "cannot make an iSCSI context";
        iscsi_set_targetname(iscsi_, targetName_.c_str());
        if (!user_.empty())
            iscsi_set_initiator_username_pwd(iscsi_, user_.c_str(), password_.c_str());
        iscsi_set_session_type(iscsi_, ISCSI_SESSION_NORMAL);
        iscsi_set_header_digest(iscsi_, ISCSI_HEADER_DIGEST_NONE_CRC32C);
        // A lost connection fails the request it was carrying; the next
        // request logs in again, within its own bound.
        iscsi_set_noautoreconnect(iscsi_, 1);
        iscsi_set_timeout(iscsi_, LibiscsiTimeout(connectTimeoutS_));
        CommandDone login;
        const auto start = std::chrono::steady_clock::now();
        const bool started =
            iscsi_full_connect_async(iscsi_, portal_.c_str(), lun_, CommandCompleted, &login) == 0;
        const bool answered = started && Wait(login.done, connectTimeoutS_);
        // libiscsi reports a login PDU it timed out as a failed login; a
        // failure only once the time was up is that time-out.
        const bool timeUp =
            std::chrono::steady_clock::now() - start >= std::chrono::seconds(connectTimeoutS_);
        std::string why;
        if (started && (!login.done || login.status == SCSI_STATUS_TIMEOUT ||
                        (login.status != SCSI_STATUS_GOOD && timeUp))) {
            why = fmt::format("no answer within {} s", connectTimeoutS_);
        } else if (!answered || login.status != SCSI_STATUS_GOOD) {
            why = Masked(login.error.empty() && iscsi_get_error(iscsi_) != nullptr
                             ? iscsi_get_error(iscsi_)
                             : login.error);
        }
        // Every command from here on has the request time-out.
        if (why.empty()) iscsi_set_timeout(iscsi_, LibiscsiTimeout(requestTimeoutS_));
        if (!why.empty()) {
            iscsi_destroy_context(iscsi_);
            iscsi_ = nullptr;
        }
        return why;
    }

    // libiscsi's own words for the last failure (a refused connection, a
    // target name the portal does not know, a CHAP secret it turned down),
    // with the password, should they hold it, shown as "***".
    std::string Masked(const std::string& said) const {
        std::string reason = said.empty() ? "refused" : WithoutPassword(said);
        if (!password_.empty()) {
            for (size_t at = reason.find(password_); at != std::string::npos;
                 at = reason.find(password_, at)) {
                reason.replace(at, password_.size(), "***");
            }
        }
        return reason;
    }

    // One command through the real target; its sense is kept for REQUEST
    // SENSE. A target that does not answer within the request time-out, or
    // whose connection fails, gives ABORTED COMMAND with LOGICAL UNIT
    // COMMUNICATION TIME-OUT or FAILURE, as a bridge to another transport
    // reports it; the connection is dropped and the next command logs in
    // again.
    Outcome Send(std::vector<uint8_t> cdb, scsi::DataDirection direction, uint32_t length,
                 std::vector<uint8_t> dataOut) {
        if (iscsi_ == nullptr && !Connect().empty())
            return Failed(scsi::ascq::kCommunicationFailure);
        const int dir = direction == scsi::DataDirection::In    ? SCSI_XFER_READ
                        : direction == scsi::DataDirection::Out ? SCSI_XFER_WRITE
                                                                : SCSI_XFER_NONE;
        scsi_task* task = scsi_create_task(static_cast<int>(cdb.size()), cdb.data(), dir,
                                           static_cast<int>(length));
        if (task == nullptr) return Failed(scsi::ascq::kCommunicationFailure);
        iscsi_data data{static_cast<size_t>(dataOut.size()), dataOut.data()};
        CommandDone command;
        const bool out = direction == scsi::DataDirection::Out;
        const bool sent = iscsi_scsi_command_async(iscsi_, lun_, task, CommandCompleted,
                                                   out ? &data : nullptr, &command) == 0;
        const bool answered = sent && Wait(command.done, requestTimeoutS_);
        if (!answered || command.status == SCSI_STATUS_ERROR ||
            command.status == SCSI_STATUS_CANCELLED || command.status == SCSI_STATUS_TIMEOUT) {
            const bool timedOut = sent && (!command.done || command.status == SCSI_STATUS_TIMEOUT);
            // Whatever is still in flight is cancelled with the connection.
            iscsi_destroy_context(iscsi_);
            iscsi_ = nullptr;
            scsi_free_scsi_task(task);
            return Failed(timedOut ? scsi::ascq::kCommunicationTimeOut
                                   : scsi::ascq::kCommunicationFailure);
        }
        Outcome outcome;
        outcome.status = static_cast<uint8_t>(task->status);
        const auto* bytes = task->datain.data;
        const size_t size = task->datain.size > 0 ? static_cast<size_t>(task->datain.size) : 0;
        if (outcome.status == scsi::status::kCheckCondition) {
            // The sense arrives after its two-byte length.
            sense_.clear();
            if (size >= 2) {
                const size_t senseLength = std::min<size_t>(scsi::ReadBe16({bytes, 2}), size - 2);
                sense_.assign(bytes + 2, bytes + 2 + senseLength);
            }
        } else if (bytes != nullptr) {
            outcome.dataIn.assign(bytes, bytes + std::min<size_t>(size, length));
        }
        scsi_free_scsi_task(task);
        return outcome;
    }

    // The connection failed under the command, or the target did not answer
    // in time.
    Outcome Failed(uint8_t qualifier) {
        sense_ = scsi::Sense{scsi::sense_key::kAbortedCommand, scsi::asc::kLogicalUnitCommunication,
                             qualifier}
                     .Bytes();
        return {scsi::status::kCheckCondition, {}};
    }

    Outcome Local(uint8_t key, uint8_t code) {
        sense_ = scsi::Sense{key, code, 0}.Bytes();
        return {scsi::status::kCheckCondition, {}};
    }

    static std::vector<Step> Finish(const Outcome& outcome) {
        Script s;
        if (!outcome.dataIn.empty()) s.DataIn(outcome.dataIn);
        return s.Status(outcome.status).Message({0x00}).BusFree().Steps();
    }

    // The sense kept from the last CHECK CONDITION, as REQUEST SENSE gives it.
    Outcome KeptSense(uint32_t allocation) {
        Outcome outcome;
        outcome.dataIn = sense_;
        if (outcome.dataIn.size() > allocation) outcome.dataIn.resize(allocation);
        sense_.clear();
        return outcome;
    }

    std::vector<Step> OnCommand(const std::vector<uint8_t>& cdb) override {
        const uint8_t busLun = cdb.size() > 1 ? cdb[1] >> 5 : 0;
        const std::optional<scsi::DataTransfer> carried = scsi::DataTransferOf(cdb, blockLength_);
        if (busLun != 0) {
            if (cdb[0] == scsi::op::kInquiry) {
                std::vector<uint8_t> absent(std::min<uint32_t>(cdb[4], 36), 0);
                if (!absent.empty()) absent[0] = kNoDeviceType;
                return Finish({scsi::status::kGood, absent});
            }
            if (cdb[0] != scsi::op::kRequestSense) {
                return Finish(Local(scsi::sense_key::kIllegalRequest, scsi::asc::kLunNotSupported));
            }
        }
        if (!carried)
            return Finish(Local(scsi::sense_key::kIllegalRequest, scsi::asc::kInvalidOpcode));
        // iSCSI gave the sense with the status already; a real REQUEST SENSE
        // now would find none.
        if (cdb[0] == scsi::op::kRequestSense && (!sense_.empty() || busLun != 0)) {
            if (busLun != 0) Local(scsi::sense_key::kIllegalRequest, scsi::asc::kLunNotSupported);
            return Finish(KeptSense(cdb[4]));
        }
        const uint32_t length = carried->length;
        if (length > kLongestTransfer) {
            return Finish(Local(scsi::sense_key::kIllegalRequest, scsi::asc::kInvalidFieldInCdb));
        }
        // The bus's LUN bits of CDB byte 1 mean other things to a target of
        // today; the LUN travels in the iSCSI header.
        std::vector<uint8_t> forwarded = cdb;
        if (forwarded.size() > 1) forwarded[1] &= 0x1F;
        if (carried->direction == scsi::DataDirection::Out && length > 0) {
            pendingCdb_ = forwarded;
            pendingLength_ = length;
            return Script().DataOut(length).Steps();
        }
        return Finish(Send(forwarded, carried->direction, length, {}));
    }

    std::vector<Step> OnReceived(scsi::BusPhase phase, const std::vector<uint8_t>& bytes) override {
        if (phase != scsi::BusPhase::DataOut) return {};
        return Finish(Send(pendingCdb_, scsi::DataDirection::Out, pendingLength_, bytes));
    }

    iscsi_context* iscsi_ = nullptr;  // none while the connection is down
    std::string shownUrl_;
    std::string portal_;
    std::string targetName_;
    std::string user_;
    std::string password_;
    uint32_t connectTimeoutS_ = 0;
    uint32_t requestTimeoutS_ = 0;
    int lun_ = 0;
    uint32_t blockLength_ = 0;
    std::vector<uint8_t> sense_;
    std::vector<uint8_t> pendingCdb_;
    uint32_t pendingLength_ = 0;
};

}  // namespace

std::unique_ptr<TargetEngine> MakeIscsiTarget(Wiring& wiring, uint8_t id,
                                              const DeviceConfig& config) {
    return std::make_unique<IscsiTarget>(wiring, id, config);
}

std::vector<std::string> CarriedCommands() {
    std::vector<std::string> names;
    for (const uint8_t opcode : scsi::SizedOpcodes())
        names.emplace_back(scsi::OperationName(opcode));
    return names;
}

}  // namespace orvane::sim
