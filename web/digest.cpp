// HTTP Digest authentication with the device's web server.
#include "web/digest.h"

#include <cstdio>
#include <cstring>

#include "state/random.h"
#include "web/bounded_text.h"
#include "web/lower_case.h"
#include "web/md5.h"

namespace {

// A run of text, [begin, end).
struct Span {
    const char* begin;
    const char* end;
};

// One challenge of a WWW-Authenticate header: its scheme word (empty when the header names none
// before its parameters) and its text, from the scheme to the end of its last parameter.
struct Challenge {
    Span scheme;
    Span text;
};

// More challenges than any server sends; further ones are not looked at.
constexpr int kMostChallenges = 16;

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (LowerCase(*a) != LowerCase(*b)) {
            return false;
        }
    }
    return *a == *b;
}

bool SpanEqualsIgnoringCase(Span span, const char* text) {
    for (const char* p = span.begin; p < span.end; ++p, ++text) {
        if (*text == '\0' || LowerCase(*p) != LowerCase(*text)) {
            return false;
        }
    }
    return *text == '\0';
}

bool StartsWithIgnoringCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text == '\0' || LowerCase(*text) != LowerCase(*prefix)) {
            return false;
        }
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// The characters of an HTTP token: a scheme word or a directive name.
bool IsTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// The first occurrence of `name` inside the span (a plain, case-sensitive search), or null.
const char* FindInSpan(Span span, const char* name) {
    const std::size_t length = std::strlen(name);
    for (const char* p = span.begin; p + length <= span.end; ++p) {
        if (std::memcmp(p, name, length) == 0) {
            return p;
        }
    }
    return nullptr;
}

bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// Copies a value cut to width - 1 characters. Control characters are left out: nothing a device
// sends may reach a request as anything but printable text.
void CopyCut(Span value, char* destination, int width) {
    int length = 0;
    for (const char* p = value.begin; p < value.end && length < width - 1; ++p) {
        if (!IsControl(*p)) {
            destination[length++] = *p;
        }
    }
    destination[length] = '\0';
}

// The value after `name` (which ends in an opening quote): up to the closing quote, the end of
// its line or the end of the challenge. False when the challenge holds no such directive.
bool FindQuotedValue(Span challenge, const char* name, Span* value) {
    const char* found = FindInSpan(challenge, name);
    if (found == nullptr) {
        return false;
    }
    value->begin = found + std::strlen(name);
    value->end = value->begin;
    while (value->end < challenge.end && *value->end != '"' && !IsLineEnd(*value->end)) {
        ++value->end;
    }
    return true;
}

bool ReadQuotedValue(Span challenge, const char* name, char* destination, int width) {
    Span value;
    if (!FindQuotedValue(challenge, name, &value)) {
        return false;
    }
    CopyCut(value, destination, width);
    return true;
}

// The algorithm a challenge names: quoted as the device writes it, or else as the bare token
// that web servers write. False when it names none.
bool FindAlgorithm(Span challenge, Span* value, bool* bare) {
    if (FindQuotedValue(challenge, "algorithm=\"", value)) {
        *bare = false;
        return true;
    }
    for (Span rest = challenge;;) {
        const char* found = FindInSpan(rest, "algorithm=");
        if (found == nullptr) {
            return false;
        }
        value->begin = found + std::strlen("algorithm=");
        value->end = value->begin;
        while (value->end < challenge.end && IsTokenCharacter(*value->end)) {
            ++value->end;
        }
        if (value->end > value->begin) {
            *bare = true;
            return true;
        }
        rest.begin = value->begin;
    }
}

// Only MD5 and MD5-sess can be answered; no algorithm, or an empty one, means MD5.
bool IsAnswerable(Span algorithm) {
    return algorithm.begin == algorithm.end || SpanEqualsIgnoringCase(algorithm, "MD5") ||
           SpanEqualsIgnoringCase(algorithm, "MD5-sess");
}

bool IsAnswerableChallenge(Span challenge) {
    Span algorithm;
    bool bare = false;
    return !FindAlgorithm(challenge, &algorithm, &bare) || IsAnswerable(algorithm);
}

bool IsDigest(const Challenge& challenge) {
    return challenge.scheme.begin == challenge.scheme.end ||
           SpanEqualsIgnoringCase(challenge.scheme, "Digest");
}

// Splits one header value into its challenges: a list element that starts with a token not
// followed by "=" starts a new challenge with that scheme word; the other elements are the
// parameters of the challenge before them. Commas inside quotes do not separate, and a quote
// ends with its line. Returns the new count.
int SplitChallenges(Span value, Challenge* challenges, int count) {
    Challenge* current = nullptr;
    const char* p = value.begin;
    while (p < value.end) {
        while (p < value.end && (IsBlank(*p) || IsLineEnd(*p) || *p == ',')) {
            ++p;
        }
        if (p == value.end) {
            break;
        }
        const char* element = p;
        const char* tokenEnd = element;
        while (tokenEnd < value.end && IsTokenCharacter(*tokenEnd)) {
            ++tokenEnd;
        }
        const char* next = tokenEnd;
        while (next < value.end && IsBlank(*next)) {
            ++next;
        }
        const bool startsChallenge = tokenEnd > element && (next == value.end || *next != '=');
        if (startsChallenge || current == nullptr) {
            if (count == kMostChallenges) {
                return count;
            }
            current = &challenges[count++];
            current->scheme = {element, startsChallenge ? tokenEnd : element};
            current->text = {element, element};
        }
        bool quoted = false;
        while (p < value.end && (quoted || *p != ',')) {
            if (*p == '"') {
                quoted = !quoted;
            } else if (IsLineEnd(*p)) {
                quoted = false;
            }
            ++p;
        }
        current->text.end = p;
    }
    return count;
}

// The challenges of the header that `text` starts with and of every later WWW-Authenticate
// header up to the blank line that ends the head. A header runs on over continuation lines
// (lines that start with a blank).
int CollectChallenges(const char* text, Challenge* challenges) {
    static constexpr char kHeaderName[] = "WWW-Authenticate:";
    int count = 0;
    const char* line = text;
    for (bool first = true; *line != '\0'; first = false) {
        const char* lineEnd = std::strchr(line, '\n');
        if (lineEnd == nullptr) {
            lineEnd = line + std::strlen(line);
        }
        if (!first && (line == lineEnd || (*line == '\r' && line + 1 == lineEnd))) {
            break;
        }
        const char* headerEnd = lineEnd;
        while (*headerEnd == '\n' && IsBlank(headerEnd[1])) {
            const char* continuation = headerEnd + 1;
            headerEnd = std::strchr(continuation, '\n');
            if (headerEnd == nullptr) {
                headerEnd = continuation + std::strlen(continuation);
            }
        }
        if (StartsWithIgnoringCase(line, kHeaderName)) {
            count = SplitChallenges({line + sizeof kHeaderName - 1, headerEnd}, challenges, count);
        } else if (first) {
            count = SplitChallenges({line, headerEnd}, challenges, count);
        }
        line = *headerEnd == '\0' ? headerEnd : headerEnd + 1;
    }
    return count;
}

// The challenge to answer: the first Digest challenge with an algorithm that can be answered,
// else the first Digest challenge; null when there is none.
const Challenge* ChooseChallenge(const Challenge* challenges, int count) {
    const Challenge* firstDigest = nullptr;
    for (int i = 0; i < count; ++i) {
        if (!IsDigest(challenges[i])) {
            continue;
        }
        if (IsAnswerableChallenge(challenges[i].text)) {
            return &challenges[i];
        }
        if (firstDigest == nullptr) {
            firstDigest = &challenges[i];
        }
    }
    return firstDigest;
}

// stale=true, quoted or not, in any letter case.
bool SaysStale(Span challenge) {
    static constexpr char kName[] = "stale=";
    const char* found = FindInSpan(challenge, kName);
    if (found == nullptr) {
        return false;
    }
    Span value{found + sizeof kName - 1, found + sizeof kName - 1};
    if (value.begin < challenge.end && *value.begin == '"') {
        value.end = ++value.begin;
    }
    while (value.end < challenge.end && IsTokenCharacter(*value.end)) {
        ++value.end;
    }
    return SpanEqualsIgnoringCase(value, "true");
}

// The realm of the device's own challenges.
constexpr char kDeviceRealmStart[] = "ZEB";

void AddText(Md5Context* md5, const char* text) {
    Md5Add(md5, text, std::strlen(text));
}

}  // namespace

int ParseChallenge(const char* text, DigestState* state) {
    Challenge challenges[kMostChallenges];
    const Challenge* chosen = ChooseChallenge(challenges, CollectChallenges(text, challenges));
    if (chosen == nullptr) {
        return kChallengeIncomplete;
    }
    const Span challenge = chosen->text;
    if (!ReadQuotedValue(challenge, "realm=\"", state->realm, sizeof state->realm)) {
        return kChallengeIncomplete;
    }
    if (!ReadQuotedValue(challenge, "nonce=\"", state->nonce, sizeof state->nonce)) {
        return kChallengeIncomplete;
    }
    if (std::strcmp(state->nonce, state->previousNonce) != 0) {
        std::memcpy(state->previousNonce, state->nonce, sizeof state->previousNonce);
        state->nonceCount = 0;
    }
    std::snprintf(state->cnonce, sizeof state->cnonce, "%x", static_cast<unsigned>(NextRandom()));
    Span algorithm;
    bool bare = false;
    const bool namesAlgorithm = FindAlgorithm(challenge, &algorithm, &bare);
    // Whether a refusal of the credentials is answered again without asking.
    state->stale = SaysStale(challenge);
    state->deviceForm = namesAlgorithm ? !bare
                                       : std::strncmp(state->realm, kDeviceRealmStart,
                                                      sizeof kDeviceRealmStart - 1) == 0;
    // A quoted algorithm is the device's form and is kept as it stands. A bare one that cannot
    // be answered is not taken over: the answer stays an MD5 one, which the server refuses as a
    // wrong password rather than as a malformed request. Either way it is noted.
    state->unanswerableAlgorithm[0] = '\0';
    if (namesAlgorithm) {
        if (!IsAnswerable(algorithm)) {
            CopyCut(algorithm, state->unanswerableAlgorithm, sizeof state->unanswerableAlgorithm);
        }
        if (!bare || IsAnswerable(algorithm)) {
            CopyCut(algorithm, state->algorithm, sizeof state->algorithm);
            state->bareAlgorithm = bare;
        }
    }
    ReadQuotedValue(challenge, "qop=\"", state->qop, sizeof state->qop);
    if (!ReadQuotedValue(challenge, "opaque=\"", state->opaque, sizeof state->opaque)) {
        state->opaque[0] = '\0';
    }
    return kChallengeParsed;
}

bool AnswerAgainWithoutAsking(const DigestState& state) {
    return state.password[0] != '\0' && state.nonceCount == 0 && (state.stale || state.deviceForm);
}

int BuildAuthorization(DigestState* state, const char* requestPath, char* destination,
                       int capacity) {
    std::snprintf(state->uri, sizeof state->uri, "%s", requestPath);

    // Nine hexadecimal digits: the count format the device expects. A web server that wrote
    // its algorithm as a bare token takes the eight digits of the RFC.
    const bool withQop = state->qop[0] != '\0';
    char nonceCountText[16] = "";
    if (withQop) {
        std::snprintf(nonceCountText, sizeof nonceCountText, state->bareAlgorithm ? "%08x" : "%09x",
                      state->nonceCount);
    }
    char a1[kDigestHexSize];
    ComputeSessionKey(state->algorithm, state->username, state->realm, state->password,
                      state->nonce, state->cnonce, a1);
    char response[kDigestHexSize];
    ComputeDigestResponse(a1, state->nonce, nonceCountText, state->cnonce, state->qop, "GET",
                          state->uri, "", response);

    BoundedText line(destination, capacity);
    line.Append(
        "Authorization: Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\","
        "algorithm=\"%s\",response=\"%s\"",
        state->username, state->realm, state->nonce, state->uri, state->algorithm, response);
    if (state->opaque[0] != '\0') {
        line.Append(",opaque=\"%s\"", state->opaque);
    }
    if (withQop) {
        line.Append(",qop=%s,nc=%s,cnonce=\"%s\"", state->qop, nonceCountText, state->cnonce);
    }
    line.Append("\r\n");
    return line.length;
}

void ComputeSessionKey(const char* algorithm, const char* username, const char* realm,
                       const char* password, const char* nonce, const char* cnonce,
                       char hexOut[kDigestHexSize]) {
    std::uint8_t digest[kMd5DigestSize];
    Md5Context md5;
    Md5Start(&md5);
    AddText(&md5, username);
    AddText(&md5, ":");
    AddText(&md5, realm);
    AddText(&md5, ":");
    AddText(&md5, password);
    Md5Finish(&md5, digest);
    if (EqualsIgnoringCase(algorithm, "md5-sess")) {
        // The session key hashes the raw 16 bytes of the first digest, not its hex text.
        Md5Start(&md5);
        Md5Add(&md5, digest, sizeof digest);
        AddText(&md5, ":");
        AddText(&md5, nonce);
        AddText(&md5, ":");
        AddText(&md5, cnonce);
        Md5Finish(&md5, digest);
    }
    ToHex(digest, hexOut);
}

void ComputeDigestResponse(const char* a1Hex, const char* nonce, const char* nonceCountText,
                           const char* cnonce, const char* qop, const char* method, const char* uri,
                           const char* entityBody, char hexOut[kDigestHexSize]) {
    std::uint8_t digest[kMd5DigestSize];
    Md5Context md5;
    Md5Start(&md5);
    AddText(&md5, method);
    AddText(&md5, ":");
    AddText(&md5, uri);
    if (EqualsIgnoringCase(qop, "auth-int")) {
        Md5Context body;
        Md5Start(&body);
        AddText(&body, entityBody);
        Md5Finish(&body, digest);
        char bodyHex[kDigestHexSize];
        ToHex(digest, bodyHex);
        AddText(&md5, ":");
        AddText(&md5, bodyHex);
    }
    Md5Finish(&md5, digest);
    char a2Hex[kDigestHexSize];
    ToHex(digest, a2Hex);

    Md5Start(&md5);
    AddText(&md5, a1Hex);
    AddText(&md5, ":");
    AddText(&md5, nonce);
    AddText(&md5, ":");
    if (qop[0] != '\0') {
        AddText(&md5, nonceCountText);
        AddText(&md5, ":");
        AddText(&md5, cnonce);
        AddText(&md5, ":");
        AddText(&md5, qop);
        AddText(&md5, ":");
    }
    AddText(&md5, a2Hex);
    Md5Finish(&md5, digest);
    ToHex(digest, hexOut);
}

void ToHex(const std::uint8_t digest[16], char hexOut[kDigestHexSize]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        hexOut[2 * i] = kDigits[digest[i] >> 4];
        hexOut[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    hexOut[32] = '\0';
}
