// What changes while the simulated device runs: nonces, the firmware fetch and the flashing.
#include "tools/zebdevice/device_state.h"

#include <cstdio>
#include <random>
#include <thread>

#include "tools/zebdevice/detached_thread.h"
#include "tools/zebdevice/device_log.h"

namespace zebdevice {
namespace {

// At most 16 issued nonces are remembered; once the oldest is dropped, a credential that uses it
// fails as an unknown nonce.
constexpr std::size_t kNonceHistory = 16;
constexpr const char* kFixedNonce = "5f2a9c0e77d1c0de";
constexpr int kVersionOffset = 92;
constexpr int kHeaderSize = 128;

// The version text of an image header: from offset 92 up to a NUL, inside the header.
std::string HeaderVersion(const std::vector<std::uint8_t>& image) {
    std::string version;
    // Indexes up to 127, so the image must hold at least 128 bytes; FetchAndFlash checks that
    // before it calls here. With no NUL in the header, the version is all 36 bytes from 92 to 127.
    for (int i = kVersionOffset; i < kHeaderSize && image[i] != 0; ++i) {
        version += static_cast<char>(image[i]);
    }
    return version;
}

// `fetchNumber` counts the upgrade commands; only the fetch of the latest one may flash.
void FetchAndFlash(const DeviceSettings* settings, DeviceState* state, FetchRequest request,
                   int fetchNumber) {
    // The fetch runs without the lock, so HTTP handling and later upgrade commands go on
    // meanwhile.
    FetchResult result = FetchFirmware(request);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A later command has raised fetchCount; that fetch owns the fetching flag, so it is left
        // set.
        if (fetchNumber != state->fetchCount) {
            LogEvent("fetch %d ended after a later upgrade command; nothing changes", fetchNumber);
            return;
        }
        // The latest fetch clears fetching whether or not its image is usable.
        state->fetching = false;
        // An incomplete fetch ends quietly; a complete image shorter than the 128-byte header, say
        // 100 bytes, is logged and refused.
        if (!result.complete || result.image.size() < static_cast<std::size_t>(kHeaderSize)) {
            if (result.complete) {
                LogEvent("flash refused: image of %zu bytes has no header", result.image.size());
            }
            return;
        }
        // Set under the lock before the sleep, so RefusesHttp is true and StartUpgrade returns
        // false for the whole flash.
        state->flashing = true;
        if (settings->comeBackAfterSeconds > 0) {
            // Counted from the start of flashing: with comeBackAfterSeconds 10 and flashSeconds 3,
            // the web server stays down for 7 s after flashing ends.
            state->webDownUntil = std::chrono::steady_clock::now() +
                                  std::chrono::seconds(settings->comeBackAfterSeconds);
            LogEvent("web server away for %d s", settings->comeBackAfterSeconds);
        }
    }
    LogEvent("flashing %d s", settings->flashSeconds);
    // The lock is released for the sleep, so other threads can still read the state and see it
    // flashing.
    std::this_thread::sleep_for(std::chrono::seconds(settings->flashSeconds));

    std::lock_guard<std::mutex> lock(state->mutex);
    state->flashing = false;
    state->flashed = true;
    // The reported version is left as it was; RefusesHttp stays true from here on.
    if (settings->afterFlashSilent) {
        state->silentForever = true;
        LogEvent("flashed, silent from now on");
        return;
    }
    // An empty afterFlashVersion makes the device report the version from the flashed image's
    // header.
    state->reportedVersion = settings->afterFlashVersion.empty() ? HeaderVersion(result.image)
                                                                 : settings->afterFlashVersion;
    LogEvent("flashed version %s", state->reportedVersion.c_str());
}

}  // namespace

void InitDeviceState(const DeviceSettings& settings, DeviceState* state) {
    // Only the version is taken from the settings; every other field keeps its default.
    state->reportedVersion = settings.version;
}

bool RefusesHttp(DeviceState* state) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->flashing || state->silentForever;
}

bool HasFlashed(DeviceState* state) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->flashed;
}

bool WebServerDown(DeviceState* state) {
    std::lock_guard<std::mutex> lock(state->mutex);
    // webDownUntil starts at the clock's epoch, so this is false until a fetch sets it.
    return std::chrono::steady_clock::now() < state->webDownUntil;
}

void UseHostileIdentity(DeviceSettings* settings) {
    settings->product = "ZEB-6600 \x1b[2J\x1b[31mRED\x1b[0m\a";
    settings->mac = "02:5A:45:42:00:01\r\nInjected: line";
    settings->hardware = "1.0\t\b\x7f\x01\xc3(";
    settings->serial = "ZEB\xc3\xa9\xe2\x98\x8e-\xf0\x9f\x93\x9e";
}

std::string ReportedVersion(DeviceState* state) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->reportedVersion;
}

std::string IssueNonce(const DeviceSettings& settings, DeviceState* state) {
    // One generator for the process, seeded once on first call.
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto now = std::chrono::steady_clock::now();
    // Within the rotation window, the current nonce is handed out again and the serial does not
    // advance.
    if (settings.rotateNonceSeconds > 0 && !state->nonces.empty() &&
        now - state->currentNonceIssued < std::chrono::seconds(settings.rotateNonceSeconds)) {
        return state->nonces.back().nonce;  // the current nonce has not yet had its time
    }
    // The issue time is reset even when the nonce turns out to be a repeat, as it always is with
    // fixedNonce.
    state->currentNonceIssued = now;
    std::string nonce;
    if (settings.fixedNonce) {
        nonce = kFixedNonce;
    } else {
        char text[40];
        // Four hex digits of the serial's low 16 bits, then 16 of random bits: 20 characters in
        // all, within the 40-byte buffer.
        std::snprintf(text, sizeof text, "%04llx%016llx",
                      static_cast<unsigned long long>(++state->nonceSerial & 0xffff),
                      static_cast<unsigned long long>(generator()));
        nonce = text;
    }
    // A repeat is not pushed again, so its last accepted count is kept and nc must keep rising
    // across challenges.
    for (const IssuedNonce& issued : state->nonces) {
        if (issued.nonce == nonce) {
            return nonce;
        }
    }
    state->nonces.push_back({nonce, 0});
    if (state->nonces.size() > kNonceHistory) {
        state->nonces.pop_front();
    }
    return nonce;
}

bool NonceIsStale(const DeviceSettings& settings, DeviceState* state, const std::string& nonce) {
    // Without rotation, no nonce is ever stale; unknown ones are caught in VerifyDigest.
    if (settings.rotateNonceSeconds <= 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    // Stale when it is not the newest issued, or when the window has run out: with 30 s rotation,
    // the newest nonce issued 31 s ago is stale.
    return state->nonces.empty() || state->nonces.back().nonce != nonce ||
           std::chrono::steady_clock::now() - state->currentNonceIssued >=
               std::chrono::seconds(settings.rotateNonceSeconds);
}

bool StartUpgrade(const DeviceSettings& settings, DeviceState* state,
                  std::uint32_t serverAddressHostOrder, std::uint16_t serverPort,
                  const std::string& fileName) {
    int fetchNumber;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // While flashing, a command changes nothing and is refused.
        if (state->flashing) {
            return false;
        }
        // A new command supersedes a fetch still under way (one the server has given up on):
        // the device acts on the latest command, and the earlier fetch's result is dropped.
        if (state->fetching) {
            LogEvent("upgrade replaces fetch %d still under way", state->fetchCount);
        }
        state->fetching = true;
        // Each command gets a new number; FetchAndFlash compares it with fetchCount to tell
        // whether it is still the latest.
        fetchNumber = ++state->fetchCount;
    }
    const bool firstFetch = fetchNumber == 1;
    FetchRequest request;
    // A fetchFromHostOrder of 0 means the device's own address.
    request.deviceAddress =
        settings.fetchFromHostOrder != 0 ? settings.fetchFromHostOrder : settings.addressHostOrder;
    request.serverAddress = serverAddressHostOrder;
    request.serverPort = serverPort;
    request.fileName = fileName;
    request.timeoutMs = settings.tftpTimeoutMs;
    // With tftpFaultsFirstOnly, later fetches keep the request's default faults.
    if (firstFetch || !settings.tftpFaultsFirstOnly) {
        request.faults = settings.tftpFaults;
    }
    // settings is captured by reference, so it must outlive every fetch thread; the request is
    // moved into the lambda.
    if (!StartDetachedThread([&settings, state, request = std::move(request), fetchNumber] {
            FetchAndFlash(&settings, state, request, fetchNumber);
        })) {
        // fetching is cleared, but fetchCount keeps its increment, and the command still returns
        // true.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->fetching = false;
        LogEvent("fetch %d not started: no thread", fetchNumber);
    }
    return true;
}

}  // namespace zebdevice
