/*
 * Runs the device simulator as a child process with its log going to a private temporary file,
 * then reads that file to learn whether it came up and what it logged. Start creates the file,
 * adds --log with its path, spawns with SIGKILL as the parent-death signal and polls the log for
 * "listening". Stop and the destructor end the process through StopProcess, and the destructor
 * also deletes the log. Log, WaitForLog and LogValue reread the whole file on each call, and
 * Sha256OfFile hashes a file's bytes with OpenSSL.
 */
#include "tests/support/simulated_device.h"

#include <openssl/sha.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/support/spawned_process.h"

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SimulatedDevice::~SimulatedDevice() {
    Stop();
    if (!logPath_.empty()) {
        std::remove(logPath_.c_str());
    }
}

bool SimulatedDevice::Start(const std::vector<std::string>& arguments, int timeoutMs) {
    // mkstemp fills in the X's and creates the file. It is closed at once because only its path
    // goes to the simulator. logPath_ is set before spawning, so the destructor removes the file
    // on every later path.
    char path[] = "/tmp/zebdevice-log-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    logPath_ = path;

    std::vector<std::string> args = {ZEBDEVICE_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    args.push_back("--log");
    args.push_back(logPath_);
    // The simulator never outlives the test that started it, whatever ends the test.
    pid_ = SpawnProcess(args, SIGKILL, true);
    if (pid_ < 0) {
        return false;
    }
    // On a timeout the process is stopped here rather than left running, while the log stays until
    // destruction.
    if (WaitForLog("listening", timeoutMs)) {
        return true;
    }
    Stop();
    return false;
}

int SimulatedDevice::Stop() {
    return StopProcess(&pid_);
}

std::string SimulatedDevice::Log() const {
    return ReadWholeFile(logPath_);
}

bool SimulatedDevice::WaitForLog(const std::string& text, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A do-while, so the log is read once even with a timeout of 0.
    do {
        if (Log().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::string SimulatedDevice::LogValue(const std::string& lineText, const std::string& key) const {
    std::istringstream lines(Log());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(lineText) == std::string::npos) {
            continue;
        }
        // The leading space makes the key match only after another field, e.g. "port=" but not
        // inside "export=". A key at the very start of a line is not found.
        std::size_t at = line.find(" " + key + "=");
        if (at == std::string::npos) {
            return "";
        }
        // For example, with ` name="a b"` and key "name", begin lands just past the '=' and "a b"
        // is returned. An unterminated quote gives the rest of the line, and an unquoted value
        // ends at the next space or the line's end.
        std::size_t begin = at + key.size() + 2;
        if (begin < line.size() && line[begin] == '"') {
            std::size_t end = line.find('"', begin + 1);
            return line.substr(begin + 1, end == std::string::npos ? end : end - begin - 1);
        }
        return line.substr(begin, line.find(' ', begin) - begin);
    }
    return "";
}

std::string Sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "";
    }
    std::string bytes = ReadWholeFile(path);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}
