// The parent of an unattended run: one poll loop over the children's event pipes, the probes of
// range and block addresses, the signal pipe and (while the password is asked) the terminal.
#include "app/fleet/scheduler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/fleet/progress.h"
#include "platform/local_addresses.h"
#include "platform/net.h"

namespace fleet {
namespace {

using Clock = std::chrono::steady_clock;

// The signals taken as interrupts. RunDevices installs handlers for exactly these three and
// restores the old ones afterwards; a child resets them to the default.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The handler writes to [1] and Go polls [0]. Each is -1 while the pipe is not open.
int gSignalPipe[2] = {-1, -1};

// Writes one byte, the signal number, and touches nothing else. It restores errno so the
// interrupted code sees its own. The pipe is non-blocking, so a full pipe drops the byte instead
// of blocking the handler.
void OnInterrupt(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &number, 1);
    errno = saved;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns an empty string when the key is missing or its value is not a string.
std::string Field(const nlohmann::json& event, const char* key) {
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns -1 when the key is missing or its value is not a number. Slot keeps -1 for a percent or
// seconds not given.
int Number(const nlohmann::json& event, const char* key) {
    auto it = event.find(key);
    return it != event.end() && it->is_number() ? it->get<int>() : -1;
}

// Writes the line plus a newline, looping over partial writes and retrying on EINTR. It returns
// false on any other error or a zero write. SIGPIPE is ignored during the run, so a gone child
// gives an error here rather than ending the parent.
bool WriteLine(int fd, const std::string& line) {
    std::string bytes = line + "\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Closes only an open descriptor and sets it to -1, so it can be called again.
void CloseFd(int* fd) {
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

// One device of the run.
struct Slot {
    enum class State { Waiting, Probing, Running, Ended };

    Target target;
    State state = State::Waiting;
    Clock::time_point start;
    // A non-blocking TCP socket, open only while Probing.
    int probeFd = -1;
    // The child's process ID, or -1 when there is no child or it has been reaped.
    pid_t pid = -1;
    int events = -1;       // read end of the child's events
    int control = -1;      // write end of the child's control
    std::string pending;   // bytes of an event line not yet complete
    bool went = false;     // "go" was sent
    bool stopped = false;  // "stop" was sent
    // Set by a result event. Without it, ChildEnded reports the device as Failed.
    bool gotResult = false;
    // The step and stage last shown, compared with each step event so that StepChanged is called
    // only on a change.
    std::string step, stage;  // the last step, as a change is noticed
    // Overwritten by every step event, with -1 when the event leaves the value out; only Draw
    // shows them.
    int percent = -1, seconds = -1;
    DeviceReport report;
};

class Run {
  public:
    // The rows are live only when standard error is a terminal. The password is copied, because
    // EndPrompt may replace it with the one typed.
    explicit Run(const RunPlan& plan)
        : plan_(plan),
          progress_(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1, ColourWanted()),
          start_(Clock::now()) {
        for (const Target& t : plan.targets) {
            Slot slot;
            slot.target = t;
            slot.report.device = DottedText(t.address);
            slots_.push_back(std::move(slot));
        }
        passwordKnown_ = plan.passwordKnown;
        password_ = plan.password;
    }

    int Go();

  private:
    // Colour is used unless NO_COLOR is set to a non-empty value.
    static bool ColourWanted() {
        const char* noColour = std::getenv("NO_COLOR");
        return noColour == nullptr || noColour[0] == '\0';
    }

    // Stops new starts after any interrupt, a failed canary, or once failures reach a non-zero
    // --max-failures.
    bool Stopping() const {
        return interrupts_ > 0 || canaryFailed_ ||
               (plan_.options.maxFailures > 0 && failures_ >= plan_.options.maxFailures);
    }
    // Probing and running slots both count toward --jobs.
    int Active() const {
        int active = 0;
        for (const Slot& s : slots_) {
            active += s.state == Slot::State::Probing || s.state == Slot::State::Running ? 1 : 0;
        }
        return active;
    }
    std::size_t CanaryEnd() const;
    bool CanaryPending(std::size_t index) const;
    void StartWhatMay();
    void StartProbe(Slot& slot);
    void ProbeEnded(Slot& slot, bool accepted);
    void StartChild(Slot& slot);
    void ReadEvents(Slot& slot);
    void HandleEvent(Slot& slot, const std::string& line);
    void ChildEnded(Slot& slot);
    void Finish(Slot& slot, const char* status);
    void Answer(Slot& slot, const std::string& line);
    void AnswerPassword(Slot& slot);
    void StartPrompt();
    void ReadPrompt();
    void EndPrompt(bool answered);
    void Interrupted(int signal);
    void Draw(bool force);
    int PollTimeoutMs() const;

    const RunPlan& plan_;
    Progress progress_;
    Clock::time_point start_;
    std::vector<Slot> slots_;
    std::vector<DeviceReport> reports_;  // in the order the devices ended
    int interrupts_ = 0;
    int lastSignal_ = 0;
    int failures_ = 0;
    bool canaryFailed_ = false;
    bool showStage_ = false;
    Clock::time_point nextProbe_{};
    // The password, known from the start or asked once.
    bool passwordKnown_ = false;
    bool passwordUnavailable_ = false;  // no terminal, or the prompt got no answer
    std::string password_;
    bool prompting_ = false;
    std::string typed_;
    termios savedModes_{};
    std::vector<std::size_t> awaitingPassword_;
    std::vector<std::string> held_;  // report lines of devices that ended during the prompt
};

std::size_t Run::CanaryEnd() const {
    // The canary is the first N devices in the order given; an address of a range or a block
    // found to hold no device is not one of them.
    std::size_t counted = 0;
    std::size_t end = 0;
    while (end < slots_.size() && counted < static_cast<std::size_t>(plan_.options.canary)) {
        // A slot counts unless its status equals kStatusNoDevice, so a slot still waiting or
        // probing counts. For example, with a canary of 2 and statuses [no device, x, y], the end
        // is 3.
        counted += slots_[end].report.status == kStatusNoDevice ? 0 : 1;
        ++end;
    }
    return end;
}

// True when index lies past the canary and some canary slot has not ended. StartWhatMay passes
// slots_.size() to ask whether the whole canary has ended; with a canary of 0, the end is 0 and it
// is false.
bool Run::CanaryPending(std::size_t index) const {
    const std::size_t end = CanaryEnd();
    if (index < end) {
        return false;
    }
    for (std::size_t i = 0; i < end; ++i) {
        if (slots_[i].state != Slot::State::Ended) {
            return true;
        }
    }
    return false;
}

void Run::StartWhatMay() {
    // The canary decides once all of it has ended: every device upgraded or current (or, for a
    // check, answered).
    if (!canaryFailed_ && plan_.options.canary > 0 && !CanaryPending(slots_.size())) {
        const std::size_t end = CanaryEnd();
        for (std::size_t i = 0; i < end; ++i) {
            const std::string& status = slots_[i].report.status;
            canaryFailed_ =
                canaryFailed_ || (status != kStatusUpgraded && status != kStatusCurrent &&
                                  status != kStatusWouldUpgrade && status != kStatusNoDevice);
        }
    }
    if (Stopping()) {
        for (Slot& slot : slots_) {
            if (slot.state == Slot::State::Waiting) {
                Finish(slot, kStatusNotStarted);
            }
        }
        return;
    }
    int active = Active();
    for (std::size_t i = 0; i < slots_.size() && active < plan_.options.jobs; ++i) {
        Slot& slot = slots_[i];
        if (slot.state != Slot::State::Waiting) {
            continue;
        }
        // A break, not a continue: no device past the canary starts until the canary has ended.
        if (CanaryPending(i)) {
            break;
        }
        if (slot.target.probed) {
            // Probes are paced: each one moves nextProbe_ 1000 / kProbesPerSecond ms ahead. The
            // break keeps later devices from starting before a probed device that must wait.
            if (Clock::now() < nextProbe_) {
                break;  // the order given is the order started
            }
            nextProbe_ = Clock::now() + std::chrono::milliseconds(1000 / kProbesPerSecond);
            StartProbe(slot);
        } else {
            StartChild(slot);
        }
        ++active;
    }
}

// A non-blocking connect to TCP port 80. Immediate success, or any error other than EINPROGRESS,
// ends the probe now. EINPROGRESS leaves the result to Go's poll for writability, or to its
// timeout check.
void Run::StartProbe(Slot& slot) {
    slot.start = Clock::now();
    slot.state = Slot::State::Probing;
    slot.probeFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (slot.probeFd < 0) {
        ProbeEnded(slot, false);
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    to.sin_addr.s_addr = htonl(slot.target.address);
    if (::connect(slot.probeFd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        ProbeEnded(slot, true);
    } else if (errno != EINPROGRESS) {
        ProbeEnded(slot, false);
    }
}

void Run::ProbeEnded(Slot& slot, bool accepted) {
    // The socket is closed before the slot moves on, so neither StartChild nor a later fork
    // inherits it.
    CloseFd(&slot.probeFd);
    if (!accepted) {
        Finish(slot, kStatusNoDevice);
    } else if (Stopping()) {
        Finish(slot, kStatusNotStarted);
    } else {
        StartChild(slot);
    }
}

// start is set only when coming straight from Waiting. A probed slot keeps its probe's start, so
// its seconds include the probe.
void Run::StartChild(Slot& slot) {
    if (slot.state == Slot::State::Waiting) {
        slot.start = Clock::now();
    }
    DeviceJob job;
    job.device = slot.target.address;
    job.localAddress = plan_.options.localAddress;
    // With no address given, the code uses the local address the system would use toward the
    // device. If that is 0, report.local stays empty.
    if (job.localAddress == 0) {
        job.localAddress = platform::NetworkToHost32(
            platform::LocalAddressToward(platform::HostToNetwork32(job.device)));
    }
    job.mode = plan_.options.mode;
    job.force = plan_.options.force;
    job.user = plan_.options.user;
    job.passwordKnown = plan_.passwordKnown;
    // The password is passed only when known from the start. Otherwise the child asks through a
    // password event, answered over the control pipe.
    job.password = plan_.passwordKnown ? plan_.password : std::string();
    job.timeoutSeconds = plan_.options.timeoutSeconds;
    job.fetchTimeoutSeconds = plan_.options.fetchTimeoutSeconds;
    job.tracePath = plan_.tracePath;
    slot.report.local = job.localAddress != 0 ? DottedText(job.localAddress) : "";

    int events[2];
    int control[2];
    // events carries lines from the child to the parent, and control carries answers from the
    // parent to the child. O_CLOEXEC keeps both from leaking into any program either process
    // executes.
    if (::pipe2(events, O_CLOEXEC) != 0) {
        slot.report.error = std::string("cannot start: ") + std::strerror(errno);
        Finish(slot, kStatusFailed);
        return;
    }
    if (::pipe2(control, O_CLOEXEC) != 0) {
        slot.report.error = std::string("cannot start: ") + std::strerror(errno);
        ::close(events[0]);
        ::close(events[1]);
        Finish(slot, kStatusFailed);
        return;
    }
    // Flushed before the fork, so buffered output is not written twice, once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    // Taken before the fork, for the child's check below.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: its own process group, so that the terminal's Ctrl-C reaches the parent
        // alone; killed when the parent ends, however it ends.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no death signal would come; the parent's
        // process ID then differs, so the child exits at once.
        if (::getppid() != parent) {
            ::_exit(1);
        }
        // The inherited handlers would write into the parent's signal pipe. With the default
        // actions, these signals end the child as usual.
        for (int signal : kInterruptSignals) {
            ::signal(signal, SIG_DFL);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::close(gSignalPipe[0]);
        ::close(gSignalPipe[1]);
        // Closes every other slot's descriptors inherited through the fork. A sibling holding
        // another child's control write end would keep that child from ever seeing end of file on
        // its control pipe.
        for (Slot& other : slots_) {
            if (other.events >= 0) {
                ::close(other.events);
            }
            if (other.control >= 0) {
                ::close(other.control);
            }
            if (other.probeFd >= 0) {
                ::close(other.probeFd);
            }
        }
        ::close(events[0]);
        ::close(control[1]);
        // Standard input and output go to /dev/null, so the child can neither read the terminal
        // nor write into the report lines; standard error is kept.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
        // Runs the device's job on the child's pipe ends. _exit follows, so no exit handlers or
        // parent stdio buffers run in the child.
        plan_.child(job, events[1], control[0]);
        ::_exit(1);
    }
    ::close(events[1]);
    ::close(control[0]);
    // The child's ends are closed before the fork failure is checked, so both paths close them.
    if (pid < 0) {
        slot.report.error = std::string("cannot start: ") + std::strerror(errno);
        ::close(events[0]);
        ::close(control[1]);
        Finish(slot, kStatusFailed);
        return;
    }
    ::setpgid(pid, pid);
    slot.pid = pid;
    slot.events = events[0];
    slot.control = control[1];
    ::fcntl(slot.events, F_SETFL, ::fcntl(slot.events, F_GETFL) | O_NONBLOCK);
    slot.state = Slot::State::Running;
    // Matches the first row's text, so an opening status step with no stage is not taken for a
    // change.
    slot.step = "status";
    progress_.StepChanged(slot.report.device, StepText("status", "", false, -1, -1));
}

void Run::Answer(Slot& slot, const std::string& line) {
    // A failed write closes control, and later answers to this slot are skipped because control is
    // then -1.
    if (slot.control >= 0 && !WriteLine(slot.control, line)) {
        CloseFd(&slot.control);  // the child has gone; its events pipe tells the rest
    }
}

// Sends stop when interrupted, marking the slot stopped. Otherwise it sends the password once
// known, or no-password.
void Run::AnswerPassword(Slot& slot) {
    if (interrupts_ > 0) {
        slot.stopped = true;
        Answer(slot, "stop");
    } else if (passwordKnown_) {
        Answer(slot, "password " + password_);
    } else {
        Answer(slot, "no-password");
    }
}

// Each line is one JSON object; lines that do not parse, or are not objects, are ignored. Step
// events update percent and seconds every time, but the row only on a change. Password questions
// are answered now or queued, with one prompt for all. Ready gets go or stop. A result sets the
// status and the non-empty fields.
void Run::HandleEvent(Slot& slot, const std::string& line) {
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
        return;
    }
    const std::string kind = Field(event, "event");
    DeviceReport& r = slot.report;
    if (kind == "step") {
        const std::string step = Field(event, "step");
        const std::string stage = Field(event, "stage");
        if (stage == "Transition") {
            showStage_ = true;
        }
        slot.percent = Number(event, "percent");
        slot.seconds = Number(event, "seconds");
        if (step != slot.step || stage != slot.stage) {
            slot.step = step;
            slot.stage = stage;
            progress_.StepChanged(r.device, StepText(step, stage, showStage_, -1, -1));
        }
    } else if (kind == "identity") {
        r.product = Field(event, "product");
        r.serial = Field(event, "serial");
        r.mac = Field(event, "mac");
        r.hardware = Field(event, "hardware");
        r.before = Field(event, "before");
    } else if (kind == "password") {
        if (passwordKnown_ || passwordUnavailable_ || interrupts_ > 0) {
            AnswerPassword(slot);
        } else {
            // The index comes from the slot's address; slots_ is filled once in the constructor
            // and not resized, so the address stays valid.
            awaitingPassword_.push_back(static_cast<std::size_t>(&slot - slots_.data()));
            if (!prompting_) {
                StartPrompt();
            }
        }
    } else if (kind == "ready") {
        if (Stopping()) {
            slot.stopped = true;
            Answer(slot, "stop");
        } else {
            slot.went = true;
            Answer(slot, "go");
        }
    } else if (kind == "result") {
        slot.gotResult = true;
        r.status = Field(event, "status");
        // Only non-empty values overwrite, so identity fields from an earlier event survive a
        // result that leaves them out.
        for (auto [key, field] : {std::pair{"product", &r.product},
                                  {"serial", &r.serial},
                                  {"mac", &r.mac},
                                  {"hardware", &r.hardware},
                                  {"before", &r.before},
                                  {"after", &r.after},
                                  {"error", &r.error},
                                  {"cause", &r.cause}}) {
            std::string value = Field(event, key);
            if (!value.empty()) {
                *field = value;
            }
        }
        if (std::string local = Field(event, "local"); !local.empty()) {
            r.local = local;
        }
        auto verified = event.find("verified");
        // True only for a boolean true; a missing or non-boolean value gives false.
        r.verified = verified != event.end() && verified->is_boolean() && verified->get<bool>();
    }
}

// At most 64 reads of 4096 bytes per call, so one busy child cannot hold the loop; the rest waits
// for the next round. A read error other than EINTR, EAGAIN included, ends the call; end of file
// means the child is gone. Complete lines are handled in order, and a partial tail stays in
// pending.
void Run::ReadEvents(Slot& slot) {
    char buffer[4096];
    for (int reads = 0; reads < 64; ++reads) {
        ssize_t n = ::read(slot.events, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return;  // nothing more for now
        }
        if (n == 0) {
            ChildEnded(slot);
            return;
        }
        slot.pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = slot.pending.find('\n')) != std::string::npos;) {
            std::string line = slot.pending.substr(0, end);
            slot.pending.erase(0, end + 1);
            HandleEvent(slot, line);
        }
        // A child that writes lines without end is cut off rather than followed.
        if (slot.pending.size() > 65536) {
            // Anything over 65536 bytes without a newline is dropped, and reading goes on.
            slot.pending.clear();
        }
    }
}

// Waits for the child without blocking, up to 500 tries 10 ms apart, about 5 seconds. After that
// it kills the child and waits for it. Without a result, or with an empty status, the device is
// Failed, with the cause taken from the wait status. Otherwise the child's own status is kept.
void Run::ChildEnded(Slot& slot) {
    CloseFd(&slot.events);
    CloseFd(&slot.control);
    // A child closes its events pipe as it ends; one that closed it and lingers is ended, so
    // that the run never waits on it.
    int status = 0;
    pid_t ended = 0;
    for (int tries = 0; tries < 500 && ended == 0; ++tries) {
        ended = ::waitpid(slot.pid, &status, WNOHANG);
        if (ended == 0) {
            ::usleep(10000);
        }
    }
    if (ended == 0) {
        ::kill(slot.pid, SIGKILL);
        while (::waitpid(slot.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    slot.pid = -1;
    if (!slot.gotResult || slot.report.status.empty()) {
        slot.report.error = "the device's run ended without a result";
        slot.report.cause = WIFSIGNALED(status)
                                ? std::string("ended by signal ") + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status));
        Finish(slot, kStatusFailed);
        return;
    }
    Finish(slot, nullptr);
}

// A null status keeps the one the child reported. While the prompt is open, the report line is
// held and EndPrompt prints it after the prompt.
void Run::Finish(Slot& slot, const char* status) {
    if (status != nullptr) {
        slot.report.status = status;
    }
    slot.state = Slot::State::Ended;
    slot.report.seconds = slot.start == Clock::time_point{} ? 0 : SecondsSince(slot.start);
    // A device left unverified may be as broken as one that failed: both count toward
    // --max-failures.
    if (slot.report.status == kStatusFailed || slot.report.status == kStatusUnverified) {
        ++failures_;
    }
    reports_.push_back(slot.report);
    std::string line = plan_.options.json ? JsonLine(slot.report) : TextLine(slot.report);
    if (prompting_) {
        held_.push_back(std::move(line));  // after the password's line, not inside it
    } else {
        progress_.Print(stdout, line);
        Draw(true);
    }
}

// Without a terminal on standard input, or without its modes, the password is marked unavailable
// and every queued device gets no-password. Otherwise echo is turned off and canonical input on,
// so the typed line is hidden. TCSAFLUSH discards input typed ahead. EndPrompt restores the saved
// modes.
void Run::StartPrompt() {
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &savedModes_) != 0) {
        passwordUnavailable_ = true;
        EndPrompt(false);
        return;
    }
    termios quiet = savedModes_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    prompting_ = true;
    typed_.clear();
    // The rows are cleared so the prompt stands alone; Draw does nothing while prompting.
    progress_.Clear();
    std::fprintf(stderr, "Password for %s (the same for every device that asks): ",
                 plan_.options.user.c_str());
    std::fflush(stderr);
}

// EINTR leaves the prompt open for the next round, and end of input or an error ends it
// unanswered. Input gathers in typed_ until a newline. The buffer is overwritten with zero bytes
// before it is cleared. More than 1024 bytes without a newline ends the prompt unanswered.
void Run::ReadPrompt() {
    char buffer[256];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
        return;
    }
    if (n <= 0) {
        EndPrompt(false);
        return;
    }
    typed_.append(buffer, static_cast<std::size_t>(n));
    if (std::size_t end = typed_.find('\n'); end != std::string::npos) {
        password_ = typed_.substr(0, end);
        std::fill(typed_.begin(), typed_.end(), '\0');
        typed_.clear();
        EndPrompt(true);
    } else if (typed_.size() > 1024) {
        EndPrompt(false);
    }
}

// The terminal is restored only if a prompt was open. The result then holds for every later
// question: answered makes the password known, otherwise it is unavailable. Queued devices are
// answered in the order they asked.
void Run::EndPrompt(bool answered) {
    if (prompting_) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedModes_);
        std::fputc('\n', stderr);
        prompting_ = false;
        for (const std::string& line : held_) {
            progress_.Print(stdout, line);
        }
        held_.clear();
    }
    passwordKnown_ = answered;
    passwordUnavailable_ = !answered;
    for (std::size_t index : awaitingPassword_) {
        AnswerPassword(slots_[index]);
    }
    awaitingPassword_.clear();
}

// Waiting and probing slots end as NotStarted. A running child not told go and not yet stopped
// gets stop. From the second signal on, a child that went gets cancel. The checks are one else-if
// chain, so each slot gets at most one of these.
void Run::Interrupted(int signal) {
    ++interrupts_;
    lastSignal_ = signal;
    if (prompting_) {
        EndPrompt(false);
    }
    progress_.Print(stderr, interrupts_ == 1
                                ? "zebupgrade: interrupted: no device starts any more; devices "
                                  "already told to fetch run to their end (again: cancel them)"
                                : "zebupgrade: interrupted again: cancelling the running devices");
    for (Slot& slot : slots_) {
        if (slot.state == Slot::State::Waiting) {
            Finish(slot, kStatusNotStarted);
        } else if (slot.state == Slot::State::Probing) {
            CloseFd(&slot.probeFd);
            Finish(slot, kStatusNotStarted);
        } else if (slot.state == Slot::State::Running && !slot.went && !slot.stopped) {
            // Not yet told to fetch: left as it is, whatever the child was waiting for.
            slot.stopped = true;
            Answer(slot, "stop");
        } else if (slot.state == Slot::State::Running && interrupts_ > 1 && slot.went) {
            // The second Ctrl-C: Cancel, as a person would press it.
            Answer(slot, "cancel");
        }
    }
}

// Nothing is drawn while prompting. For example, 3 rows, 2 slots not yet running, 5 reports and
// 12.34 s give "3 running, 2 waiting, 5 ended, 12.3 s". The status counts follow "ended" in
// parentheses when StatusCounts gives any.
void Run::Draw(bool force) {
    if (!progress_.Live() || prompting_) {
        return;
    }
    std::vector<ProgressRow> rows;
    int waiting = 0;
    for (const Slot& slot : slots_) {
        if (slot.state == Slot::State::Running) {
            rows.push_back({slot.report.device, StepText(slot.step, slot.stage, showStage_,
                                                         slot.percent, slot.seconds)});
        } else if (slot.state != Slot::State::Ended) {
            ++waiting;
        }
    }
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", SecondsSince(start_));
    std::string totals = std::to_string(rows.size()) + " running, " + std::to_string(waiting) +
                         " waiting, " + std::to_string(reports_.size()) + " ended";
    if (std::string counts = StatusCounts(reports_); !counts.empty()) {
        totals += " (" + counts + ")";
    }
    totals += ", " + std::string(elapsed);
    if (interrupts_ == 1) {
        totals += "; interrupted";
    } else if (interrupts_ > 1) {
        totals += "; cancelling";
    }
    progress_.Draw(rows, totals, force);
}

// At most 1000 ms. Each probing slot caps the timeout at the time left before its own timeout, or
// 0 if already past. A waiting probed slot caps it at nextProbe_. The +1 makes up for the cast
// cutting the fraction: 2.6 ms left gives 3, so the poll does not wake just before the time.
int Run::PollTimeoutMs() const {
    int timeout = 1000;
    const auto now = Clock::now();
    for (const Slot& slot : slots_) {
        if (slot.state == Slot::State::Probing) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            slot.start + std::chrono::milliseconds(kProbeTimeoutMs) - now)
                            .count();
            timeout = std::min<int>(timeout, left < 0 ? 0 : static_cast<int>(left) + 1);
        } else if (slot.state == Slot::State::Waiting && slot.target.probed && nextProbe_ > now) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextProbe_ - now).count();
            timeout = std::min<int>(timeout, static_cast<int>(left) + 1);
        }
    }
    int draw = progress_.MsUntilDraw();
    if (draw >= 0) {
        timeout = std::min(timeout, std::max(draw, 10));
    }
    return timeout;
}

int Run::Go() {
    for (;;) {
        StartWhatMay();
        bool allEnded = true;
        for (const Slot& slot : slots_) {
            allEnded = allEnded && slot.state == Slot::State::Ended;
        }
        if (allEnded) {
            break;
        }
        std::vector<pollfd> fds;
        // Kept parallel to fds, so fds[i] belongs to owners[i].
        std::vector<Slot*> owners;  // null: the signal pipe or the terminal
        fds.push_back({gSignalPipe[0], POLLIN, 0});
        owners.push_back(nullptr);
        if (prompting_) {
            fds.push_back({STDIN_FILENO, POLLIN, 0});
            owners.push_back(nullptr);
        }
        for (Slot& slot : slots_) {
            if (slot.state == Slot::State::Running && slot.events >= 0) {
                fds.push_back({slot.events, POLLIN, 0});
                owners.push_back(&slot);
            } else if (slot.state == Slot::State::Probing && slot.probeFd >= 0) {
                fds.push_back({slot.probeFd, POLLOUT, 0});
                owners.push_back(&slot);
            }
        }
        // The fds were built with revents 0. After EINTR, nothing below acts on them, and the
        // signal byte is read in the next round.
        int ready = ::poll(fds.data(), fds.size(), PollTimeoutMs());
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // At most 16 signal bytes per round; any more stay in the pipe for the next round.
        if (fds[0].revents & POLLIN) {
            unsigned char signals[16];
            ssize_t n = ::read(gSignalPipe[0], signals, sizeof signals);
            for (ssize_t i = 0; i < n; ++i) {
                Interrupted(signals[i]);
            }
        }
        // fds[1] is the terminal only if prompting_ was true when the list was built. An interrupt
        // handled just above may have ended the prompt, and then this is skipped.
        if (prompting_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ReadPrompt();
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            Slot* slot = owners[i];
            if (slot == nullptr || fds[i].revents == 0) {
                continue;
            }
            // State and descriptor are checked again, because an interrupt or an answer handled
            // earlier in this round may have ended the slot or closed its descriptor.
            if (slot->state == Slot::State::Running && fds[i].fd == slot->events) {
                ReadEvents(*slot);
            } else if (slot->state == Slot::State::Probing && fds[i].fd == slot->probeFd) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(slot->probeFd, SOL_SOCKET, SO_ERROR, &error, &length);
                // Accepted only when SO_ERROR is 0 and the socket became writable. A connection
                // error of any kind gives NoDevice.
                ProbeEnded(*slot, error == 0 && (fds[i].revents & POLLOUT) != 0);
            }
        }
        // Probes that ran out of time.
        for (Slot& slot : slots_) {
            if (slot.state == Slot::State::Probing &&
                Clock::now() - slot.start >= std::chrono::milliseconds(kProbeTimeoutMs)) {
                ProbeEnded(slot, false);
            }
        }
        Draw(false);
    }
    progress_.End();
    std::fprintf(stderr, "zebupgrade: %s\n", RecapLine(reports_, SecondsSince(start_)).c_str());
    std::fflush(stderr);
    // 128 plus the signal's number.
    if (lastSignal_ != 0) {
        return 128 + lastSignal_;
    }
    return ExitStatus(reports_);
}

}  // namespace

// The signal pipe is non-blocking, so neither the handler nor Go's read can block on it. The three
// signals get the handler, with their old actions saved. SIGPIPE is ignored, so writes to a gone
// child fail instead of ending the parent. All of them are restored after the Run is destroyed,
// and the pipe is then closed.
int RunDevices(const RunPlan& plan) {
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "zebupgrade: cannot start: %s\n", std::strerror(errno));
        return 1;
    }
    // sa_flags is left zero, so system calls cut by a signal return EINTR. The read, write and
    // waitpid loops here retry on it.
    struct sigaction interrupt {};
    interrupt.sa_handler = OnInterrupt;
    sigemptyset(&interrupt.sa_mask);
    struct sigaction saved[3];
    for (int i = 0; i < 3; ++i) {
        ::sigaction(kInterruptSignals[i], &interrupt, &saved[i]);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction savedPipe;
    ::sigaction(SIGPIPE, &ignore, &savedPipe);

    int status;
    {
        Run run(plan);
        status = run.Go();
    }

    for (int i = 0; i < 3; ++i) {
        ::sigaction(kInterruptSignals[i], &saved[i], nullptr);
    }
    ::sigaction(SIGPIPE, &savedPipe, nullptr);
    CloseFd(&gSignalPipe[0]);
    CloseFd(&gSignalPipe[1]);
    return status;
}

}  // namespace fleet
