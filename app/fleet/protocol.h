// What the run's parent and each device's process say to each other, both ways in one framing:
// one JSON object per line, its kind under "kind". The parent's first message is the job; the
// device's last is its result, the record that the report line is made of. Both ends read and
// write only the types below; the names on the wire are in protocol.cpp alone.
//
// Parent to device: Job (first, once), PasswordAnswer (after PasswordWanted), Go (after Ready:
// send the upgrade command), Stop (no device starts any more: before Go, end not-started, sending
// nothing more; after Go, end cancelled if the device has not yet asked for the image, which
// nothing then serves; otherwise nothing), Cancel (the user's second Ctrl-C: cancel as the
// interactive Cancel does). A Go that comes before Ready is kept for when the upgrade is due.
// Device to parent: Progress (each step), PasswordWanted (the device asks for a password and the
// job has none), Ready (the device answered and an upgrade is due: Go is the right to open the
// TFTP listener and send the upgrade command), PortReleased (the listener's UDP port is given
// back, after the last transfer), Identity (what its status page says), Result (always the last
// line, whichever way the device's process ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace fleet {

enum class Mode { Upgrade, Check };

// How a device ended, as its report line says; the recap counts them in this order.
enum class Status {
    Upgraded,
    Current,          // already at the target version
    WouldUpgrade,     // a check
    PasswordRefused,  // a check
    Failed,
    // Sent the whole image, its version after flashing not read from its own page (no free
    // local port, or another device answered in its place).
    Unverified,
    Cancelled,  // the second Ctrl-C
    // Interrupted, or the canary or --max-failures came first, or no local port was free before
    // the upgrade command.
    NotStarted,
    NoDevice,  // an address of a range or block that did not answer: no failure
};

// Indexed by Status, in the same order.
inline constexpr const char* kStatusNames[] = {
    "upgraded",   "current",   "would-upgrade", "password-refused", "failed",
    "unverified", "cancelled", "not-started",   "no-device",
};
static_assert(std::size(kStatusNames) == static_cast<int>(Status::NoDevice) + 1,
              "one name for each status");

constexpr const char* StatusName(Status status) {
    return kStatusNames[static_cast<int>(status)];
}

// An upgraded or current device (or, for a check, one that answered): no failure of the run.
constexpr bool Succeeded(Status status) {
    return status == Status::Upgraded || status == Status::Current ||
           status == Status::WouldUpgrade;
}

// The one record of a device: what its process finds out, the parent adds the device's address
// and the seconds, and the report line tells. Texts from the device are kept as it sent them.
struct DeviceReport {
    std::string device;  // dotted
    std::string local;   // the address served from, dotted; "" when none was chosen
    Status status = Status::Failed;
    std::string product, serial, mac, hardware;
    std::string before, after;  // the versions before and after; "" when unknown
    bool verified = false;      // the version after the upgrade was compared with the image's
    std::string error;          // the failure text, as the interactive program shows it
    std::string cause;          // why, when known
    double seconds = 0;
};

// The keys of a report as JSON (the report line, the Result message), in the order written.
inline constexpr const char* kJsonKeys[] = {"device", "local",    "status", "product", "serial",
                                            "mac",    "hardware", "before", "after",   "verified",
                                            "error",  "cause",    "seconds"};

// What one device's process is asked to do.
struct DeviceJob {
    std::uint32_t device = 0;        // host order
    std::uint32_t localAddress = 0;  // host order: the address to serve from and to name
    Mode mode = Mode::Upgrade;
    bool force = false;             // upgrade a device that already reports the target version
    std::string user = "admin";     // the user name for a device that asks for a password
    bool passwordKnown = false;     // a password came from --password-file or ZEB_PASSWORD
    std::string password;           // only when passwordKnown
    int timeoutSeconds = 120;       // a status request or the upgrade command without an answer
    int connectTimeoutSeconds = 5;  // a connection to the device not accepted
    int fetchTimeoutSeconds = 120;  // the device's read request after the upgrade command
    std::string tracePath;  // empty: no trace; else appended to, each line naming the device
};

// The steps of a device's run, as the progress display shows them.
enum class Step {
    Status,    // the status page before the upgrade
    Fetch,     // the upgrade command sent: waiting for the device to ask for the image, with the
               // seconds waited and the limit
    Transfer,  // with a percent
    Flashing,  // with the seconds elapsed
    Verify,    // the status page after flashing
};

// The stage of a two-stage build's upgrade (None before the device has answered).
enum class Stage { None, Transition, Target };
// "Transition", "Target"; "" for None.
const char* StageName(Stage stage);

namespace message {

// Parent to device.
struct Job {
    DeviceJob job;
};
struct PasswordAnswer {
    std::optional<std::string> password;  // none: the run has no password to give
};
struct Go {};
struct Stop {};
struct Cancel {};

// Device to parent.
struct Progress {
    Step step = Step::Status;
    Stage stage = Stage::None;
    int percent = -1;  // Transfer: 0..100
    int seconds = -1;  // Fetch, Flashing: elapsed
    int limit = -1;    // Fetch: the seconds it may last (--fetch-timeout)
};
struct PasswordWanted {};
struct Ready {};
struct PortReleased {};
struct Identity {
    DeviceReport report;  // what the status page said: product, serial, mac, hardware, before
};
struct Result {
    DeviceReport report;
};

}  // namespace message

using ToDevice = std::variant<message::Job, message::PasswordAnswer, message::Go, message::Stop,
                              message::Cancel>;
using FromDevice = std::variant<message::Progress, message::PasswordWanted, message::Ready,
                                message::PortReleased, message::Identity, message::Result>;

// One message as its line (with the newline).
std::string Frame(const ToDevice& message);
std::string Frame(const FromDevice& message);
// The message of one line (without its newline); none when the line is not one.
std::optional<ToDevice> ReadToDevice(std::string_view line);
std::optional<FromDevice> ReadFromDevice(std::string_view line);

// A report as one JSON object on one line, with exactly kJsonKeys (texts that are no UTF-8 have
// their bad bytes replaced).
std::string ReportJson(const DeviceReport& report);
// A line of a report written by ReportJson (an earlier run's --json report): exactly kJsonKeys,
// each with a value of its kind, the status one of kStatusNames. False with why not in *why
// (which quotes no more than a key or a status of the line, made safe).
bool ReadReportJson(std::string_view line, DeviceReport* report, std::string* why);

// The lines of a byte stream as they come. A line longer than kMostLineBytes is dropped whole, so
// that a writer without line ends cannot make the reader grow without bound.
class LineReader {
  public:
    static constexpr std::size_t kMostLineBytes = 65536;

    void Add(const char* bytes, std::size_t count);
    // The next whole line, without its newline.
    std::optional<std::string> Next();
    // Bytes of a line not yet ended.
    bool Pending() const { return !pending_.empty() || skipping_; }

  private:
    std::string pending_;
    std::size_t scanned_ = 0;
    bool skipping_ = false;  // inside a line too long to keep
};

}  // namespace fleet
