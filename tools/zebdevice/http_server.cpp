// The simulated device's web server.
#include "tools/zebdevice/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "tools/zebdevice/detached_thread.h"
#include "tools/zebdevice/device_log.h"
#include "tools/zebdevice/digest_check.h"

namespace zebdevice {
namespace {

constexpr std::size_t kMaxRequestBytes = 65536;
constexpr int kRequestTimeoutMs = 5000;
// How long a kept-alive connection waits for the client's next request. Long, as a web server
// without an idle time-out would be, yet bounded.
constexpr int kKeepAliveIdleMs = 60000;
// Connections served at once; one more is closed at once.
constexpr int kMostConnections = 32;
constexpr std::size_t kOversizeBytes = 200000;  // more than the utility's 131071-byte area
constexpr std::size_t kHugeBytes = 1 << 20;
constexpr std::size_t kGarbageBytes = 8192;
constexpr std::size_t kLongValue = 10000;
constexpr const char* kSmuggledRequest =
    "GET /admin/smuggled HTTP/1.1\r\nHost: 192.168.2.110\r\n\r\n";
constexpr int kMostHoldSeconds = 3600;

struct HttpRequest {
    std::string method;
    std::string target;
    std::string authorization;  // value of the Authorization header, "" when absent
};

// Reads up to the blank line that ends the headers, bounded in size and time: `firstByteMs` for
// the request to begin, then kRequestTimeoutMs for each further piece. What came after the blank
// line is left in `pending` for the next request of the connection.
bool ReadRequest(int connection, std::string* pending, int firstByteMs, std::string* text) {
    char buffer[4096];
    while (pending->find("\r\n\r\n") == std::string::npos) {
        if (pending->size() >= kMaxRequestBytes) {
            *text = *pending;
            return false;
        }
        pollfd p{connection, POLLIN, 0};
        if (::poll(&p, 1, pending->empty() ? firstByteMs : kRequestTimeoutMs) <= 0) {
            *text = *pending;
            return false;
        }
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) {
            *text = *pending;
            return false;
        }
        pending->append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = pending->find("\r\n\r\n") + 4;
    *text = pending->substr(0, end);
    pending->erase(0, end);
    return true;
}

bool HasControlCharacter(const std::string& line) {
    for (char c : line) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// A header block as the device takes it: a request line and header lines "Name: value", none
// with a control character other than a tab. `problem` says what is wrong otherwise.
bool CheckHeaderBlock(const std::string& text, std::string* problem) {
    std::size_t at = 0;
    for (int index = 0;; ++index) {
        std::size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end - at);
        if (line.empty()) {
            return true;
        }
        if (HasControlCharacter(line)) {
            *problem = "control character in line " + std::to_string(index);
            return false;
        }
        std::size_t colon = line.find(':');
        if (index > 0 &&
            (colon == std::string::npos || colon == 0 || line.find_first_of(" \t") < colon)) {
            *problem = "line " + std::to_string(index) + " is no header";
            return false;
        }
        at = end + 2;
    }
}

bool ParseRequest(const std::string& text, HttpRequest* request) {
    std::size_t lineEnd = text.find("\r\n");
    std::string line = text.substr(0, lineEnd);
    std::size_t first = line.find(' ');
    std::size_t second = line.find(' ', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) {
        return false;
    }
    request->method = line.substr(0, first);
    request->target = line.substr(first + 1, second - first - 1);
    for (std::size_t at = lineEnd; at != std::string::npos && at + 2 < text.size();) {
        std::size_t next = text.find("\r\n", at + 2);
        std::string header = text.substr(at + 2, next == std::string::npos ? next : next - at - 2);
        if (header.size() > 14 && strncasecmp(header.c_str(), "Authorization:", 14) == 0) {
            request->authorization = header.substr(14);
        }
        at = next;
    }
    return true;
}

void SendAll(int connection, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::string Answer(const DeviceSettings& settings, int code, const char* reason,
                   const std::string& extraHeaders, const std::string& body) {
    const char* version = settings.fault == HttpFault::Http10 ? "HTTP/1.0" : "HTTP/1.1";
    std::string answer =
        std::string(version) + " " + std::to_string(code) + " " + reason + "\r\n" + extraHeaders +
        "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
        (settings.keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n") + body;
    if (settings.fault == HttpFault::BareLf) {
        std::string bare;
        for (char c : answer) {
            if (c != '\r') {
                bare += c;
            }
        }
        answer = bare;
    }
    return answer;
}

// A 200 answer whose body goes in chunks: one cut in the middle of `version` (where it occurs in
// the body), the sizes in hexadecimal of either case, extensions on some, a trailer at the end.
std::string ChunkedAnswer(const DeviceSettings& settings, const std::string& body,
                          const std::string& version) {
    std::size_t cut = body.find(version);
    cut = cut == std::string::npos ? body.size() / 2 : cut + version.size() / 2;
    const std::string pieces[] = {body.substr(0, cut / 2), body.substr(cut / 2, cut - cut / 2),
                                  body.substr(cut)};
    const char* extensions[] = {"", ";name=value", ";quoted=\"a;b\""};
    std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n") +
                         "Transfer-Encoding: chunked\r\nTrailer: X-Checked\r\n" +
                         (settings.keepAlive ? "\r\n" : "Connection: close\r\n\r\n");
    for (int i = 0; i < 3; ++i) {
        char size[32];
        std::snprintf(size, sizeof size, i == 1 ? "%zX" : "%zx", pieces[i].size());
        answer += size;
        answer += extensions[i];
        answer += "\r\n" + pieces[i] + "\r\n";
    }
    return answer + "0\r\nX-Checked: yes\r\n\r\n";
}

// Bytes of every value, NUL included, the same with every answer.
std::string Garbage() {
    std::mt19937 random(20240611);
    std::string bytes(kGarbageBytes, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xff);
    }
    return bytes;
}

// A challenge whose every value runs to 10,000 characters; the issued nonce comes first, so
// that each challenge still differs from the last within the first characters.
std::string LongChallengeHeader(const std::string& nonce) {
    auto value = [](const std::string& start, char fill) {
        return start + std::string(kLongValue - start.size(), fill);
    };
    return "WWW-Authenticate: Digest realm=\"" + value("ZEB Device", 'r') + "\", nonce=\"" +
           value(nonce, 'n') + "\", algorithm=\"" + value("MD5", 'a') + "\", qop=\"" +
           value("auth", 'q') + "\", opaque=\"" + value("opaque", 'o') + "\"\r\n";
}

// The nonce's line ends without its closing quote and is followed by an empty line and a request
// of the device's own; the quote after that request closes the value for a client that reads
// across lines.
std::string UnterminatedChallengeHeader(const std::string& nonce) {
    return "WWW-Authenticate: Digest realm=\"ZEB Device\", qop=\"auth\", algorithm=\"MD5\", "
           "nonce=\"" +
           nonce + "\r\n\r\n" + kSmuggledRequest + "\"\r\n";
}

std::string StatusPage(const DeviceSettings& settings, DeviceState* state) {
    const std::pair<const char*, std::string> rows[] = {
        {"Product Name:", settings.product},           {"MAC Address:", settings.mac},
        {"Software Version:", ReportedVersion(state)}, {"Hardware Version:", settings.hardware},
        {"Serial Number:", settings.serial},
    };
    std::string body =
        "<html><head><title>Advanced</title></head><body>\n<h1>Device Status</h1>\n<table>\n";
    for (const auto& [label, value] : rows) {
        body += std::string("<tr><td>") + label + "</td><td>" + value + "</td></tr>\n";
    }
    body += "</table>\n";
    if (settings.fault == HttpFault::Oversize || settings.fault == HttpFault::Huge) {
        body += "<!-- ";
        body.append(settings.fault == HttpFault::Huge ? kHugeBytes : kOversizeBytes, 'x');
        body += " -->\n";
    }
    return body + "</body></html>\n";
}

// Parses "/admin/upgrade?tftp://A.B.C.D:PORT/NAME".
bool ParseUpgradeTarget(const std::string& target, std::uint32_t* address, std::uint16_t* port,
                        std::string* name) {
    static const std::string kPrefix = "/admin/upgrade?tftp://";
    if (target.compare(0, kPrefix.size(), kPrefix) != 0) {
        return false;
    }
    unsigned a, b, c, d, p;
    int used = 0;
    if (std::sscanf(target.c_str() + kPrefix.size(), "%3u.%3u.%3u.%3u:%5u%n", &a, &b, &c, &d, &p,
                    &used) != 5 ||
        a > 255 || b > 255 || c > 255 || d > 255 || p == 0 || p > 65535) {
        return false;
    }
    *name = target.substr(kPrefix.size() + static_cast<std::size_t>(used));
    if (name->empty() || (*name)[0] != '/') {
        return false;
    }
    *address = a << 24 | b << 16 | c << 8 | d;
    *port = static_cast<std::uint16_t>(p);
    return true;
}

// The answer to the upgrade command as a device that builds its page while it fetches: the head
// and a first line at once, the rest (naming the version before the upgrade) only after the
// hold, then the close.
void HoldUpgradeAnswer(int connection, const DeviceSettings& settings, DeviceState* state) {
    const std::string before = ReportedVersion(state);
    SendAll(connection,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
            "<html><body>Firmware upgrade started\n");
    LogEvent("upgrade answer held %d s", settings.holdUpgradeAnswerSeconds);
    std::this_thread::sleep_for(
        std::chrono::seconds(std::min(settings.holdUpgradeAnswerSeconds, kMostHoldSeconds)));
    SendAll(connection, "<table><tr><td>Software Version:</td><td>" + before +
                            "</td></tr></table></body></html>\n");
    LogEvent("upgrade answer ended after the hold");
}

// Answers one request that has been read. False when the connection must close after it.
bool HandleRequest(int connection, const HttpRequest& request, const DeviceSettings& settings,
                   DeviceState* state) {
    const bool isProtected = !settings.password.empty();
    const char* auth = "none";
    bool authorised = !isProtected;
    bool stale = false;
    if (isProtected && !request.authorization.empty()) {
        DigestVerdict verdict =
            VerifyDigest(settings, state, request.authorization, request.method, request.target);
        auto fields = ParseDigestCredentials(request.authorization);
        if (verdict.ok) {
            LogEvent("verify ok user=%s nc=%s", fields["username"].c_str(), fields["nc"].c_str());
        } else {
            LogEvent("verify bad user=%s nc=%s reason=\"%s\"", fields["username"].c_str(),
                     fields["nc"].c_str(), verdict.reason.c_str());
        }
        authorised = verdict.ok;
        stale = verdict.stale;
        auth = verdict.ok ? "ok" : "bad";
    }
    LogEvent("request %s %s auth=%s", request.method.c_str(), request.target.c_str(), auth);

    if (settings.fault == HttpFault::Silent) {
        LogEvent("fault silent: closing without an answer");
        return false;
    }
    if (settings.fault == HttpFault::Stall) {
        LogEvent("fault stall: waiting %d ms", settings.stallMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(settings.stallMs));
    }
    if (settings.fault == HttpFault::Garbage) {
        LogEvent("fault garbage: %zu random bytes", kGarbageBytes);
        SendAll(connection, Garbage());
        return false;
    }
    if (settings.fault == HttpFault::Truncated) {
        LogEvent("fault truncated: the status line alone, cut after the version");
        SendAll(connection, "HTTP/1.1");
        return false;
    }

    std::string answer;
    std::uint32_t serverAddress = 0;
    std::uint16_t serverPort = 0;
    std::string fileName;
    const bool isStatus = request.target == "/admin/advanced";
    const bool isUpgrade = request.target.rfind("/admin/upgrade?", 0) == 0;
    if (request.method != "GET") {
        answer = Answer(settings, 405, "Method Not Allowed", "Allow: GET\r\n",
                        "<html><body>Method Not Allowed</body></html>\n");
    } else if (settings.fault == HttpFault::NotFound || (!isStatus && !isUpgrade)) {
        answer = Answer(settings, 404, "Not Found", "",
                        "<html><body><h1>404 Not Found</h1></body></html>\n");
    } else if (!authorised) {
        std::string nonce = IssueNonce(settings, state);
        std::string challenge = settings.fault == HttpFault::LongChallenge
                                    ? LongChallengeHeader(nonce)
                                : settings.fault == HttpFault::UnterminatedChallenge
                                    ? UnterminatedChallengeHeader(nonce)
                                    : ChallengeHeader(settings, nonce, stale);
        answer = Answer(settings, 401, "Unauthorized", challenge,
                        "<html><body><h1>401 Unauthorized</h1></body></html>\n");
        LogEvent("challenge nonce=%s%s", nonce.c_str(), stale ? " stale" : "");
    } else if (HasFlashed(state) && settings.afterFlashAnswer == AfterFlashAnswer::Unavailable) {
        LogEvent("after flashing: 503");
        answer = Answer(settings, 503, "Service Unavailable", "",
                        "<html><body><h1>503 Service Unavailable</h1></body></html>\n");
    } else if (isStatus && HasFlashed(state) &&
               settings.afterFlashAnswer == AfterFlashAnswer::Chunked) {
        LogEvent("after flashing: chunked status page");
        answer = ChunkedAnswer(settings, StatusPage(settings, state), ReportedVersion(state));
    } else if (isStatus && HasFlashed(state) &&
               settings.afterFlashAnswer == AfterFlashAnswer::Interim) {
        LogEvent("after flashing: interim answers before the status page");
        answer =
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-Progress: flashed\r\n\r\n" +
            Answer(settings, 200, "OK", "", StatusPage(settings, state));
    } else if (isStatus) {
        answer = Answer(settings, 200, "OK", "", StatusPage(settings, state));
    } else if (ParseUpgradeTarget(request.target, &serverAddress, &serverPort, &fileName)) {
        answer =
            Answer(settings, 200, "OK", "", "<html><body>Firmware upgrade started</body></html>\n");
        LogEvent("upgrade tftp://%u.%u.%u.%u:%u%s", serverAddress >> 24,
                 (serverAddress >> 16) & 255, (serverAddress >> 8) & 255, serverAddress & 255,
                 serverPort, fileName.c_str());
    } else {
        LogEvent("upgrade refused: cannot read the tftp:// address");
        answer = Answer(settings, 400, "Bad Request", "",
                        "<html><body>Bad upgrade request</body></html>\n");
    }
    // The fetch starts before the answer goes out: connections are served side by side, and a
    // client's next command, sent once this answer is in, must find this one started.
    if (!fileName.empty()) {
        if (!settings.fetch) {
            LogEvent("fetch skipped (--no-fetch)");
        } else if (!StartUpgrade(settings, state, serverAddress, serverPort, fileName)) {
            LogEvent("upgrade ignored: flashing");
        }
    }
    if (!fileName.empty() && settings.holdUpgradeAnswerSeconds > 0) {
        HoldUpgradeAnswer(connection, settings, state);
        return false;
    }
    SendAll(connection, answer);
    return settings.keepAlive;
}

// Serves the requests of one connection: one, or with keep-alive as many as the client sends.
void HandleConnection(int connection, const DeviceSettings& settings, DeviceState* state) {
    if (RefusesHttp(state)) {
        // Reset rather than closed, whether or not the request has arrived yet: the client
        // always meets the same broken connection.
        linger reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        LogEvent("refused connection: not answering");
        return;
    }
    std::string pending;
    for (int served = 0;; ++served) {
        std::string text;
        HttpRequest request;
        if (!ReadRequest(connection, &pending, served == 0 ? kRequestTimeoutMs : kKeepAliveIdleMs,
                         &text)) {
            if (served == 0 || !text.empty()) {
                LogEvent("bad request: %zu bytes without a complete request line and headers",
                         text.size());
            } else {
                LogEvent("keep-alive connection ended after %d requests", served);
            }
            return;
        }
        if (!ParseRequest(text, &request)) {
            LogEvent("bad request: %zu bytes without a complete request line and headers",
                     text.size());
            return;
        }
        // A client sends one request and waits for its answer: anything after its header block
        // on a connection that closes after the answer is a second request smuggled along.
        std::string problem;
        if (!CheckHeaderBlock(text, &problem) || (!settings.keepAlive && !pending.empty())) {
            if (problem.empty()) {
                problem = std::to_string(pending.size()) + " bytes after the header block";
            }
            LogEvent("request refused: %s", problem.c_str());
            SendAll(connection, Answer(settings, 400, "Bad Request", "",
                                       "<html><body>Bad Request</body></html>\n"));
            return;
        }
        if (!HandleRequest(connection, request, settings, state)) {
            return;
        }
    }
}

std::atomic<int> gConnections{0};

}  // namespace

int OpenHttpListener(const DeviceSettings& settings) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        std::fprintf(stderr, "zebdevice: cannot open a socket: %s\n", std::strerror(errno));
        return -1;
    }
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(settings.addressHostOrder);
    sa.sin_port = htons(static_cast<std::uint16_t>(settings.port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listener, 8) != 0) {
        std::fprintf(
            stderr, "zebdevice: cannot listen on %s:%d: %s%s\n", settings.address.c_str(),
            settings.port, std::strerror(errno),
            errno == EACCES ? " (ports below 1024 need root or CAP_NET_BIND_SERVICE)" : "");
        ::close(listener);
        return -1;
    }
    socklen_t length = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &length);
    LogEvent("listening %s:%u", settings.address.c_str(), ntohs(sa.sin_port));
    return listener;
}

void ServeHttp(int listener, const DeviceSettings& settings, DeviceState* state) {
    for (;;) {
        // Away after a fetch: not even listening, so that connections are refused.
        if (WebServerDown(state)) {
            if (listener >= 0) {
                ::close(listener);
                listener = -1;
                LogEvent("web server stopped listening");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (listener < 0) {
            listener = OpenHttpListener(settings);
            if (listener < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            LogEvent("web server back");
        }
        // Only a device that goes away after a fetch (--come-back-after) has to look at the
        // clock between connections; any other sleeps until the next one, so that a thousand
        // idle simulators cost nothing.
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, settings.comeBackAfterSeconds > 0 ? 50 : -1) <= 0) {
            continue;
        }
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Each connection on a thread of its own, so that one held open (kept alive, or an
        // answer held back) does not stop the others.
        if (gConnections.fetch_add(1) >= kMostConnections) {
            gConnections.fetch_sub(1);
            LogEvent("refused connection: %d already open", kMostConnections);
            ::close(connection);
            continue;
        }
        if (!StartDetachedThread([connection, &settings, state] {
                HandleConnection(connection, settings, state);
                ::close(connection);
                gConnections.fetch_sub(1);
            })) {
            gConnections.fetch_sub(1);
            ::close(connection);
        }
    }
}

}  // namespace zebdevice
