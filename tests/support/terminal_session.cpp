/*
 * Drives a program inside a detached tmux session on a private server socket, so that a test can
 * read its screen, type and click into it, and learn how it ended. Each helper that talks to tmux,
 * apart from the version check, builds its command through Tmux and runs it to the end with Run.
 * StartTerminalSession must come first: it makes the temporary directory and socket name, and
 * starts a shell script that records the terminal modes and the exit code there. WaitForExitCode
 * and TerminalModesRestored read those files, and EndTerminalSession kills the server and deletes
 * the directory.
 */
#include "tests/support/terminal_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/terminal/text_cells.h"

extern char** environ;

namespace testsupport {
namespace {

constexpr int kPollMilliseconds = 50;
constexpr const char* kSessionName = "zeb";

// Runs a command to its end; its standard output goes to `output` when given, else nowhere (a
// tmux server started by the command must not hold a pipe of ours open). Returns the exit
// status, or -1 when it could not be run.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    // Output is read to end of file before waitpid, so a child that fills the pipe is not left
    // blocked. The parent's write end is closed first, or read would never see end of file.
    int pipeFds[2] = {-1, -1};
    // Both ends are close-on-exec; the dup2 action still gives the child its standard output,
    // because dup2 clears the flag on the new descriptor.
    if (output != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t child = 0;
    int spawned = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string text;
    if (output != nullptr) {
        ::close(pipeFds[1]);
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
    }
    // A failed spawn returns -1 only after both pipe ends are closed. `*output` is set only on a
    // normal exit.
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    if (output != nullptr) {
        *output = text;
    }
    return WEXITSTATUS(status);
}

std::vector<std::string> Tmux(const TerminalSession& session, std::vector<std::string> rest) {
    // Each command names the session's own server socket with -L and loads its configuration from
    // /dev/null, so other tmux servers and settings are not touched.
    std::vector<std::string> argv = {"tmux", "-L", session.socketName, "-f", "/dev/null"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

// Wraps the text in single quotes and writes each quote inside as '\''. For example, it's becomes
// 'it'\''s', so the shell passes each argument unchanged.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char ch : text) {
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return quoted + "'";
}

}  // namespace

bool TmuxAvailable() {
    return Run({"tmux", "-V"}) == 0;
}

bool StartTerminalSession(TerminalSession* session, const std::vector<std::string>& argv,
                          int columns, int rows, const std::vector<std::string>& environment) {
    // The PID plus a counter keeps socket names distinct within and across test processes, e.g.
    // "zebterm-4321-0" and then "zebterm-4321-1".
    static std::atomic<int> counter{0};
    std::string pattern = (std::filesystem::temp_directory_path() / "zebterm-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    session->directory = pattern;
    session->exitFile = pattern + "/exit";
    session->socketName =
        "zebterm-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // The terminal modes are saved before and after the program, so that a test can tell
    // whether the program gave the terminal back as it found it. The exit line is written under
    // another name and renamed, so that a reader never sees half of it.
    // The shell catches SIGINT (its children start with the default action), so that Ctrl-C
    // reaches the program alone and the shell goes on to record how it ended.
    std::string script = "trap : INT; stty -g > " + ShellQuote(pattern + "/modes-before") + "; ";
    for (const std::string& arg : argv) {
        script += ShellQuote(arg) + " ";
    }
    std::string partial = ShellQuote(session->exitFile + ".part");
    script += "; code=$?; stty -g > " + ShellQuote(pattern + "/modes-after") +
              "; echo EXIT=$code > " + partial + " && mv " + partial + " " +
              ShellQuote(session->exitFile);
    // A detached session of the given size. Each environment entry becomes an -e option, and sh -c
    // runs the script as the pane's command.
    std::vector<std::string> command = {
        "new-session",       "-d", "-s", kSessionName, "-x", std::to_string(columns), "-y",
        std::to_string(rows)};
    for (const std::string& variable : environment) {
        command.push_back("-e");
        command.push_back(variable);
    }
    command.insert(command.end(), {"sh", "-c", script});
    // `started` is what EndTerminalSession checks before killing the server.
    session->started = Run(Tmux(*session, command)) == 0;
    return session->started;
}

std::string CaptureScreen(const TerminalSession& session, bool withAttributes) {
    std::vector<std::string> command = {"capture-pane", "-p", "-t", kSessionName};
    if (withAttributes) {
        command.push_back("-e");
    }
    std::string screen;
    if (Run(Tmux(session, command), &screen) != 0) {
        return "";
    }
    return screen;
}

std::string CaptureScrollback(const TerminalSession& session) {
    std::string lines;
    // "-S -" starts at the beginning of the history and -J joins wrapped lines, so a long line
    // reads as one.
    if (Run(Tmux(session, {"capture-pane", "-p", "-J", "-S", "-", "-t", kSessionName}), &lines) !=
        0) {
        return "";
    }
    return lines;
}

bool WaitForScreen(const TerminalSession& session, const std::string& text, int timeoutMs,
                   std::string* screen) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        *screen = CaptureScreen(session);
        if (screen->find(text) != std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
    }
}

void SendKeys(const TerminalSession& session, const std::vector<std::string>& keys) {
    std::vector<std::string> command = {"send-keys", "-t", kSessionName};
    command.insert(command.end(), keys.begin(), keys.end());
    Run(Tmux(session, command));
}

void SendText(const TerminalSession& session, const std::string& text) {
    // -l sends the text literally, so words such as Enter are typed rather than taken as key
    // names.
    Run(Tmux(session, {"send-keys", "-t", kSessionName, "-l", text}));
}

void ResizeTerminal(const TerminalSession& session, int columns, int rows) {
    Run(Tmux(session, {"resize-window", "-t", kSessionName, "-x", std::to_string(columns), "-y",
                       std::to_string(rows)}));
}

bool FindOnScreen(const std::string& screen, const std::string& text, int* row, int* column) {
    std::size_t start = 0;
    // The `<=` lets the text after the last newline, even if empty, count as a row; rows count
    // from 0.
    for (int r = 0; start <= screen.size(); ++r) {
        std::size_t end = screen.find('\n', start);
        std::string line = screen.substr(start, end == std::string::npos ? end : end - start);
        if (std::size_t at = line.find(text); at != std::string::npos) {
            *row = r;
            *column = terminal::CellWidth(line.substr(0, at));
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
    return false;
}

void SendMouseClick(const TerminalSession& session, int row, int column) {
    // An X10-style mouse report: ESC [ M, then the button, column and row, each offset by 32 plus
    // one more for the 1-based position. For example, row 0 and column 0 give two '!' bytes.
    auto report = [row, column](int button) {
        return std::string("\033[M") + static_cast<char>(32 + button) +
               static_cast<char>(33 + column) + static_cast<char>(33 + row);
    };
    constexpr int kFirstButton = 0;
    // Button code 3 reports the release.
    constexpr int kRelease = 3;
    // Pasted, so that the terminal receives each report in one piece as from a real terminal
    // (keys sent one by one may reach the program far enough apart to be read as an Escape).
    Run(Tmux(session, {"set-buffer", "-b", "zebmouse", report(kFirstButton) + report(kRelease)}));
    Run(Tmux(session, {"paste-buffer", "-d", "-r", "-b", "zebmouse", "-t", kSessionName}));
}

bool ReadCursor(const TerminalSession& session, CursorState* cursor) {
    std::string text;
    if (Run(Tmux(session, {"display-message", "-p", "-t", kSessionName,
                           "#{cursor_y} #{cursor_x} #{cursor_flag}"}),
            &text) != 0) {
        return false;
    }
    int visible = 0;
    // All three numbers must parse; otherwise the result is false, and `*cursor` may be partly
    // written.
    if (std::sscanf(text.c_str(), "%d %d %d", &cursor->row, &cursor->column, &visible) != 3) {
        return false;
    }
    cursor->visible = visible != 0;
    return true;
}

int WaitForExitCode(const TerminalSession& session, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::ifstream file(session.exitFile);
        std::string line;
        // The rename means only a whole line is ever read. A missing file or any other first line
        // just means another round, and "EXIT=3" gives 3.
        if (std::getline(file, line) && line.rfind("EXIT=", 0) == 0) {
            return std::atoi(line.c_str() + 5);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
    }
}

bool TerminalModesRestored(const TerminalSession& session) {
    auto read = [](const std::string& path) {
        std::ifstream file(path);
        std::string line;
        std::getline(file, line);
        return line;
    };
    std::string before = read(session.directory + "/modes-before");
    // An empty or missing before-line counts as not restored, even when the after-line is empty
    // too.
    return !before.empty() && before == read(session.directory + "/modes-after");
}

// Each step clears what it checks, so a second call does nothing.
void EndTerminalSession(TerminalSession* session) {
    if (session->started) {
        Run(Tmux(*session, {"kill-server"}));
        session->started = false;
    }
    if (!session->directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(session->directory, ignored);
        session->directory.clear();
    }
}

void PassWarningAndAddressByKeys(const TerminalSession& session, const std::string& address,
                                 const std::function<void(const std::string&)>& waitFor) {
    waitFor("WARNING: Forcing a firmware upgrade");
    SendKeys(session, {"BTab", "Enter"});  // Continue
    waitFor("Please enter IP address of your ZEB:");
    SendText(session, address);
    SendKeys(session, {"BTab", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down"});
    waitFor("[127.0.0.1 ");
    SendKeys(session, {"Enter"});
}

}  // namespace testsupport
