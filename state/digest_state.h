// The HTTP Digest record with the user's credentials. All zero at start-up.
#pragma once

#include <cstdint>
#include <string>

struct DigestState {
    std::uint32_t nonceCount;
    char previousNonce[128];
    char nonce[128];
    char cnonce[128];
    char username[128];
    char password[128];
    char realm[128];
    char qop[16];
    char algorithm[16];
    char uri[128];
    char opaque[128];
    // The last challenge wrote its algorithm as a bare token, as web servers do (the device
    // always quotes it): the answer quotes it and writes the nonce count with eight digits.
    bool bareAlgorithm;
    // Non-empty when the last challenge offered only this algorithm, neither MD5 nor MD5-sess,
    // which no answer of this utility can satisfy.
    char unanswerableAlgorithm[16];
    // The last challenge said stale=true: the nonce had expired, the credentials were right.
    bool stale;
    // The last challenge had the device's own form: its algorithm quoted, or no algorithm and a
    // realm that starts with "ZEB". Web servers write the algorithm as a bare token.
    bool deviceForm;
};

// The longest user name or password the utility sends: the password dialog's fields hold 126
// characters, and a longer one is cut to fit.
inline constexpr int kMaxCredentialLength = 126;

// A user name and password as given; an empty password sends no credentials.
struct Credentials {
    std::string user;
    std::string password;
};
