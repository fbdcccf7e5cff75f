// Digest challenge and verification of the simulated device (RFC 2617, MD5 from OpenSSL).
#include "tools/zebdevice/digest_check.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>

namespace zebdevice {
namespace {

// EVP_Digest writes the digest length into `length` (16 for MD5), so the result holds the raw
// digest bytes.
std::string RawMd5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5".
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::string Md5Hex(const std::string& bytes) {
    return Hex(RawMd5(bytes));
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Strips spaces and tabs from both ends; a value of blanks alone gives "", e.g. " \t " gives "".
std::string Trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The text for the challenge's qop; None gives "", but ChallengeHeader adds no qop then.
const char* QopOffered(QopMode mode) {
    switch (mode) {
        case QopMode::Auth:
            return "auth";
        case QopMode::AuthInt:
            return "auth-int";
        case QopMode::List:
            return "auth,auth-int";
        default:
            return "";
    }
}

// With None, only an absent qop passes; List accepts either option or the whole joined list, as
// ParseDigestCredentials joins an unquoted one.
bool QopAccepted(QopMode mode, const std::string& qop) {
    switch (mode) {
        case QopMode::Auth:
            return qop == "auth";
        case QopMode::AuthInt:
            return qop == "auth-int";
        case QopMode::List:
            return qop == "auth" || qop == "auth-int" || qop == "auth,auth-int";
        default:
            return qop.empty();
    }
}

constexpr const char* kSha256 = "SHA-256";

// nullptr for None: the challenge then names no algorithm.
const char* AlgorithmOffered(AlgorithmMode mode) {
    switch (mode) {
        case AlgorithmMode::Md5:
            return "MD5";
        case AlgorithmMode::Md5Sess:
            return "MD5-sess";
        default:
            return nullptr;
    }
}

// The device takes an answer without the algorithm for MD5; web servers want it named.
bool AlgorithmAccepted(const DeviceSettings& settings, const std::string& algorithm) {
    std::string a = Lower(algorithm);
    // Only MD5 responses are ever computed, so with SHA-256 alone no answer is accepted.
    if (settings.challengeStyle == ChallengeStyle::Sha256Only) {
        return false;
    }
    // MD5-sess must be named, in any case, as "md5-sess".
    if (settings.algorithm == AlgorithmMode::Md5Sess) {
        return a == "md5-sess";
    }
    const bool device = settings.challengeStyle == ChallengeStyle::Device;
    // With MD5 in Bare style, an answer that leaves out the algorithm is refused; in Device style,
    // it is accepted.
    return a == "md5" || (a.empty() && (device || settings.algorithm == AlgorithmMode::None));
}

// A nonce count: one to sixteen hexadecimal digits.
bool ParseCount(const std::string& text, std::uint64_t* count) {
    // Sixteen hex digits fit in 64 bits, so strtoull cannot overflow: "00000001" gives 1.
    if (text.empty() || text.size() > 16) {
        return false;
    }
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    *count = std::strtoull(text.c_str(), nullptr, 16);
    return true;
}

}  // namespace

std::string ChallengeHeader(const DeviceSettings& settings, const std::string& nonce, bool stale) {
    const bool device = settings.challengeStyle == ChallengeStyle::Device;
    // Builds one Digest line; `algorithm` nullptr leaves the algorithm out.
    auto digestChallenge = [&](const char* algorithm) {
        std::string header =
            "WWW-Authenticate: Digest realm=\"" + settings.realm + "\", nonce=\"" + nonce + "\"";
        if (algorithm != nullptr) {
            // The Device style quotes the algorithm; the others write it as a bare token.
            header += device ? std::string(", algorithm=\"") + algorithm + "\""
                             : std::string(", algorithm=") + algorithm;
        }
        if (settings.qop != QopMode::None) {
            header += std::string(", qop=\"") + QopOffered(settings.qop) + "\"";
        }
        if (!settings.opaque.empty()) {
            header += ", opaque=\"" + settings.opaque + "\"";
        }
        if (stale) {
            header += ", stale=\"true\"";
        }
        return header + "\r\n";
    };
    const char* algorithm = AlgorithmOffered(settings.algorithm);
    switch (settings.challengeStyle) {
        case ChallengeStyle::Several:
            // Several: a Basic line, a SHA-256 Digest line, then the configured algorithm; an MD5
            // client must skip the SHA-256 challenge.
            return "WWW-Authenticate: Basic realm=\"Basic " + settings.realm + "\"\r\n" +
                   digestChallenge(kSha256) + digestChallenge(algorithm);
        case ChallengeStyle::Sha256Only:
            return digestChallenge(kSha256);
        default:
            return digestChallenge(algorithm);
    }
}

std::map<std::string, std::string> ParseDigestCredentials(const std::string& value) {
    std::map<std::string, std::string> fields;
    std::string text = Trim(value);
    // The scheme name is matched in any case; without it, the whole value is read as fields.
    if (Lower(text.substr(0, 7)) == "digest ") {
        text = text.substr(7);
    }
    std::string lastKey;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t tokenEnd = i;
        bool quoted = false;
        // Commas inside quotes do not split; an unclosed quote runs to the end of the text.
        while (tokenEnd < text.size() && (quoted || text[tokenEnd] != ',')) {
            if (text[tokenEnd] == '"') {
                quoted = !quoted;
            }
            ++tokenEnd;
        }
        std::string token = Trim(text.substr(i, tokenEnd - i));
        // After the last token, i passes the end and the loop stops.
        i = tokenEnd + 1;
        std::size_t equals = token.find('=');
        if (equals == std::string::npos) {
            // A bare word continues an unquoted list such as qop=auth,auth-int.
            if (!lastKey.empty() && !token.empty()) {
                fields[lastKey] += "," + token;
            }
            continue;
        }
        std::string key = Lower(Trim(token.substr(0, equals)));
        std::string v = Trim(token.substr(equals + 1));
        // A quoted value ends any list continuation; an unquoted one lets following bare words
        // join it. A repeated key keeps its last value.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
            v = v.substr(1, v.size() - 2);
            lastKey.clear();
        } else {
            lastKey = key;
        }
        fields[key] = v;
    }
    return fields;
}

DigestVerdict VerifyDigest(const DeviceSettings& settings, DeviceState* state,
                           const std::string& credentials, const std::string& method,
                           const std::string& uri) {
    // f[] adds an empty string for an absent key, so the later checks treat a missing opaque,
    // algorithm, qop, nc or cnonce as empty.
    std::map<std::string, std::string> f = ParseDigestCredentials(credentials);
    for (const char* required : {"username", "realm", "nonce", "uri", "response"}) {
        if (f.find(required) == f.end()) {
            return {false, std::string("missing ") + required};
        }
    }
    if (f["username"] != settings.user) {
        return {false, "unknown user"};
    }
    if (f["realm"] != settings.realm) {
        return {false, "wrong realm"};
    }
    if (f["uri"] != uri) {
        return {false, "uri does not match the request"};
    }
    if (settings.requireOpaque && f["opaque"] != settings.opaque) {
        return {false, "opaque missing or wrong"};
    }
    if (!AlgorithmAccepted(settings, f["algorithm"])) {
        return {false, "algorithm " + f["algorithm"] + " not offered"};
    }
    const std::string qop = f["qop"];
    if (!QopAccepted(settings.qop, qop)) {
        return {false, "qop " + qop + " not offered"};
    }
    std::uint64_t count = 0;
    // With a qop, a count of 1 to 16 hex digits and a non-empty cnonce are required.
    if (!qop.empty() && (!ParseCount(f["nc"], &count) || f["cnonce"].empty())) {
        return {false, "bad nc or cnonce"};
    }
    // Web server styles take exactly eight digits; the Device style also takes nine or any length
    // up to 16.
    if (!qop.empty() && settings.challengeStyle != ChallengeStyle::Device && f["nc"].size() != 8) {
        return {false, "nc " + f["nc"] + " is not eight digits"};
    }

    std::string a1 = settings.user + ":" + settings.realm + ":" + settings.password;
    // For MD5-sess, the raw 16 bytes of MD5(a1) are joined with the nonce and cnonce, then hashed
    // to hex.
    std::string ha1 = settings.algorithm == AlgorithmMode::Md5Sess
                          ? Md5Hex(RawMd5(a1) + ":" + f["nonce"] + ":" + f["cnonce"])
                          : Md5Hex(a1);
    std::string a2 = method + ":" + uri;
    if (qop == "auth-int") {
        // auth-int hashes an empty body, whatever the request carried.
        a2 += ":" + Md5Hex("");
    }
    // Without qop: MD5(HA1:nonce:HA2); with it: MD5(HA1:nonce:nc:cnonce:qop:HA2), with HA2 the hex
    // MD5 of a2.
    std::string expected = qop.empty() ? Md5Hex(ha1 + ":" + f["nonce"] + ":" + Md5Hex(a2))
                                       : Md5Hex(ha1 + ":" + f["nonce"] + ":" + f["nc"] + ":" +
                                                f["cnonce"] + ":" + qop + ":" + Md5Hex(a2));
    if (f["response"] != expected) {
        return {false, "wrong response"};
    }
    // Checked only after a correct response, so the stale flag asks a client that knows the
    // password to retry with a new challenge.
    if (NonceIsStale(settings, state, f["nonce"])) {
        return {false, "stale nonce", true};
    }

    std::lock_guard<std::mutex> lock(state->mutex);
    // The count must rise strictly for each nonce: after nc 00000001 was accepted, the same count
    // again is refused. Without qop, no count is kept.
    for (IssuedNonce& issued : state->nonces) {
        if (issued.nonce != f["nonce"]) {
            continue;
        }
        if (!qop.empty()) {
            if (count <= issued.lastCount) {
                return {false, "nc " + f["nc"] + " not above the last"};
            }
            issued.lastCount = count;
        }
        return {true, ""};
    }
    // Never issued, or dropped from the 16-entry history.
    return {false, "unknown nonce"};
}

}  // namespace zebdevice
