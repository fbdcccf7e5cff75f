// The terminal renderer: one thread draws the virtual desktop with ncurses whenever it changes
// and hands keys, mouse clicks and signals to the desktop. Every ncurses call is made under
// gScreenMutex, either by that thread or by the process end hook that restores the terminal.
#include "platform/terminal/terminal_renderer.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "platform/terminal/cursor_addressing.h"
#include "platform/terminal/draw.h"
#include "platform/terminal/input.h"
#include "platform/terminal/shown_windows.h"

namespace terminal {
namespace {

namespace desktop = platform::desktop;

constexpr int kEscapeDelayMilliseconds = 25;
// How long the end hook waits for a frame being drawn before it restores the terminal anyway.
constexpr auto kRestoreWait = std::chrono::seconds(5);
// The description used when the terminal's own is unknown: every terminal emulator in use
// understands it.
constexpr const char* kFallbackTerminal = "vt100";

std::mutex gScreenMutex;
// endwin has run, draw no more. Set under gScreenMutex, except by an end hook that gave up
// waiting for a frame, so it is atomic.
std::atomic<bool> gRestored{false};
DrawStyle gStyle{false, false};

int gWakeRead = -1;
int gWakeWrite = -1;
std::atomic<bool> gDrawPending{true};
std::atomic<bool> gResized{false};
std::atomic<int> gInterrupts{0};
std::atomic<int> gEndSignal{0};

// Keys that terminals send but a terminal description may lack; each gets a code of its own
// far above those ncurses hands out, unless the description already has it.
struct ExtraKey {
    const char* sequence;
    int ownCode;
    int code;  // what getch returns for it
};
ExtraKey gAltDown{"\033[1;3B", 0x6000, 0};
ExtraKey gExtraKeys[] = {
    {"\033[H", 0x6001, 0},  {"\033[F", 0x6002, 0},  {"\033[1~", 0x6003, 0},
    {"\033[4~", 0x6004, 0}, {"\033[3~", 0x6005, 0}, {"\033[Z", 0x6006, 0},
};
constexpr int kExtraKeyMeaning[] = {KEY_HOME, KEY_END, KEY_HOME, KEY_END, KEY_DC, KEY_BTAB};

void Wake() {
    int saved = errno;
    char byte = 0;
    // A full pipe already holds a wake-up; nothing is lost by dropping this one.
    [[maybe_unused]] ssize_t written = ::write(gWakeWrite, &byte, 1);
    errno = saved;
}

void OnSignal(int signal) {
    switch (signal) {
        case SIGINT:
            gInterrupts.fetch_add(1);
            break;
        case SIGWINCH:
            gResized.store(true);
            break;
        default:
            gEndSignal.store(signal);
            break;
    }
    Wake();
}

// Only the change that makes a draw pending wakes the thread: the draw it then makes shows every
// change made until then.
void OnDesktopChange() {
    if (!gDrawPending.exchange(true)) {
        Wake();
    }
}

void RestoreTerminal() {
    // A bounded series of try_lock calls rather than a timed lock: the thread checker does not
    // see a timed lock taken, and would report the renderer's locking as races.
    std::unique_lock lock(gScreenMutex, std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + kRestoreWait;
    while (!lock.try_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!gRestored.exchange(true) && lock.owns_lock()) {
        endwin();
    }
}

// --- Input ---

// One thing the user did, as read from the terminal.
struct Input {
    enum class Type { Key, Text, Click } type;
    desktop::Key key;
    char text;
    int row, column;
};

void ReadCode(int code, std::vector<Input>* inputs) {
    for (std::size_t i = 0; i < std::size(gExtraKeys); ++i) {
        if (gExtraKeys[i].code > 0 && code == gExtraKeys[i].code) {
            code = kExtraKeyMeaning[i];
        }
    }
    if (code == 27) {
        // Escape alone, or Escape as the Alt prefix of the next key (Alt-Down).
        int next = getch();
        if (next == KEY_DOWN) {
            inputs->push_back({Input::Type::Key, desktop::Key::OpenList, 0, 0, 0});
            return;
        }
        if (next != ERR) {
            return;
        }
    }
    if (code == KEY_MOUSE) {
        MEVENT event{};
        if (getmouse(&event) == OK && (event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED))) {
            inputs->push_back({Input::Type::Click, desktop::Key::Tab, 0, event.y, event.x});
        }
        return;
    }
    if (std::optional<desktop::Key> key = KeyOfCode(code, gAltDown.code)) {
        inputs->push_back({Input::Type::Key, *key, 0, 0, 0});
    } else if (IsTypedCharacter(code)) {
        inputs->push_back({Input::Type::Text, desktop::Key::Tab, static_cast<char>(code), 0, 0});
    }
}

// Hands what was read to the desktop. `typedAt` is the keyboard serial when it was read.
void Feed(const std::vector<Input>& inputs, std::uint64_t typedAt, int columns, int rows) {
    for (const Input& input : inputs) {
        switch (input.type) {
            case Input::Type::Key:
                if (input.key == desktop::Key::CloseBox && desktop::ActiveWindow() == nullptr) {
                    platform::EndProcess(128 + SIGINT);  // Ctrl-C with no window to close
                }
                desktop::KeyboardKey(input.key, typedAt);
                break;
            case Input::Type::Text:
                desktop::KeyboardText(std::string(1, input.text), typedAt);
                break;
            case Input::Type::Click:
                Click(ShownWindows(desktop::Snapshot()), columns, rows, input.row, input.column);
                break;
        }
    }
    gDrawPending.store(true);
}

void ApplyTerminalSize() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resizeterm(size.ws_row, size.ws_col);
    }
}

// Frames are fixed slots of the millisecond clock, the clock by which the dialogs pace their
// own updates: an update paced to one a frame finds its slot free and is drawn at once.
std::uint32_t FrameOf(std::uint32_t milliseconds) {
    return milliseconds / platform::kFrameMilliseconds;
}

[[noreturn]] void RunRenderer() {
    std::uint32_t lastFrame = 0;
    bool drawNow = true;  // the first frame, input and a new size are drawn without waiting
    for (;;) {
        int timeout = -1;
        if (gDrawPending.load()) {
            const std::uint32_t now = platform::MillisecondClock();
            timeout = drawNow || FrameOf(now) != lastFrame
                          ? 0
                          : static_cast<int>(platform::kFrameMilliseconds -
                                             now % platform::kFrameMilliseconds);
        }
        // Standard output is watched for its hang-up and errors alone (no events asked for).
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {gWakeRead, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
            timeout = static_cast<int>(platform::kFrameMilliseconds);
        }
        if (fds[1].revents & POLLIN) {
            // One read takes every wake-up written since: at most one a draw, and a signal's.
            char drain[64];
            [[maybe_unused]] ssize_t got = ::read(gWakeRead, drain, sizeof drain);
        }
        if (int signal = gEndSignal.load()) {
            platform::EndProcess(128 + signal);
        }
        // Whatever is read now was typed for the window that has the keyboard now.
        const std::uint64_t typedAt = desktop::KeyboardSerial();
        std::vector<Input> inputs;
        int columns = 0;
        int rows = 0;
        {
            std::unique_lock lock(gScreenMutex);
            if (gRestored.load()) {
                // The process is ending; leave the terminal alone until it has.
                lock.unlock();
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::hours(1));
                }
            }
            if (gResized.exchange(false)) {
                ApplyTerminalSize();
                gDrawPending.store(true);
                drawNow = true;
            }
            // A terminal that hangs up, fails or has reached its end ends the program as SIGHUP
            // does, signal or not (a process in a session of its own gets none): no dialog may
            // wait for a person who can no longer answer.
            int waiting = 0;
            if (((fds[0].revents | fds[2].revents) & (POLLHUP | POLLERR | POLLNVAL)) ||
                ((fds[0].revents & POLLIN) &&
                 (::ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0 || waiting == 0))) {
                lock.unlock();
                platform::EndProcess(128 + SIGHUP);
            }
            if (fds[0].revents & POLLIN) {
                for (int code; (code = getch()) != ERR;) {
                    if (code == KEY_RESIZE) {
                        gDrawPending.store(true);
                    } else {
                        ReadCode(code, &inputs);
                    }
                }
            }
            columns = COLS;
            rows = LINES;
        }
        for (int n = gInterrupts.exchange(0); n > 0; --n) {
            inputs.push_back({Input::Type::Key, desktop::Key::CloseBox, 0, 0, 0});
        }
        if (!inputs.empty()) {
            Feed(inputs, typedAt, columns, rows);
            drawNow = true;  // answer at once
        }
        if (gDrawPending.load() &&
            (drawNow || FrameOf(platform::MillisecondClock()) != lastFrame)) {
            gDrawPending.store(false);
            std::vector<desktop::WindowView> windows = ShownWindows(desktop::Snapshot());
            std::lock_guard lock(gScreenMutex);
            if (!gRestored.load()) {
                DrawScreen(windows, gStyle);
            }
            lastFrame = FrameOf(platform::MillisecondClock());
            drawNow = false;
        }
    }
}

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kHandledSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

void RemoveSignalHandlers() {
    for (int signal : kHandledSignals) {
        ::signal(signal, SIG_DFL);
    }
}

// Colours unless the user asked for none (NO_COLOR set and not empty).
bool SetUpColours() {
    const char* noColour = std::getenv("NO_COLOR");
    if ((noColour != nullptr && *noColour != '\0') || !has_colors() || start_color() == ERR) {
        return false;
    }
    return init_pair(kDesktopPair, COLOR_WHITE, COLOR_BLUE) != ERR &&
           init_pair(kDialogPair, COLOR_BLACK, COLOR_WHITE) != ERR &&
           init_pair(kShadowPair, COLOR_BLACK, COLOR_BLACK) != ERR;
}

void DefineKey(ExtraKey& key) {
    key.code = key_defined(key.sequence);
    if (key.code <= 0 && define_key(key.sequence, key.ownCode) == OK) {
        key.code = key.ownCode;
    }
}

SCREEN* OpenTerminal() {
    if (SCREEN* screen = newterm(nullptr, stdout, stdin)) {
        return screen;
    }
    return newterm(kFallbackTerminal, stdout, stdin);
}

}  // namespace

bool StartTerminalRenderer() {
    static bool started = false;
    if (started) {
        return true;
    }
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "zebupgrade: standard input and output must be a terminal\n");
        return false;
    }
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "zebupgrade: cannot start the screen: %s\n", std::strerror(errno));
        return false;
    }
    std::setlocale(LC_CTYPE, "");
    // Our own handlers first, so that ncurses leaves SIGINT, SIGTERM and SIGWINCH to us.
    InstallSignalHandlers();
    gWakeRead = wake[0];
    gWakeWrite = wake[1];
    const char* term = std::getenv("TERM");
    term = term != nullptr && *term != '\0' ? term : "(unset)";
    if (!CanAddressCursor()) {
        RemoveSignalHandlers();
        std::fprintf(stderr,
                     "zebupgrade: the dialogs need a terminal with cursor addressing, which "
                     "TERM=%s has not: run zebupgrade in one (or with TERM set to its type, "
                     "TERM=xterm say), or unattended with the many-devices mode: zebupgrade --yes "
                     "DEVICE...\n",
                     term);
        return false;
    }
    if (OpenTerminal() == nullptr) {
        RemoveSignalHandlers();
        std::fprintf(stderr,
                     "zebupgrade: cannot open the terminal: no terminal description for "
                     "TERM=%s nor for %s; set TERM to a type listed by \"toe -a\"\n",
                     term, kFallbackTerminal);
        return false;
    }
    started = true;
    if (std::getenv("ESCDELAY") == nullptr) {  // the user's own setting wins
        set_escdelay(kEscapeDelayMilliseconds);
    }
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    // Keys are read between frames, so a frame need not look for them while it is written:
    // each screen update is then one write.
    typeahead(-1);
    curs_set(0);
    mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
    mouseinterval(0);
    gStyle.colours = SetUpColours();
    gStyle.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    DefineKey(gAltDown);
    for (ExtraKey& key : gExtraKeys) {
        DefineKey(key);
    }
    platform::AddProcessEndHook(RestoreTerminal);
    std::atexit(RestoreTerminal);
    desktop::SetChangeObserver(OnDesktopChange);
    std::thread(RunRenderer).detach();
    return true;
}

}  // namespace terminal
