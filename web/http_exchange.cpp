// One HTTP/1.1 GET exchange with the device's web server, the classification of its answer and
// the scraping of the device's identity from it.
#include "web/http_exchange.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/clock.h"
#include "platform/ipv4.h"
#include "platform/trace.h"
#include "state/upgrade_state.h"
#include "web/bounded_text.h"
#include "web/device_cause.h"
#include "web/digest.h"
#include "web/lower_case.h"

namespace {

constexpr int kFieldLimit = kDeviceInfoFieldSize - 1;

// The device's pages are reached under this fixed host name whatever its real address.
constexpr const char* kHostLine = "Host: 192.168.2.110\r\n";

// Longest Content-Length value read; any longer one is no usable length.
constexpr int kMostLengthDigits = 12;

constexpr const char* kSoftwareVersionLabel = "Software Version:";

// The length of an answer's head, up to and including the empty line that ends it (CR LF or
// LF alone), or 0 while that line has not arrived. The search starts at `from` (a line end
// found before it is already known not to end the head).
std::int32_t HeadLength(const char* text, std::int32_t length, std::int32_t from) {
    for (std::int32_t i = from > 1 ? from : 1; i < length; ++i) {
        if (text[i] == '\n' &&
            (text[i - 1] == '\n' || (text[i - 1] == '\r' && i >= 2 && text[i - 2] == '\n'))) {
            return i + 1;
        }
    }
    return 0;
}

// Calls `visit(after, lineEnd)` for each line of the head, in order, that begins with `name`
// (lower case, matched without regard to case): `after` is just past the name, `lineEnd` the
// line's LF or the head's end. What follows the name is the caller's to judge. The scan stops
// early when `visit` returns false.
template <typename Visit>
void ForEachHeaderLine(const char* head, std::int32_t headLength, const char* name, Visit visit) {
    const char* end = head + headLength;
    for (const char* line = head; line < end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', end - line));
        if (lineEnd == nullptr) {
            lineEnd = end;
        }
        const char* p = line;
        const char* n = name;
        while (*n != '\0' && p < lineEnd && LowerCase(*p) == *n) {
            ++p;
            ++n;
        }
        if (*n == '\0' && !visit(p, lineEnd)) {
            return;
        }
        line = lineEnd + 1;
    }
}

// The body length that the head announces with Content-Length, or -1 when it names none or no
// usable one (malformed, or two different values): the answer then runs until the device closes.
long long ContentLength(const char* head, std::int32_t headLength) {
    long long length = -1;
    bool usable = true;
    ForEachHeaderLine(head, headLength, "content-length", [&](const char* p, const char* lineEnd) {
        while (p < lineEnd && (*p == ' ' || *p == '\t')) {
            ++p;
        }
        if (p == lineEnd || *p != ':') {
            usable = false;
            return false;
        }
        ++p;
        while (p < lineEnd && (*p == ' ' || *p == '\t')) {
            ++p;
        }
        long long value = 0;
        int digits = 0;
        for (; p < lineEnd && *p >= '0' && *p <= '9'; ++p, ++digits) {
            value = value * 10 + (*p - '0');
        }
        while (p < lineEnd && (*p == ' ' || *p == '\t' || *p == '\r')) {
            ++p;
        }
        if (digits == 0 || digits > kMostLengthDigits || p != lineEnd ||
            (length >= 0 && length != value)) {
            usable = false;
            return false;
        }
        length = value;
        return true;
    });
    return usable ? length : -1;
}

// Whether the head names "chunked" as the last transfer coding (Transfer-Encoding, any case):
// the body then comes in chunks, whatever a Content-Length says.
bool IsChunked(const char* head, std::int32_t headLength) {
    bool chunked = false;
    ForEachHeaderLine(
        head, headLength, "transfer-encoding", [&](const char* p, const char* lineEnd) {
            if (p == lineEnd || *p != ':') {
                return true;  // another header whose name begins the same, or no colon: not counted
            }
            // The last coding of the list: the text after the last comma, blanks trimmed.
            const char* last = p + 1;
            for (const char* q = last; q < lineEnd; ++q) {
                if (*q == ',') {
                    last = q + 1;
                }
            }
            const char* stop = lineEnd;
            while (stop > last && (stop[-1] == ' ' || stop[-1] == '\t' || stop[-1] == '\r')) {
                --stop;
            }
            while (last < stop && (*last == ' ' || *last == '\t')) {
                ++last;
            }
            static constexpr char kChunked[] = "chunked";
            chunked = stop - last == 7;
            for (int i = 0; chunked && i < 7; ++i) {
                chunked = LowerCase(last[i]) == kChunked[i];
            }
            return true;
        });
    return chunked;
}

// The end of the line that starts at `at` (the index of its LF), or -1 when the text ends first.
std::int32_t LineEnd(const char* text, std::int32_t length, std::int32_t at) {
    const void* lf = std::memchr(text + at, '\n', static_cast<std::size_t>(length - at));
    return lf == nullptr ? -1 : static_cast<std::int32_t>(static_cast<const char*>(lf) - text);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = LowerCase(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The exchange whose answer counts. Every exchange takes the next ticket as it starts, and only
// the holder of the latest ticket writes the response area, DeviceInfo, DigestState and the
// cause, each time under this lock, which is never held while waiting for the network or the
// user. An earlier exchange still reading (a device that holds an answer open) is thereby
// abandoned: it reads on into its own buffer and writes nothing more.
std::mutex gRecordsMutex;
std::uint64_t gLatestTicket = 0;

void CloseIfOpen(platform::Socket s) {
    if (s != platform::kInvalidSocket) {
        platform::CloseSocket(s);
    }
}

// How long, and for how many more bytes, an exchange waits for the device to close the connection
// once an answer that says so is complete.
constexpr std::uint32_t kCloseWaitMs = 1000;
constexpr std::int32_t kMostBytesAfterAnswer = 65536;

// Where the status code of an answer that begins with "HTTP/" starts (past the version and the
// blanks after it), or null when the answer has no status line.
const char* StatusCodeOf(const char* response) {
    if (std::strncmp(response, "HTTP/", 5) != 0) {
        return nullptr;
    }
    const char* p = response + 5;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
        ++p;
    }
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    return p;
}

// Whether the head (whose status line says HTTP/) is an interim answer: a 1xx status, which a
// server may send before its final answer and which has no body.
bool IsInterimHead(const char* head) {
    const char* code = StatusCodeOf(head);
    return code != nullptr && code[0] == '1' && code[1] >= '0' && code[1] <= '9' &&
           code[2] >= '0' && code[2] <= '9';
}

// Whether the answer's head says that the device closes the connection after it: "close" among
// the Connection options, or HTTP/1.0 without "keep-alive" among them.
bool AnswerCloses(const char* head, std::int32_t headLength) {
    bool close = false;
    bool keepAlive = false;
    ForEachHeaderLine(head, headLength, "connection", [&](const char* p, const char* lineEnd) {
        if (p == lineEnd || *p != ':') {
            return true;  // another header whose name begins the same
        }
        for (const char* option = p + 1; option < lineEnd;) {
            while (option < lineEnd && (*option == ' ' || *option == '\t' || *option == ',')) {
                ++option;
            }
            const char* stop = option;
            while (stop < lineEnd && *stop != ',' && *stop != ' ' && *stop != '\t' &&
                   *stop != '\r') {
                ++stop;
            }
            auto is = [option, stop](const char* word) {
                const char* o = option;
                for (; *word != '\0' && o < stop && LowerCase(*o) == *word; ++o, ++word) {
                }
                return *word == '\0' && o == stop;
            };
            close = close || is("close");
            keepAlive = keepAlive || is("keep-alive");
            option = stop == option ? stop + 1 : stop;
        }
        return true;
    });
    return close || (std::strncmp(head, "HTTP/1.0", 8) == 0 && !keepAlive);
}

// Waits, briefly and for a bounded number of bytes, until the device closes the connection, so
// that the connection ends in TIME_WAIT on the device's side rather than on this computer's
// local port.
void AwaitClose(platform::Socket s) {
    char rest[4096];
    std::int32_t taken = 0;
    const std::uint32_t start = platform::MillisecondClock();
    for (;;) {
        const std::uint32_t spent = platform::MillisecondClock() - start;
        if (spent >= kCloseWaitMs || taken > kMostBytesAfterAnswer ||
            !platform::WaitReadable(s, kCloseWaitMs - spent)) {
            return;
        }
        const int n = platform::ReceiveBytes(s, rest, sizeof rest);
        if (n <= 0) {
            return;
        }
        taken += n;
    }
}

// What ReceiveAnswer took in.
struct Received {
    std::int32_t length = 0;       // bytes received, interim answers included
    std::int32_t start = 0;        // where the final answer begins, past any interim answers
    std::int32_t chunkedHead = 0;  // the final answer's head length when its body is chunked
    int last = 0;                  // the last receive's result
};

// Receives the answer into `area` (NUL-terminated after every piece), passing over interim (1xx)
// answers before the final one. It ends when the device closes the connection, or, once the
// final answer's head has arrived with a Content-Length, after that many body bytes (or with the
// last chunk of a chunked body): a web server that keeps the connection open for a next request
// is not waited for. An answer that says the device closes is followed to that close.
Received ReceiveAnswer(platform::Socket s, char* area, std::int32_t capacity) {
    Received r;
    std::int32_t headEnd = 0;  // the end of the final answer's head, once known
    long long expected = -1;
    bool chunked = false;
    bool closes = false;
    bool complete = false;
    std::int32_t chunkScan = 0;  // the chunks before this index are known complete
    area[0] = '\0';
    while (r.length < capacity && !complete) {
        r.last = platform::ReceiveBytes(s, area + r.length, capacity - r.length);
        if (r.last <= 0) {
            break;
        }
        const std::int32_t before = r.length;
        r.length += r.last;
        area[r.length] = '\0';
        // The heads that are complete: interim ones are passed over, up to the final one.
        while (headEnd == 0 && std::strncmp(area + r.start, "HTTP/", 5) == 0) {
            const char* head = area + r.start;
            const std::int32_t length = r.length - r.start;
            const std::int32_t headLength =
                HeadLength(head, length, std::max(before, r.start) - r.start - 1);
            if (headLength == 0) {
                break;
            }
            if (IsInterimHead(head)) {
                r.start += headLength;
                continue;
            }
            headEnd = r.start + headLength;
            chunked = IsChunked(head, headLength);
            closes = AnswerCloses(head, headLength);
            const long long bodyLength = chunked ? -1 : ContentLength(head, headLength);
            expected = bodyLength < 0 ? -1 : headEnd + bodyLength;
            chunkScan = headEnd;
            r.chunkedHead = chunked ? headLength : 0;
        }
        if (chunked) {
            // A web server that keeps the connection open ends its answer with the last chunk.
            const std::int32_t end = ChunkedBodyEnd(area, r.length, &chunkScan);
            if (end == kChunkedMalformed) {
                break;
            }
            complete = end > 0;
        } else {
            complete = expected >= 0 && r.length >= expected;
        }
    }
    if (complete && closes) {
        AwaitClose(s);
    }
    return r;
}

// One chunk from `at` (the start of its size line): its data's start and length, and where the
// next chunk starts. Sizes are hexadecimal; extensions after ";" and blanks are passed over; a
// line may end in CR LF or LF alone. The last chunk (size 0) is followed by trailer lines up to
// an empty line, and `next` is then the end of the answer.
struct Chunk {
    std::int32_t result;  // kChunkedIncomplete, kChunkedMalformed, or 0
    std::int32_t dataStart;
    std::int32_t dataLength;
    std::int32_t next;
    bool last;
};

// Most hexadecimal digits of a chunk size (leading zeros included).
constexpr int kMostSizeDigits = 16;

Chunk ReadChunk(const char* text, std::int32_t length, std::int32_t at) {
    Chunk chunk{kChunkedIncomplete, 0, 0, 0, false};
    const std::int32_t sizeEnd = LineEnd(text, length, at);
    if (sizeEnd < 0) {
        // A size line longer than any device writes is no chunk at all.
        chunk.result = length - at > kMaxChunkLine ? kChunkedMalformed : kChunkedIncomplete;
        return chunk;
    }
    if (sizeEnd - at > kMaxChunkLine) {
        chunk.result = kChunkedMalformed;
        return chunk;
    }
    long long size = 0;
    int digits = 0;
    std::int32_t p = at;
    for (int d; p < sizeEnd && (d = HexDigit(text[p])) >= 0; ++p, ++digits) {
        size = size * 16 + d;
        if (digits >= kMostSizeDigits || size > 0x7fffffff) {
            chunk.result = kChunkedMalformed;
            return chunk;
        }
    }
    while (p < sizeEnd && (text[p] == ' ' || text[p] == '\t')) {
        ++p;
    }
    const bool lineEndsThere = p == sizeEnd || (text[p] == '\r' && p + 1 == sizeEnd);
    if (digits == 0 || (!lineEndsThere && text[p] != ';')) {
        chunk.result = kChunkedMalformed;
        return chunk;
    }
    chunk.dataStart = sizeEnd + 1;
    if (size == 0) {
        // Trailer lines, then the empty line that ends the answer.
        for (std::int32_t line = chunk.dataStart;;) {
            const std::int32_t lineEnd = LineEnd(text, length, line);
            if (lineEnd < 0) {
                chunk.result =
                    length - line > kMaxChunkLine ? kChunkedMalformed : kChunkedIncomplete;
                return chunk;
            }
            if (lineEnd == line || (lineEnd == line + 1 && text[line] == '\r')) {
                chunk.result = 0;
                chunk.last = true;
                chunk.next = lineEnd + 1;
                return chunk;
            }
            line = lineEnd + 1;
        }
    }
    if (size > length - chunk.dataStart) {
        return chunk;  // the data has not all arrived
    }
    chunk.dataLength = static_cast<std::int32_t>(size);
    std::int32_t after = chunk.dataStart + chunk.dataLength;
    // The data is followed by CR LF or LF alone, and nothing else.
    if (after < length && text[after] == '\r') {
        ++after;
    }
    if (after >= length) {
        return chunk;
    }
    if (text[after] != '\n') {
        chunk.result = kChunkedMalformed;
        return chunk;
    }
    chunk.result = 0;
    chunk.next = after + 1;
    return chunk;
}

}  // namespace

std::int32_t ChunkedBodyEnd(const char* text, std::int32_t length, std::int32_t* from) {
    for (;;) {
        const Chunk chunk = ReadChunk(text, length, *from);
        if (chunk.result != 0) {
            return chunk.result;
        }
        *from = chunk.next;
        if (chunk.last) {
            return chunk.next;
        }
    }
}

std::int32_t DecodeChunkedBody(char* text, std::int32_t length, std::int32_t bodyStart) {
    std::int32_t written = bodyStart;
    for (std::int32_t at = bodyStart;;) {
        const Chunk chunk = ReadChunk(text, length, at);
        if (chunk.result != 0) {
            return kChunkedMalformed;  // an answer that ends inside its chunks is broken too
        }
        // The data never lies before where it goes: each size line comes ahead of its data.
        std::memmove(text + written, text + chunk.dataStart,
                     static_cast<std::size_t>(chunk.dataLength));
        written += chunk.dataLength;
        if (chunk.last) {
            text[written] = '\0';
            return written;
        }
        at = chunk.next;
    }
}

bool CarriesStatusPage(const char* response) {
    // A status line, when there is one, must say 2xx: an error or a redirect is no page.
    if (const char* p = StatusCodeOf(response);
        p != nullptr && (p[0] != '2' || p[1] < '0' || p[1] > '9' || p[2] < '0' || p[2] > '9')) {
        return false;
    }
    char version[kDeviceInfoFieldSize] = "";
    ExtractLabeledField(response, kSoftwareVersionLabel, version, kFieldLimit);
    return version[0] != '\0';
}

DeviceConnection OpenDeviceConnection(std::uint32_t localAddress, std::uint16_t localBasePort,
                                      std::uint32_t deviceAddress, std::uint16_t devicePort,
                                      std::uint32_t connectLimitMs) {
    platform::SocketAddress device;
    MakeSocketAddress(deviceAddress, devicePort, &device);
    platform::Socket s = platform::kInvalidSocket;
    for (int i = 0; i < kLocalPortTries && localBasePort + i <= 0xffff; ++i) {
        if (s == platform::kInvalidSocket) {
            s = platform::OpenTcpSocket();
            if (s == platform::kInvalidSocket) {
                return {platform::kInvalidSocket, Failure::OpenHttpSocket};
            }
            // Every exchange starts again at the base port: the ports of its earlier ones, left
            // in TIME_WAIT, stay usable.
            platform::ShareLocalPort(s);
        }
        platform::SocketAddress local;
        MakeSocketAddress(localAddress, static_cast<std::uint16_t>(localBasePort + i), &local);
        if (platform::BindSocket(s, local) != 0) {
            continue;
        }
        const int connected = connectLimitMs == 0
                                  ? platform::ConnectSocket(s, device)
                                  : platform::ConnectSocketWithin(s, device, connectLimitMs);
        if (connected == 0) {
            return {s, std::nullopt};
        }
        platform::CloseSocket(s);
        s = platform::kInvalidSocket;
        if (connected != platform::kConnectPairInUse) {
            return {platform::kInvalidSocket, std::nullopt,
                    connected == platform::kConnectTimedOut};
        }
        // A connection of this port to the device still holds the pair (in TIME_WAIT, say):
        // the next port may connect.
    }
    CloseIfOpen(s);
    return {platform::kInvalidSocket, Failure::BindHttpSocket};
}

int ClassifyResponse(const char* response, DigestState* state) {
    if (std::strncmp(response, "HTTP/1.1", 8) != 0) {
        return kAnswerNotHttp11;
    }
    // The ninth character (normally the blank after the version) is passed over unexamined,
    // unless the answer ends before it.
    const char* p = response + 8;
    if (*p == '\0') {
        return kAnswerTruncated;
    }
    ++p;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p == '\0') {
        return kAnswerTruncated;
    }
    if (std::strncmp(p, "200", 3) == 0) {
        return kAnswerOk;
    }
    if (std::strncmp(p, "401", 3) != 0) {
        return kAnswerOther;
    }
    const char* challenge = std::strstr(p, "WWW-Authenticate:");
    if (challenge == nullptr) {
        return kAnswerOther;
    }
    return ParseChallenge(challenge, state) == kChallengeParsed ? kAnswerChallenge : kAnswerOther;
}

void ExtractLabeledField(const char* text, const char* label, char* destination, int limit) {
    const char* p = std::strstr(text, label);
    if (p == nullptr) {
        return;
    }
    // The value starts after the first ">" that is not directly followed by "<".
    do {
        p = std::strchr(p, '>');
        if (p == nullptr) {
            return;
        }
        ++p;
    } while (*p == '<');
    int length = 0;
    while (p[length] != '\0' && p[length] != '<' && length < limit) {
        ++length;
    }
    std::memcpy(destination, p, static_cast<std::size_t>(length));
    destination[length] = '\0';
}

std::unique_lock<std::mutex> LockDeviceRecords() {
    return std::unique_lock<std::mutex>(gRecordsMutex);
}

std::int32_t DeviceGet(const DeviceRequest& request) {
    DigestState& digest = gUpgradeState.digest;
    DeviceInfo& info = gUpgradeState.deviceInfo;
    std::uint64_t ticket = 0;
    {
        auto lock = LockDeviceRecords();
        ticket = ++gLatestTicket;
    }

    const DeviceConnection connection =
        OpenDeviceConnection(request.localAddress, request.localBasePort, request.deviceAddress,
                             request.devicePort, request.connectLimitMs);
    if (connection.failure) {
        return *connection.failure == Failure::OpenHttpSocket ? kNoHttpSocket : kNoHttpPort;
    }
    const platform::Socket s = connection.socket;
    // This exchange's own buffer: the request, then the answer as it arrives.
    std::unique_ptr<char[]> own(new (std::nothrow) char[request.capacity + 1]);
    BoundedText text(own.get(), own ? request.capacity + 1 : 0);
    bool withCredentials = false;
    {
        auto lock = LockDeviceRecords();
        if (ticket != gLatestTicket || !own) {
            CloseIfOpen(s);
            return 0;
        }
        text.Append("GET %s HTTP/1.1\r\n", request.path);
        text.Append("%s", kHostLine);
        withCredentials = digest.password[0] != '\0';
        if (withCredentials) {
            // The line and its digest carry the new count.
            ++digest.nonceCount;
            text.length += BuildAuthorization(&digest, request.path, text.destination + text.length,
                                              text.capacity - text.length);
        }
        text.Append("\r\n");
        if (s == platform::kInvalidSocket) {
            NoteDeviceCause(connection.timedOut ? DeviceCause::ConnectionNotAccepted
                                                : DeviceCause::NoConnection);
        }
    }
    TraceText(text.destination, text.length);
    if (s == platform::kInvalidSocket) {
        return 0;
    }
    // The send's result changes nothing but the cause given when no answer comes.
    const bool sendFailed = platform::SendBytes(s, text.destination, text.length) < 0;
    const Received answer = ReceiveAnswer(s, own.get(), request.capacity);
    platform::CloseSocket(s);
    Trace("recv done\n");
    TraceText(own.get(), answer.length);
    Trace("\n");
    // The final answer alone counts: interim answers before it are left out.
    char* finalAnswer = own.get() + answer.start;
    std::int32_t received = answer.length - answer.start;
    bool malformed = false;
    if (answer.chunkedHead > 0) {
        // The head stays; the body's chunks become the body they carry.
        const std::int32_t decoded = DecodeChunkedBody(finalAnswer, received, answer.chunkedHead);
        malformed = decoded == kChunkedMalformed;
        if (malformed) {
            Trace("malformed chunked answer dropped\n");
        } else {
            received = decoded;
        }
    }

    auto lock = LockDeviceRecords();
    if (ticket != gLatestTicket) {
        // A later exchange has begun meanwhile: this answer is no longer the one that counts.
        Trace("answer of an abandoned request dropped\n");
        return 0;
    }
    char* area = request.responseArea;
    if (malformed) {
        area[0] = '\0';
        NoteDeviceCause(DeviceCause::MalformedAnswer);
        return 0;
    }
    std::memcpy(area, finalAnswer, static_cast<std::size_t>(received) + 1);
    if (received == 0) {
        NoteDeviceCause(answer.last < 0 || sendFailed ? DeviceCause::ConnectionReset
                                                      : DeviceCause::ClosedWithoutAnswer);
        return 0;
    }
    if (ClassifyResponse(area, &digest) == kAnswerChallenge) {
        if (digest.unanswerableAlgorithm[0] != '\0') {
            Trace("the device offers only the algorithm %s, which cannot be answered\n",
                  digest.unanswerableAlgorithm);
            NoteDeviceCause(DeviceCause::AlgorithmNotAnswerable);
        } else {
            NoteDeviceCause(withCredentials ? DeviceCause::PasswordRefused : DeviceCause::None);
        }
        return kAuthenticationDemanded;
    }
    NoteDeviceCause(DeviceCause::None);
    ExtractLabeledField(area, "Product Name:", info.productName, kFieldLimit);
    ExtractLabeledField(area, "MAC Address:", info.macAddress, kFieldLimit);
    ExtractLabeledField(area, kSoftwareVersionLabel, info.softwareVersion, kFieldLimit);
    ExtractLabeledField(area, "Hardware Version:", info.hardwareVersion, kFieldLimit);
    ExtractLabeledField(area, "Serial Number:", info.serialNumber, kFieldLimit);
    return received;
}
