// The simulated device: its settings (from the command line) and what changes while it runs
// (the reported version, the flashing window, the Digest nonces it has issued).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "tools/zebdevice/tftp_fetch.h"

namespace zebdevice {

enum class HttpFault {
    None,
    Silent,
    Http10,
    NotFound,
    Oversize,
    Stall,
    Garbage,        // bytes that are no HTTP at all
    Truncated,      // the status line cut after "HTTP/1.1"
    Huge,           // a status page of more than 1 MB
    LongChallenge,  // every value of the Digest challenge 10,000 characters long
    BareLf,         // lines ended by LF alone
    // The nonce's closing quote left out, its line followed by an empty line and a request: a
    // client that reads the value across line ends sends that request along with its own.
    UnterminatedChallenge,
};
// How the status page is answered once the device has flashed.
enum class AfterFlashAnswer {
    Page,         // the status page, as before
    Unavailable,  // 503 Service Unavailable and no page, to every request
    Chunked,      // the status page in chunks (extensions, a trailer), split inside the version
    Interim,      // interim answers (100 Continue, 102 Processing) before the status page
};
enum class QopMode { None, Auth, AuthInt, List };
enum class AlgorithmMode { None, Md5, Md5Sess };
// How the challenge is written. The device quotes its algorithm and takes a nine-digit nonce
// count; web servers write the algorithm as a bare token and take exactly eight digits.
enum class ChallengeStyle {
    Device,
    Bare,        // one Digest challenge, bare algorithm
    Several,     // a Basic challenge, then Digest with SHA-256, then Digest with the algorithm
    Sha256Only,  // one Digest challenge with SHA-256 alone: no MD5 answer is ever accepted
};

struct DeviceSettings {
    std::string address = "127.0.0.2";
    std::uint32_t addressHostOrder = 0x7f000002;
    int port = 80;

    std::string product = "ZEB-6600";
    std::string mac = "02:5A:45:42:00:01";
    std::string serial = "ZEB0012345";
    std::string hardware = "1.0";
    std::string version = "3.0.18.0411";
    bool hostileIdentity = false;  // see UseHostileIdentity

    // Digest protection is on when the password is non-empty.
    std::string password;
    std::string user = "admin";
    std::string realm = "ZEB Device";
    QopMode qop = QopMode::Auth;
    AlgorithmMode algorithm = AlgorithmMode::Md5;
    std::string opaque;
    bool fixedNonce = false;
    ChallengeStyle challengeStyle = ChallengeStyle::Device;
    // > 0: the nonce changes every so many seconds, and a request with an older one is refused
    // as stale with a new challenge.
    int rotateNonceSeconds = 0;
    // A request that does not send back the opaque value of the challenge is refused.
    bool requireOpaque = false;
    // Answers leave the connection open for the next request, as web servers do, until the
    // client closes it.
    bool keepAlive = false;

    HttpFault fault = HttpFault::None;
    int stallMs = 0;

    bool fetch = true;
    // Host order; not 0: the firmware is fetched from this address rather than the device's own
    // (a read request that another device's address sends).
    std::uint32_t fetchFromHostOrder = 0;
    int flashSeconds = 3;
    // > 0: the answer to the upgrade command is held open this long while the fetch runs, then
    // ends with a page that names the version before the upgrade.
    int holdUpgradeAnswerSeconds = 0;
    // > 0: after a fetch the web server stops listening (connections are refused) for this long.
    int comeBackAfterSeconds = 0;
    std::string afterFlashVersion;
    bool afterFlashSilent = false;
    AfterFlashAnswer afterFlashAnswer = AfterFlashAnswer::Page;
    TftpFaults tftpFaults;
    bool tftpFaultsFirstOnly = false;  // the TFTP faults apply to the first fetch alone
    int tftpTimeoutMs = 5000;

    std::string logPath;
};

// A nonce the device has handed out and the highest nonce count accepted with it.
struct IssuedNonce {
    std::string nonce;
    std::uint64_t lastCount = 0;
};

struct DeviceState {
    std::mutex mutex;
    std::string reportedVersion;
    bool fetching = false;
    int fetchCount = 0;
    bool flashing = false;
    bool silentForever = false;
    bool flashed = false;            // a fetched image has been flashed
    std::deque<IssuedNonce> nonces;  // most recent last, a bounded history
    std::uint64_t nonceSerial = 0;
    std::chrono::steady_clock::time_point currentNonceIssued{};  // with rotateNonceSeconds
    std::chrono::steady_clock::time_point webDownUntil{};        // with comeBackAfterSeconds
};

void InitDeviceState(const DeviceSettings& settings, DeviceState* state);

// True while the device must not answer HTTP: flashing, or silent after flashing.
bool RefusesHttp(DeviceState* state);
// True while the web server must not even listen (come back later after a fetch).
bool WebServerDown(DeviceState* state);

// Identity fields with control characters, terminal escapes, line breaks and UTF-8 (one
// sequence of it broken), for clients that must show what a device sends without harm.
void UseHostileIdentity(DeviceSettings* settings);

// True when `nonce` is no longer the current one (with nonce rotation only).
bool NonceIsStale(const DeviceSettings& settings, DeviceState* state, const std::string& nonce);
std::string ReportedVersion(DeviceState* state);
bool HasFlashed(DeviceState* state);

// The nonce for a new challenge: always the same with --nonce fixed, otherwise a new one.
std::string IssueNonce(const DeviceSettings& settings, DeviceState* state);

// Starts fetching the image named in an upgrade command on a thread of its own, then flashes
// it. A fetch still under way is superseded (its result is dropped). False (and nothing started)
// while flashing.
bool StartUpgrade(const DeviceSettings& settings, DeviceState* state,
                  std::uint32_t serverAddressHostOrder, std::uint16_t serverPort,
                  const std::string& fileName);

}  // namespace zebdevice
