/*
 * Starts helper programs as child processes with fork and execv, ends them with SIGTERM and then
 * SIGKILL, and reaps them with waitpid. StopProcess and ProcessHasEnded take the PID that
 * SpawnProcess returned.
 */
#include "tests/support/spawned_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

pid_t SpawnProcess(const std::vector<std::string>& argv, int parentDeathSignal, bool keepStderr) {
    // The arguments are copied so that data() gives the writable char* that execv takes; the
    // copies live until the exec.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& a : args) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);

    pid_t pid = ::fork();
    // In the child, a failed exec ends with status 127. A -1 from fork is returned as it is.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, parentDeathSignal);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (!keepStderr) {
            ::dup2(null, 2);
        }
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    return pid;
}

int StopProcess(pid_t* pid) {
    if (*pid <= 0) {
        return -1;
    }
    ::kill(*pid, SIGTERM);
    int status = 0;
    // 500 rounds of 10 ms make the five-second bound before SIGKILL.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(*pid, &status, WNOHANG) == *pid) {
            *pid = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, &status, 0);
    *pid = -1;
    return status;
}

bool ProcessHasEnded(pid_t pid, int* status) {
    int s = 0;
    if (::waitpid(pid, &s, WNOHANG) != pid) {
        return false;
    }
    if (status != nullptr) {
        *status = s;
    }
    return true;
}
