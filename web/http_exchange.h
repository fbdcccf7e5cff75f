// One HTTP/1.1 GET exchange with the device, and the scraping of its identity.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/net.h"
#include "state/device_info.h"
#include "state/digest_state.h"
#include "state/failures.h"

struct DeviceRequest {
    std::uint32_t localAddress;  // host order; 0 means any local address
    std::uint16_t localBasePort;
    std::uint32_t deviceAddress;  // host order
    std::uint16_t devicePort;
    const char* path;
    char* responseArea;
    std::int32_t capacity;
    // How long the device has to accept the connection; 0: as long as the system allows.
    std::uint32_t connectLimitMs = 0;
};

// Local ports tried for an exchange: the base port to the base port + 100.
inline constexpr int kLocalPortTries = 101;

// DeviceGet's result when the device demands authentication.
inline constexpr std::int32_t kAuthenticationDemanded = -1;
// DeviceGet's results when no request could be sent: no socket could be made, or no local port
// from the base port up was free (Failure::OpenHttpSocket, Failure::BindHttpSocket).
inline constexpr std::int32_t kNoHttpSocket = -2;
inline constexpr std::int32_t kNoHttpPort = -3;

// kAuthenticationDemanded (challenge stored in the digest state), kNoHttpSocket or kNoHttpPort;
// otherwise the number of bytes of the answer, 0 for no answer. Interim (1xx) answers before the
// final one are passed over: the response area holds the final answer alone. An exchange overtaken
// by a later one before its answer is in (a device holding an answer open) writes nothing and gives
// 0.
std::int32_t DeviceGet(const DeviceRequest& request);

// The lock of the records that exchanges write: the response area, DeviceInfo and DigestState.
// Held only for moments; whoever touches those records while an exchange may run takes it.
std::unique_lock<std::mutex> LockDeviceRecords();

// A connection to the device: the connected socket, or an invalid one when the device refused or
// did not answer; or the failure that stops the upgrade when no socket could be made
// (Failure::OpenHttpSocket) or no local port from the base port up could be bound and connected
// from (Failure::BindHttpSocket). A port whose connection to the device still holds the very
// pair of addresses (in TIME_WAIT) is passed over for the next. A device that has not accepted
// the connection within `connectLimitMs` (0: as long as the system allows) is given up.
struct DeviceConnection {
    platform::Socket socket;
    std::optional<Failure> failure;
    bool timedOut = false;  // no connection: the device did not accept it within the limit
};
DeviceConnection OpenDeviceConnection(std::uint32_t localAddress, std::uint16_t localBasePort,
                                      std::uint32_t deviceAddress, std::uint16_t devicePort,
                                      std::uint32_t connectLimitMs);
// What ClassifyResponse makes of an answer.
inline constexpr int kAnswerOk = 0;          // status 200
inline constexpr int kAnswerChallenge = 1;   // 401 whose Digest challenge is now in the state
inline constexpr int kAnswerOther = 2;       // any other status, or a 401 without a challenge
inline constexpr int kAnswerNotHttp11 = -1;  // does not begin with "HTTP/1.1"
inline constexpr int kAnswerTruncated = -2;  // ends before the status code
int ClassifyResponse(const char* response, DigestState* state);
void ExtractLabeledField(const char* text, const char* label, char* destination, int limit);

// Chunked bodies (Transfer-Encoding: chunked). Results besides a length or an index:
inline constexpr std::int32_t kChunkedIncomplete = -1;  // the text ends before the last chunk
inline constexpr std::int32_t kChunkedMalformed = -2;   // the chunks break their form
// Longest chunk size line or trailer line taken (size, extensions and line end).
inline constexpr std::int32_t kMaxChunkLine = 4096;
// Where the answer ends when the chunked body that starts at *from (the start of a chunk's size
// line) is complete with its last chunk and trailers in the `length` bytes of `text`; otherwise
// kChunkedIncomplete or kChunkedMalformed. *from moves past the chunks found complete, so a
// growing answer is read once.
std::int32_t ChunkedBodyEnd(const char* text, std::int32_t length, std::int32_t* from);
// Replaces, in place, the chunked body that starts at `bodyStart` with the data its chunks carry
// (extensions and trailers dropped) and NUL-terminates it after the data; `text` has room for
// the NUL after `length`. The new length of the whole text, or kChunkedMalformed when the body
// is malformed or ends before its last chunk.
std::int32_t DecodeChunkedBody(char* text, std::int32_t length, std::int32_t bodyStart);

// Whether an answer carries the device's status page: its status, when it has a status line,
// is 2xx, and the software version's label is there with a value.
bool CarriesStatusPage(const char* response);
