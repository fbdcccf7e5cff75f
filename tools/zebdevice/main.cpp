// zebdevice: a simulated ZEB device for trying the utility and for its tests. It serves the
// device's status page and upgrade command over HTTP (optionally behind Digest authentication),
// fetches the firmware over TFTP when told to, "flashes" it and then reports its version.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "tools/zebdevice/device_log.h"
#include "tools/zebdevice/device_state.h"
#include "tools/zebdevice/http_server.h"

namespace {

using zebdevice::AlgorithmMode;
using zebdevice::ChallengeStyle;
using zebdevice::DeviceSettings;
using zebdevice::HttpFault;
using zebdevice::QopMode;

// Printed whole by --help or -h. Nothing in this file sets the defaults it names, so when an
// option or default changes, this text has to be kept in step by hand.
constexpr const char* kUsage =
    "usage: zebdevice [options]\n"
    "A simulated ZEB device: web server on --address:--port, TFTP client for upgrades.\n"
    "\n"
    "  --address A.B.C.D      address to listen on and fetch from (default 127.0.0.2)\n"
    "  --port N               web server port (default 80; 0 picks a free port). Ports below\n"
    "                         1024 need root or CAP_NET_BIND_SERVICE on Linux\n"
    "  --log FILE             append the event log to FILE instead of standard output\n"
    "\n"
    "Identity shown on the status page /admin/advanced:\n"
    "  --product TEXT  --mac TEXT  --serial TEXT  --hardware TEXT\n"
    "  --version V            software version before an upgrade (default 3.0.18.0411)\n"
    "  --hostile-identity     product, MAC, serial and hardware with control characters,\n"
    "                         terminal escapes, a line break and UTF-8 (one sequence broken)\n"
    "\n"
    "Digest authentication (on when --password is given):\n"
    "  --password P  --user U (default admin)  --realm R (default \"ZEB Device\")\n"
    "  --qop none|auth|auth-int|list      (default auth; list offers \"auth,auth-int\")\n"
    "  --algorithm none|MD5|MD5-sess      (default MD5)\n"
    "  --opaque TEXT                      (default none)\n"
    "  --nonce fresh|fixed                (default fresh: a new nonce with every challenge)\n"
    "  --challenge device|bare|several|sha256-only\n"
    "                         how the challenge is written (default device: the algorithm\n"
    "                         quoted, a nine-digit nc taken). The others write it as web\n"
    "                         servers do and take only an eight-digit nc and a named\n"
    "                         algorithm: bare (algorithm=MD5 unquoted), several (a Basic\n"
    "                         challenge, then Digest with SHA-256, then Digest with the\n"
    "                         algorithm), sha256-only (no MD5 answer is accepted)\n"
    "  --keep-alive           answers leave the connection open for the next request until\n"
    "                         the client closes it (60 s at most)\n"
    "  --rotate-nonce N       a new nonce every N seconds; a request with an older one is\n"
    "                         refused as stale (stale=\"true\" in the new challenge)\n"
    "  --require-opaque       refuse a request that does not send back the opaque value\n"
    "\n"
    "Upgrade (GET /admin/upgrade?tftp://A.B.C.D:PORT/NAME):\n"
    "  --no-fetch             acknowledge the command but fetch nothing\n"
    "  --flash-seconds N      refuse HTTP for N seconds after a fetch (default 3)\n"
    "  --after-flash-version V  report V after flashing instead of the image's version\n"
    "  --after-flash-silent   never answer HTTP again after flashing\n"
    "  --after-flash-answer page|503|chunked|interim  after flashing, answer every request\n"
    "                         with the status page (default), 503 Service Unavailable alone,\n"
    "                         the page in chunks cut inside the version, or the page after the\n"
    "                         interim answers 100 Continue and 102 Processing\n"
    "  --fetch-from A.B.C.D   fetch the firmware from this address (one of another device, say)\n"
    "                         rather than from --address\n"
    "  --hold-upgrade-answer N  hold the answer to the upgrade command open N seconds while\n"
    "                         fetching, then end it with a page naming the old version\n"
    "  --come-back-after N    after a fetch, stop listening (connections are refused) for N\n"
    "                         seconds, then serve again\n"
    "\n"
    "HTTP faults:\n"
    "  --fault silent|http10|404|oversize|stall   --stall-ms N (with stall)\n"
    "  --fault garbage|truncated|huge|long-challenge|bare-lf|unterminated-challenge\n"
    "                         answer random bytes, a status line cut after HTTP/1.1, a 1 MB\n"
    "                         page, challenge values of 10,000 characters (with --password),\n"
    "                         lines ended by LF alone, a nonce without its closing quote and\n"
    "                         followed by CR LF CR LF and a request (with --password)\n"
    "Every request is checked: a control character in its header block, a line that is no\n"
    "header, or bytes after the header block (without --keep-alive) get 400 and a log line.\n"
    "\n"
    "TFTP faults:\n"
    "  --tftp-drop SHARE (0..1)  --tftp-seed N  --tftp-duplicate-acks  --tftp-never-ack-oack\n"
    "  --tftp-bad-first-request wrong|case  --tftp-stray  --tftp-stop-after BLOCK\n"
    "  --tftp-two-ports  --tftp-timeout-ms N (default 5000)\n"
    "  --tftp-flood-acks BLOCK   after acknowledging BLOCK (0: the OACK), flood the server\n"
    "                         with ACKs of it instead and log the copies of the next block\n"
    "  --tftp-faults-first-only   the TFTP faults apply to the first fetch only\n"
    "  --tftp-stray sends ACKs of the right block and of its neighbours from another port.\n"
    "The client fails a fetch on DATA out of sequence or over 512 bytes and on an OACK whose\n"
    "tsize is not the size received or whose timeout is not 5.\n"
    "\n"
    "  --help                 this text\n"
    "SIGTERM or SIGINT ends the simulator with exit status 0.\n";

// Parses base 10 with strtol and leaves *value untouched on failure. For example, "80" gives 80,
// while "80x" fails because end stops at 'x'. Leading spaces pass because strtol skips them, and a
// number beyond long's range saturates and then fails the maximum check.
bool ParseInt(const std::string& text, int minimum, int maximum, int* value) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The empty() test is needed because for "" strtol leaves end at the terminating NUL, so the
    // text would otherwise pass and give 0.
    if (text.empty() || *end != '\0' || v < minimum || v > maximum) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// Sets *out to the value named `name` in `table`; false when the table has no such name.
template <typename Value>
bool ChooseByName(std::initializer_list<std::pair<const char*, Value>> table,
                  const std::string& name, Value* out) {
    // The first entry whose text equals name wins. On no match, *out keeps its earlier value.
    for (const auto& [text, value] : table) {
        if (name == text) {
            *out = value;
            return true;
        }
    }
    return false;
}

// Applies one option; false with a message in *error when it is unknown or its value is bad.
bool ApplyOption(const std::string& name, const std::string* value, DeviceSettings* s,
                 std::string* error) {
    // Options without a value.
    const struct {
        // The value written to *flag when the switch is seen. --no-fetch writes false, and every
        // other switch writes true.
        const char* name;
        bool* flag;
        bool set;
    } kSwitches[] = {
        {"--no-fetch", &s->fetch, false},
        {"--keep-alive", &s->keepAlive, true},
        {"--hostile-identity", &s->hostileIdentity, true},
        {"--require-opaque", &s->requireOpaque, true},
        {"--after-flash-silent", &s->afterFlashSilent, true},
        {"--tftp-duplicate-acks", &s->tftpFaults.duplicateAcks, true},
        {"--tftp-never-ack-oack", &s->tftpFaults.neverAckOptionAck, true},
        {"--tftp-stray", &s->tftpFaults.strayDatagrams, true},
        {"--tftp-two-ports", &s->tftpFaults.twoPortRequests, true},
        {"--tftp-faults-first-only", &s->tftpFaultsFirstOnly, true},
    };
    // Switches are tried before anything else, so a value given with one is ignored. For example,
    // "--keep-alive=no" still sets keepAlive to true.
    for (const auto& sw : kSwitches) {
        if (name == sw.name) {
            *sw.flag = sw.set;
            return true;
        }
    }
    // Options with a text value.
    const struct {
        const char* name;
        std::string* text;
    } kTexts[] = {
        {"--product", &s->product}, {"--mac", &s->mac},
        {"--serial", &s->serial},   {"--hardware", &s->hardware},
        {"--version", &s->version}, {"--password", &s->password},
        {"--user", &s->user},       {"--realm", &s->realm},
        {"--opaque", &s->opaque},   {"--after-flash-version", &s->afterFlashVersion},
        {"--log", &s->logPath},
    };
    // Any text is taken, including an empty one. "--password=" leaves the password empty, and
    // HandleRequest then serves without Digest protection.
    for (const auto& t : kTexts) {
        if (name == t.name) {
            if (value == nullptr) {
                *error = name + " needs a value";
                return false;
            }
            *t.text = *value;
            return true;
        }
    }
    // Every option handled past this point needs a value. One that arrives here without a value
    // gets the unknown-option message.
    if (value == nullptr) {
        *error = "unknown option " + name;
        return false;
    }
    const std::string& v = *value;
    bool ok = true;
    // The text and host-order address are stored even when inet_pton fails. That is harmless
    // because ok is then false and main exits with status 2.
    if (name == "--address") {
        in_addr a;
        ok = ::inet_pton(AF_INET, v.c_str(), &a) == 1;
        s->address = v;
        s->addressHostOrder = ntohl(a.s_addr);
    } else if (name == "--fetch-from") {
        in_addr a;
        ok = ::inet_pton(AF_INET, v.c_str(), &a) == 1 && a.s_addr != 0;
        s->fetchFromHostOrder = ntohl(a.s_addr);
    } else if (name == "--port") {
        ok = ParseInt(v, 0, 65535, &s->port);
    } else if (name == "--qop") {
        ok = v == "none" || v == "auth" || v == "auth-int" || v == "list";
        // Any unlisted text falls through to Auth. It never takes effect, because ok is false and
        // the run ends.
        s->qop = v == "none"       ? QopMode::None
                 : v == "auth-int" ? QopMode::AuthInt
                 : v == "list"     ? QopMode::List
                                   : QopMode::Auth;
    } else if (name == "--algorithm") {
        ok = v == "none" || v == "MD5" || v == "MD5-sess";
        s->algorithm = v == "none"       ? AlgorithmMode::None
                       : v == "MD5-sess" ? AlgorithmMode::Md5Sess
                                         : AlgorithmMode::Md5;
    } else if (name == "--challenge") {
        // The template argument is spelled out because a braced list of pairs cannot deduce Value.
        ok = ChooseByName<ChallengeStyle>({{"device", ChallengeStyle::Device},
                                           {"bare", ChallengeStyle::Bare},
                                           {"several", ChallengeStyle::Several},
                                           {"sha256-only", ChallengeStyle::Sha256Only}},
                                          v, &s->challengeStyle);
    } else if (name == "--nonce") {
        ok = v == "fresh" || v == "fixed";
        s->fixedNonce = v == "fixed";
    } else if (name == "--fault") {
        ok = ChooseByName<HttpFault>({{"silent", HttpFault::Silent},
                                      {"http10", HttpFault::Http10},
                                      {"404", HttpFault::NotFound},
                                      {"oversize", HttpFault::Oversize},
                                      {"stall", HttpFault::Stall},
                                      {"none", HttpFault::None},
                                      {"garbage", HttpFault::Garbage},
                                      {"truncated", HttpFault::Truncated},
                                      {"huge", HttpFault::Huge},
                                      {"long-challenge", HttpFault::LongChallenge},
                                      {"bare-lf", HttpFault::BareLf},
                                      {"unterminated-challenge", HttpFault::UnterminatedChallenge}},
                                     v, &s->fault);
    } else if (name == "--rotate-nonce") {
        ok = ParseInt(v, 1, 3600, &s->rotateNonceSeconds);
    } else if (name == "--after-flash-answer") {
        ok = ChooseByName<zebdevice::AfterFlashAnswer>(
            {{"page", zebdevice::AfterFlashAnswer::Page},
             {"503", zebdevice::AfterFlashAnswer::Unavailable},
             {"chunked", zebdevice::AfterFlashAnswer::Chunked},
             {"interim", zebdevice::AfterFlashAnswer::Interim}},
            v, &s->afterFlashAnswer);
    } else if (name == "--hold-upgrade-answer") {
        // The minimum of 1 matters because HandleRequest holds the answer only when this is above
        // 0. HoldUpgradeAnswer also caps the sleep at kMostHoldSeconds.
        ok = ParseInt(v, 1, 3600, &s->holdUpgradeAnswerSeconds);
    } else if (name == "--come-back-after") {
        // Any value above 0 makes ServeHttp poll the listener every 50 ms instead of blocking
        // until a connection arrives.
        ok = ParseInt(v, 1, 3600, &s->comeBackAfterSeconds);
    } else if (name == "--tftp-flood-acks") {
        ok = ParseInt(v, 0, 65535, &s->tftpFaults.floodAcksAfterBlock);
    } else if (name == "--stall-ms") {
        // The bound of 600000 ms is ten minutes of stall before each answer.
        ok = ParseInt(v, 0, 600000, &s->stallMs);
    } else if (name == "--flash-seconds") {
        ok = ParseInt(v, 0, 3600, &s->flashSeconds);
    } else if (name == "--tftp-drop") {
        char* end = nullptr;
        // strtod accepts forms such as "0.25" or "1e-1". "nan" fails because NaN compares false
        // against both bounds.
        double share = std::strtod(v.c_str(), &end);
        ok = !v.empty() && *end == '\0' && share >= 0.0 && share <= 1.0;
        s->tftpFaults.dropDataShare = share;
    } else if (name == "--tftp-seed") {
        int seed = 0;
        // Parsed as an int and then cast, so only seeds from 0 to 2147483647 can be given even
        // though the field is unsigned 32-bit.
        ok = ParseInt(v, 0, 2147483647, &seed);
        s->tftpFaults.dropSeed = static_cast<std::uint32_t>(seed);
    } else if (name == "--tftp-bad-first-request") {
        ok = v == "wrong" || v == "case";
        s->tftpFaults.badFirstRequest = v;
    } else if (name == "--tftp-stop-after") {
        ok = ParseInt(v, 0, 65535, &s->tftpFaults.stopAckingAfterBlock);
    } else if (name == "--tftp-timeout-ms") {
        // The bound of 3600000 ms allows at most an hour.
        ok = ParseInt(v, 1, 3600000, &s->tftpTimeoutMs);
    } else {
        *error = "unknown option " + name;
        return false;
    }
    // One error message serves all the value options. The value is quoted as given, for example
    // "bad value for --port: 70000".
    if (!ok) {
        *error = "bad value for " + name + ": " + v;
    }
    return ok;
}

// Decides whether main takes the next argument as this option's value, so it must list the same
// switches as ApplyOption plus --help. If --keep-alive were missing here, "--keep-alive --port
// 8080" would take "--port" as its ignored value and then reject "8080" as an unknown option.
bool TakesValue(const std::string& name) {
    static const char* const kSwitches[] = {"--no-fetch",
                                            "--after-flash-silent",
                                            "--tftp-duplicate-acks",
                                            "--tftp-never-ack-oack",
                                            "--tftp-stray",
                                            "--tftp-two-ports",
                                            "--tftp-faults-first-only",
                                            "--keep-alive",
                                            "--hostile-identity",
                                            "--require-opaque",
                                            "--help"};
    for (const char* sw : kSwitches) {
        if (name == sw) {
            return false;
        }
    }
    return true;
}

// _exit is async-signal-safe and ends at once with status 0. It runs no atexit handlers and does
// not flush stdio buffers.
void EndOnSignal(int) {
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    // Static, like state below, because the detached connection threads started in ServeHttp keep
    // a reference to it for as long as the process runs.
    static DeviceSettings settings;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Checked only where an argument is read as an option name. An earlier bad option still
        // ends the run first, and in "--user --help" the word "--help" becomes the user name.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        // The split is at the first '=' and only for arguments starting with "--". So
        // "--opaque=a=b" sets opaque to "a=b", while "-x=1" is looked up whole.
        if (std::size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != arg.npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        } else if (TakesValue(arg) && i + 1 < argc) {
            value = argv[++i];
            hasValue = true;
        }
        std::string error;
        // The first refused option ends the run with status 2, before the log is opened or
        // anything listens.
        if (!ApplyOption(name, hasValue ? &value : nullptr, &settings, &error)) {
            std::fprintf(stderr, "zebdevice: %s\n(try --help)\n", error.c_str());
            return 2;
        }
    }
    // This runs after every option has been read, so its place on the command line relative to
    // --product and the other identity options does not matter.
    if (settings.hostileIdentity) {
        zebdevice::UseHostileIdentity(&settings);
    }
    // The log is opened only after parsing, so parse errors reach standard error alone.
    if (!zebdevice::OpenLog(settings.logPath)) {
        std::fprintf(stderr, "zebdevice: cannot open the log file %s\n", settings.logPath.c_str());
        return 2;
    }

    // Value-initialised, so the handler runs with an empty signal mask and no flags.
    struct sigaction action {};
    action.sa_handler = EndOnSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Static so that the pointer handed to the connection threads stays valid until the process
    // ends.
    static zebdevice::DeviceState state;
    zebdevice::InitDeviceState(settings, &state);
    // OpenHttpListener has already printed the reason. Exit status 1 sets this failure apart from
    // the option errors, which exit with 2.
    int listener = zebdevice::OpenHttpListener(settings);
    if (listener < 0) {
        return 1;
    }
    // ServeHttp never returns, so main has no return after it. The process ends only through
    // EndOnSignal or another signal.
    zebdevice::ServeHttp(listener, settings, &state);
}
