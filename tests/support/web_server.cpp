#include "tests/support/web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/simulated_device.h"
#include "tests/support/spawned_process.h"

namespace {

constexpr const char* kAddress = "127.0.0.2";
// Accepts connects to this numeric form, so it must stay equal to kAddress, which both
// configurations bind to.
constexpr std::uint32_t kAddressHostOrder = 0x7f000002;
constexpr const char* kRealm = "ZEB Device";

std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A 16-byte MD5 digest is written as 32 lowercase hex digits, high nibble first: for example,
    // the byte 0xa7 becomes "a7".
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The result is false when the file could not be opened or the write failed.
    return static_cast<bool>(out);
}

std::string StatusPage() {
    const std::pair<const char*, const char*> rows[] = {
        {"Product Name:", kServedProduct},      {"MAC Address:", kServedMac},
        {"Software Version:", kServedSoftware}, {"Hardware Version:", kServedHardware},
        {"Serial Number:", kServedSerial},
    };
    // Five rows, each with the label in the first cell and the served value in the second.
    std::string page = "<html><head><title>Advanced</title></head><body>\n<table>\n";
    for (const auto& [label, value] : rows) {
        page += std::string("<tr><td>") + label + "</td><td>" + value + "</td></tr>\n";
    }
    return page + "</table>\n</body></html>\n";
}

std::string ApacheConfiguration(const std::string& dir, bool asRoot) {
    const std::string modules = "/usr/lib/apache2/modules/";
    std::string conf = "ServerRoot " + dir + "\nServerName zeb.test\nListen " + kAddress +
                       ":80\nPidFile " + dir + "/server.pid\nDefaultRuntimeDir " + dir +
                       "\nErrorLog " + dir + "/error.log\nLogLevel info\n";
    // For example, "auth_digest" gives "LoadModule auth_digest_module
    // /usr/lib/apache2/modules/mod_auth_digest.so".
    for (const char* module :
         {"mpm_prefork", "authz_core", "authn_core", "authn_file", "authz_user", "auth_digest"}) {
        conf +=
            std::string("LoadModule ") + module + "_module " + modules + "mod_" + module + ".so\n";
    }
    // These lines are written only when running as root, because only then can the server switch
    // to nobody.
    if (asRoot) {
        conf += "User nobody\nGroup nogroup\n";
    }
    // Each access-log line holds the request line, the Authorization header and the final status.
    // ForceType serves the extensionless page as HTML, and Digest guards the whole htdocs tree.
    conf += "LogFormat \"%r %{Authorization}i %>s\" requests\nCustomLog " + dir +
            "/access.log requests\nDocumentRoot " + dir + "/htdocs\n<Directory " + dir +
            "/htdocs>\n  ForceType text/html\n  AuthType Digest\n  AuthName \"" + kRealm +
            "\"\n  AuthUserFile " + dir + "/digest.pw\n  Require valid-user\n</Directory>\n";
    return conf;
}

std::string LighttpdConfiguration(const std::string& dir, const std::string& algorithm,
                                  bool asRoot) {
    std::string conf = "server.document-root = \"" + dir + "/htdocs\"\nserver.bind = \"" +
                       kAddress + "\"\nserver.port = 80\nserver.pid-file = \"" + dir +
                       "/server.pid\"\nserver.errorlog = \"" + dir + "/error.log\"\n";
    if (asRoot) {
        conf += "server.username = \"nobody\"\nserver.groupname = \"nogroup\"\n";
    }
    // Here only /admin/ needs Digest authentication, with the algorithm from the setup. The
    // empty-suffix mimetype rule makes every file, including the extensionless page, text/html.
    conf +=
        "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n"
        "accesslog.filename = \"" +
        dir +
        "/access.log\"\naccesslog.format = \"%r %{Authorization}i %s\"\n"
        "mimetype.assign = (\"\" => \"text/html\")\nauth.backend = \"htdigest\"\n"
        "auth.backend.htdigest.userfile = \"" +
        dir +
        "/digest.pw\"\nauth.require = (\"/admin/\" => (\"method\" => \"digest\", "
        "\"realm\" => \"" +
        kRealm + "\", \"algorithm\" => \"" + algorithm + "\", \"require\" => \"valid-user\"))\n";
    return conf;
}

// True once something accepts a TCP connection on 127.0.0.2:80.
bool Accepts() {
    // A new socket is used for each attempt and closed at once, because only the result of connect
    // matters. If socket fails, connect on -1 fails too, and the answer is false.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(kAddressHostOrder);
    sa.sin_port = htons(80);
    bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(s);
    return connected;
}

}  // namespace

ForegroundWebServer::~ForegroundWebServer() {
    // The server is stopped before its directory is removed. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    Stop();
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

const char* ForegroundWebServer::BinaryPath(WebServerKind kind) {
    return kind == WebServerKind::Apache ? "/usr/sbin/apache2" : "/usr/sbin/lighttpd";
}

const char* ForegroundWebServer::Name(WebServerKind kind) {
    return kind == WebServerKind::Apache ? "apache2" : "lighttpd";
}

bool ForegroundWebServer::Start(const WebServerSetup& setup, std::string* error, int timeoutMs) {
    char pattern[] = "/tmp/zeb-webserver-XXXXXX";
    // mkdtemp fills in the XXXXXX inside pattern itself, so afterwards pattern holds the
    // directory's path.
    if (::mkdtemp(pattern) == nullptr) {
        *error = "cannot make a temporary directory";
        return false;
    }
    directory_ = pattern;
    namespace fs = std::filesystem;
    const bool asRoot = ::geteuid() == 0;
    // The server drops to "nobody" after start and must still read its pages and password file.
    fs::permissions(directory_, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::create_directories(directory_ + "/htdocs/admin");
    // This is the htdigest form: "admin:ZEB Device:" followed by the hex MD5 of "admin:ZEB
    // Device:<password>".
    const std::string passwordLine = std::string("admin:") + kRealm + ":" +
                                     Md5Hex(std::string("admin:") + kRealm + ":" + setup.password);
    const std::string configuration =
        setup.kind == WebServerKind::Apache
            ? ApacheConfiguration(directory_, asRoot)
            : LighttpdConfiguration(directory_, setup.lighttpdAlgorithm, asRoot);
    const std::string configurationPath = directory_ + "/server.conf";
    // The logs are created empty here, so that ErrorLog has a file to read even when the server
    // dies before writing anything, and so that root can hand them to nobody.
    if (!WriteFile(directory_ + "/htdocs/admin/advanced", StatusPage()) ||
        !WriteFile(directory_ + "/digest.pw", passwordLine + "\n") ||
        !WriteFile(configurationPath, configuration) ||
        !WriteFile(directory_ + "/access.log", "") || !WriteFile(directory_ + "/error.log", "")) {
        *error = "cannot write the configuration in " + directory_;
        return false;
    }
    if (asRoot) {
        // When there is no nobody user, the logs keep their owner. Passing -1 as the group leaves
        // the group unchanged.
        if (const passwd* nobody = ::getpwnam("nobody")) {
            for (const char* log : {"/access.log", "/error.log"}) {
                if (::chown((directory_ + log).c_str(), nobody->pw_uid, static_cast<gid_t>(-1)) !=
                    0) {
                    *error = "cannot hand the logs to nobody";
                    return false;
                }
            }
        }
    }

    // apache2 -X serves from this one process; lighttpd -D stays in the foreground. Both end
    // on SIGTERM, which is also what they get should the test end first.
    std::vector<std::string> argv =
        setup.kind == WebServerKind::Apache
            ? std::vector<std::string>{BinaryPath(setup.kind), "-X", "-f", configurationPath}
            : std::vector<std::string>{BinaryPath(setup.kind), "-D", "-f", configurationPath};
    pid_ = SpawnProcess(argv, SIGTERM, false);
    if (pid_ < 0) {
        *error = "cannot start " + argv[0];
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Checking for a dead process before trying to connect reports a bad configuration at once,
    // with its error log, instead of only at the deadline. At 20 ms per round, the default 10000
    // ms allows about 500 rounds.
    while (std::chrono::steady_clock::now() < deadline) {
        if (ProcessHasEnded(pid_)) {
            // The child has already ended, so pid_ is cleared and there is nothing left for Stop
            // to signal.
            pid_ = -1;
            *error = std::string(Name(setup.kind)) + " ended at start:\n" + ErrorLog();
            return false;
        }
        if (Accepts()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A server that started but never listened is not left running after Start returns false.
    Stop();
    *error = std::string(Name(setup.kind)) + " did not listen on 127.0.0.2:80:\n" + ErrorLog();
    return false;
}

int ForegroundWebServer::Stop() {
    return StopProcess(&pid_);
}

std::string ForegroundWebServer::AccessLog() const {
    // The file is read when this is called, so the result holds only what the server has written
    // so far.
    return ReadWholeFile(directory_ + "/access.log");
}

std::string ForegroundWebServer::ErrorLog() const {
    return ReadWholeFile(directory_ + "/error.log");
}
