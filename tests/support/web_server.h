// A real web server run in the foreground for a test: Debian's apache2 (mod_auth_digest with its
// defaults) or lighttpd (mod_auth with an htdigest file), on 127.0.0.2:80 with a temporary
// configuration that serves a status page with the five identity labels at /admin/advanced behind
// Digest authentication for user "admin" in realm "ZEB Device". Never a system service: the
// server is this test's child, stopped by its PID.
#pragma once

#include <sys/types.h>

#include <string>

enum class WebServerKind { Apache, Lighttpd };

struct WebServerSetup {
    WebServerKind kind = WebServerKind::Apache;
    std::string password;
    std::string lighttpdAlgorithm = "MD5";  // what lighttpd offers: "MD5" or "SHA-256"
};

// The identity on the status page.
inline constexpr const char* kServedProduct = "ZEB-6600";
inline constexpr const char* kServedMac = "02:5A:45:42:00:01";
inline constexpr const char* kServedSoftware = "3.0.18.0411";
inline constexpr const char* kServedHardware = "1.0";
inline constexpr const char* kServedSerial = "ZEB0012345";

class ForegroundWebServer {
  public:
    ForegroundWebServer() = default;
    ~ForegroundWebServer();  // stops the server and removes its directory
    ForegroundWebServer(const ForegroundWebServer&) = delete;
    ForegroundWebServer& operator=(const ForegroundWebServer&) = delete;

    static const char* BinaryPath(WebServerKind kind);
    static const char* Name(WebServerKind kind);

    // Writes the configuration, starts the server and waits, at most timeoutMs, until it accepts
    // connections on 127.0.0.2:80. False with the reason in *error.
    bool Start(const WebServerSetup& setup, std::string* error, int timeoutMs = 10000);
    // SIGTERM to the server's PID, then a bounded wait. The wait status, -1 when not running.
    int Stop();

    // One line per request: the request line, the Authorization value ("-" when none) and the
    // status code.
    std::string AccessLog() const;
    std::string ErrorLog() const;

  private:
    pid_t pid_ = -1;
    std::string directory_;
};
