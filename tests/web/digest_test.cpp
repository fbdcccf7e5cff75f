/*
 * Checks the HTTP Digest client against MD5 vectors, parsed WWW-Authenticate challenges and the
 * Authorization lines built from them. ComputeSessionKey yields the A1 hash that
 * ComputeDigestResponse turns into the response. ParseChallenge fills a DigestState, draws a new
 * cnonce from the shared random generator and keeps nonceCount while the nonce stays the same.
 * BuildAuthorization hashes with that state and records the path it answered for. The record
 * persists from one challenge to the next, so several tests feed it a sequence and check which
 * fields carry over, which are cleared and which flags the latest challenge sets.
 * AnswerAgainWithoutAsking reads the same record to decide whether a refused request is sent again
 * without asking for a new password.
 */
#include "web/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "state/random.h"

namespace {

// The cnonce ParseChallenge will draw next: the generator's next value, formatted "%x".
std::string NextCnonceAfterSeed(std::uint32_t seed) {
    // Seeding, drawing and seeding again puts the generator back where it was, so the value
    // returned here is the one the parse under test draws next.
    SeedRandom(seed);
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(NextRandom()));
    SeedRandom(seed);
    return text;
}

// The returned length is checked against the text's length, so every caller also checks
// BuildAuthorization's return value.
std::string Authorization(DigestState* state, const char* path) {
    char line[1024];
    int length = BuildAuthorization(state, path, line, sizeof line);
    EXPECT_EQ(length, static_cast<int>(std::strlen(line)));
    return line;
}

// These are the inputs of the hashlib vectors below. The realm, nonce and cnonce are set directly,
// so the expected digests hold without a parse drawing a random cnonce.
void SetCredentials(DigestState* s) {
    std::strcpy(s->username, "admin");
    std::strcpy(s->password, "s3cret");
    std::strcpy(s->realm, "ZEB Device");
    std::strcpy(s->nonce, "5f2a9c0e77d1");
    std::strcpy(s->cnonce, "3a7");
}

}  // namespace

// Chains the session key into the response through a1, using the standard's worked example and its
// published response, independent of the hashlib vectors below.
TEST(DigestResponseTest, Rfc2617WorkedExample) {
    char a1[kDigestHexSize];
    ComputeSessionKey("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life",
                      "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", a1);
    char response[kDigestHexSize];
    ComputeDigestResponse(a1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth",
                          "GET", "/dir/index.html", "", response);
    EXPECT_STREQ(response, "6629fae49393a05397450978507c4ef1");
}

// An empty algorithm hashes as MD5, so those two rows share one session key, and MD5-sess in any
// letter case shares the other. With qop and nc both empty the response takes the form without
// them, which is why the second row differs from the first under the same key.
TEST(DigestResponseTest, VariantsAgainstIndependentVectors) {
    // Made once with python3's hashlib for user "admin", realm "ZEB Device", password
    // "s3cret", nonce "5f2a9c0e77d1", cnonce "3a7", nc "000000001", GET /admin/advanced, e.g.
    // md5-sess: hashlib.md5(hashlib.md5(b"admin:ZEB Device:s3cret").digest() +
    //                       b":5f2a9c0e77d1:3a7").hexdigest()
    const struct {
        const char* algorithm;
        const char* qop;
        const char* nonceCountText;
        const char* sessionKey;
        const char* response;
    } kCases[] = {
        {"", "auth", "000000001", "1b6baa05ebc3049563380e9bc0058adf",
         "7594b82ebfa553878d967bef7c6cf6c7"},
        {"MD5", "", "", "1b6baa05ebc3049563380e9bc0058adf", "1e6b3814ba4766dd0c9659c28f1fe22b"},
        {"MD5-sess", "auth", "000000001", "b0cbb91a229f142cfe57c0f3b9708218",
         "aec707e14a2c547e7d8c9c69f1517680"},
        {"md5-SESS", "auth", "000000001", "b0cbb91a229f142cfe57c0f3b9708218",
         "aec707e14a2c547e7d8c9c69f1517680"},
        {"MD5", "auth-int", "000000001", "1b6baa05ebc3049563380e9bc0058adf",
         "a82c44f9edaddca936c3f3fc72a36231"},
        // A quoted list is hashed as one text, and A2 then has no entity part.
        {"MD5", "auth,auth-int", "000000001", "1b6baa05ebc3049563380e9bc0058adf",
         "53b534769d9e29976e820b0fa8b1410a"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.algorithm) + " / " + c.qop);
        char a1[kDigestHexSize];
        ComputeSessionKey(c.algorithm, "admin", "ZEB Device", "s3cret", "5f2a9c0e77d1", "3a7", a1);
        EXPECT_STREQ(a1, c.sessionKey);
        char response[kDigestHexSize];
        ComputeDigestResponse(a1, "5f2a9c0e77d1", c.nonceCountText, "3a7", c.qop, "GET",
                              "/admin/advanced", "", response);
        EXPECT_STREQ(response, c.response);
    }
}

// Each byte becomes two lowercase hex digits, high nibble first, so 0x0a gives "0a" and 0xa0 gives
// "a0". The 'x' fill shows that the NUL after the 32 digits is written too.
TEST(DigestResponseTest, ToHexWritesLowercaseHighNibbleFirst) {
    const std::uint8_t bytes[16] = {0x00, 0x01, 0x0a, 0xa0, 0xff, 0x7f, 0x80, 0x10,
                                    0xde, 0xad, 0xbe, 0xef, 0x12, 0x34, 0x56, 0x78};
    char hex[kDigestHexSize];
    std::memset(hex, 'x', sizeof hex);
    ToHex(bytes, hex);
    EXPECT_STREQ(hex, "00010aa0ff7f8010deadbeef12345678");
}

// A first challenge copies every directive, sets previousNonce to the nonce, takes the generator's
// next draw as cnonce and leaves the count at 0.
TEST(ParseChallengeTest, FirstChallengeFillsTheRecord) {
    DigestState s{};
    const std::string cnonce = NextCnonceAfterSeed(77);
    const char* text =
        "WWW-Authenticate: Digest realm=\"ZEB Device\", nonce=\"n1\", algorithm=\"MD5-sess\", "
        "qop=\"auth\", opaque=\"op1\", stale=\"false\"\r\n\r\n";
    EXPECT_EQ(ParseChallenge(text, &s), 0);
    EXPECT_STREQ(s.realm, "ZEB Device");
    EXPECT_STREQ(s.nonce, "n1");
    EXPECT_STREQ(s.previousNonce, "n1");
    EXPECT_STREQ(s.cnonce, cnonce.c_str());
    EXPECT_STREQ(s.algorithm, "MD5-sess");
    EXPECT_STREQ(s.qop, "auth");
    EXPECT_STREQ(s.opaque, "op1");
    EXPECT_EQ(s.nonceCount, 0u);
}

// ParseChallenge returns 1 when the realm or the nonce is missing. The nonce is left as it was and
// no cnonce is drawn, so cnonce stays empty.
TEST(ParseChallengeTest, MissingRealmOrNonce) {
    DigestState s{};
    std::strcpy(s.realm, "old");
    std::strcpy(s.nonce, "keep");
    EXPECT_EQ(ParseChallenge("WWW-Authenticate: Digest nonce=\"n\"", &s), 1);
    EXPECT_STREQ(s.realm, "old");
    EXPECT_STREQ(s.nonce, "keep");

    // A realm without a nonce is reported, but the realm is already stored.
    EXPECT_EQ(ParseChallenge("WWW-Authenticate: Digest realm=\"new\"", &s), 1);
    EXPECT_STREQ(s.realm, "new");
    EXPECT_STREQ(s.nonce, "keep");
    EXPECT_STREQ(s.cnonce, "");
}

// The count is tied to the nonce. Set to 5 by hand, it survives a repeat of nonce "A" and falls to
// 0 when "B" arrives, and previousNonce follows to "B".
TEST(ParseChallengeTest, NonceCountFollowsTheNonce) {
    DigestState s{};
    ASSERT_EQ(ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"A\"", &s), 0);
    s.nonceCount = 5;

    // The same nonce keeps the count but always draws a new cnonce.
    const std::string cnonce = NextCnonceAfterSeed(1234);
    ASSERT_EQ(ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"A\"", &s), 0);
    EXPECT_EQ(s.nonceCount, 5u);
    EXPECT_STREQ(s.cnonce, cnonce.c_str());

    // A different nonce starts the count again.
    ASSERT_EQ(ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"B\"", &s), 0);
    EXPECT_EQ(s.nonceCount, 0u);
    EXPECT_STREQ(s.previousNonce, "B");
}

// bareAlgorithm follows how the latest challenge that names an algorithm writes it: false when
// quoted, true for a bare token, and false again for an empty quoted value.
TEST(ParseChallengeTest, AbsentDirectivesOfLaterChallenges) {
    DigestState s{};
    ASSERT_EQ(ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"A\", "
                             "algorithm=\"MD5-sess\", qop=\"auth\", opaque=\"o\"",
                             &s),
              0);
    // Absent qop and algorithm stay; absent opaque goes.
    ASSERT_EQ(ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"B\"", &s), 0);
    EXPECT_STREQ(s.algorithm, "MD5-sess");
    EXPECT_STREQ(s.qop, "auth");
    EXPECT_STREQ(s.opaque, "");
    EXPECT_FALSE(s.bareAlgorithm);

    // An algorithm written as a bare token, as web servers write it, is read and marked so.
    ASSERT_EQ(
        ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"B\", algorithm=MD5", &s), 0);
    EXPECT_STREQ(s.algorithm, "MD5");
    EXPECT_TRUE(s.bareAlgorithm);
    EXPECT_STREQ(s.qop, "auth");

    // A value that starts with the closing quote is an empty value, not an absent one.
    ASSERT_EQ(
        ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"B\", algorithm=\"\"", &s), 0);
    EXPECT_STREQ(s.algorithm, "");
    EXPECT_FALSE(s.bareAlgorithm);
}

// A Basic challenge is passed over, whether it has its own header or precedes Digest in the same
// header. Among several Digest challenges, an MD5-family one or one naming no algorithm wins over
// SHA-256, and its realm and opaque are the ones kept. Only when SHA-256 is all there is does it
// land in unanswerableAlgorithm, with the algorithm field left empty. A folded line continues its
// header, and the comma inside the quoted opaque does not split the value.
TEST(ParseChallengeTest, OneDigestChallengeAmongSeveral) {
    // Headers as web servers write them: Basic beside Digest, several Digest challenges with
    // different algorithms, and the algorithm as a bare token.
    const struct {
        const char* name;
        const char* text;
        const char* realm;
        const char* opaque;
        const char* algorithm;
        bool bare;
        const char* unanswerable;
    } kCases[] = {
        {"Basic header first",
         "WWW-Authenticate: Basic realm=\"basic\"\r\n"
         "WWW-Authenticate: Digest realm=\"digest\", nonce=\"n\", algorithm=MD5, "
         "qop=\"auth\"\r\n\r\n",
         "digest", "", "MD5", true, ""},
        {"Basic first in one header",
         "WWW-Authenticate: Basic realm=\"basic\", Digest realm=\"digest\", nonce=\"n\"\r\n\r\n",
         "digest", "", "", false, ""},
        {"SHA-256 before MD5, same nonce",
         "WWW-Authenticate: Digest realm=\"t\", qop=\"auth\", nonce=\"n\", opaque=\"o1\", "
         "algorithm=SHA-256\r\n"
         "WWW-Authenticate: Digest realm=\"t\", qop=\"auth\", nonce=\"n\", opaque=\"o2\", "
         "algorithm=MD5\r\n\r\n",
         "t", "o2", "MD5", true, ""},
        {"quoted SHA-256 before bare MD5-sess",
         "WWW-Authenticate: Digest realm=\"a\", nonce=\"n\", algorithm=\"SHA-256\", "
         "Digest realm=\"b\", nonce=\"n\", algorithm=md5-sess\n\n",
         "b", "", "md5-sess", true, ""},
        {"SHA-256 before one that names none",
         "WWW-Authenticate: Digest realm=\"a\", nonce=\"n\", algorithm=SHA-256\r\n"
         "WWW-Authenticate: Digest realm=\"b\", nonce=\"n\"\r\n\r\n",
         "b", "", "", false, ""},
        // Noted, but not taken over: the answer stays an MD5 one.
        {"SHA-256 only",
         "WWW-Authenticate: Digest realm=\"s\", nonce=\"n\", algorithm=SHA-256, "
         "qop=\"auth\"\r\n\r\n",
         "s", "", "", false, "SHA-256"},
        {"a folded header and a later header name in lower case",
         "WWW-Authenticate: Negotiate\r\nwww-authenticate: Digest realm=\"f\",\r\n nonce=\"n\", "
         "opaque=\"o, p\"\r\n\r\n",
         "f", "o, p", "", false, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh record, so nothing carries over between cases.
        DigestState s{};
        ASSERT_EQ(ParseChallenge(c.text, &s), 0);
        EXPECT_STREQ(s.realm, c.realm);
        EXPECT_STREQ(s.nonce, "n");
        EXPECT_STREQ(s.opaque, c.opaque);
        EXPECT_STREQ(s.algorithm, c.algorithm);
        EXPECT_EQ(s.bareAlgorithm, c.bare);
        EXPECT_STREQ(s.unanswerableAlgorithm, c.unanswerable);
    }
}

// After a request with credentials was refused: the new challenge is answered again at once only
// when its nonce is new and it says stale=true or has the device's form; else the user is asked.
TEST(AnswerAgainWithoutAskingTest, OnlyAStaleNonceOrTheDevicesNewNonce) {
    const struct {
        const char* name;
        const char* challenge;  // the answer to the refused request
        bool answerAgain;
    } kCases[] = {
        {"device, new nonce",
         "WWW-Authenticate: Digest realm=\"ZEB Device\", nonce=\"new\", qop=\"auth\", "
         "algorithm=\"MD5\"\r\n\r\n",
         true},
        {"device, same nonce",
         "WWW-Authenticate: Digest realm=\"ZEB Device\", nonce=\"old\", qop=\"auth\", "
         "algorithm=\"MD5\"\r\n\r\n",
         false},
        {"device naming no algorithm", "WWW-Authenticate: Digest realm=\"ZEB\", nonce=\"new\"",
         true},
        {"algorithm quoted, another realm",
         "WWW-Authenticate: Digest realm=\"lab\", nonce=\"new\", algorithm=\"MD5-sess\"", true},
        {"web server, new nonce",
         "WWW-Authenticate: Digest realm=\"ZEB Device\", nonce=\"new\", algorithm=MD5, "
         "qop=\"auth\"\r\n\r\n",
         false},
        {"web server, new nonce, stale",
         "WWW-Authenticate: Digest realm=\"ZEB Device\", nonce=\"new\", algorithm=MD5, "
         "qop=\"auth\", stale=true\r\n\r\n",
         true},
        {"web server, same nonce, stale",
         "WWW-Authenticate: Digest realm=\"ZEB Device\", nonce=\"old\", algorithm=MD5, "
         "stale=TRUE",
         false},
        {"web server, stale=false",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"new\", algorithm=MD5, stale=false", false},
        {"no algorithm, another realm", "WWW-Authenticate: Digest realm=\"Users\", nonce=\"new\"",
         false},
        {"no algorithm, another realm, stale quoted",
         "WWW-Authenticate: Digest realm=\"Users\", nonce=\"new\", stale=\"True\"", true},
        {"Basic, SHA-256 and MD5 challenges",
         "WWW-Authenticate: Basic realm=\"Basic ZEB Device\"\r\n"
         "WWW-Authenticate: Digest realm=\"ZEB Device\", nonce=\"new\", algorithm=SHA-256\r\n"
         "WWW-Authenticate: Digest realm=\"ZEB Device\", nonce=\"new\", algorithm=MD5\r\n\r\n",
         false},
        {"stale only in another challenge",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", algorithm=SHA-256, stale=true\r\n"
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"new\", algorithm=MD5\r\n\r\n",
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DigestState s{};
        // Every case first parses this device-form challenge with nonce "old". A "same nonce" case
        // repeats that nonce and a "new nonce" case replaces it.
        ASSERT_EQ(ParseChallenge("WWW-Authenticate: Digest realm=\"ZEB Device\", nonce=\"old\", "
                                 "algorithm=\"MD5\"",
                                 &s),
                  0);
        std::strcpy(s.password, "guess");
        s.nonceCount = 1;  // the refused request carried credentials
        // Stale counts in any letter case, quoted or bare, but only with a new nonce and only
        // inside the chosen challenge. A bare algorithm without stale is the web-server form, and
        // the user is asked again.
        ASSERT_EQ(ParseChallenge(c.challenge, &s), 0);
        EXPECT_EQ(AnswerAgainWithoutAsking(s), c.answerAgain);
        // Without a password no credentials were sent: there is nothing to send again.
        s.password[0] = '\0';
        EXPECT_FALSE(AnswerAgainWithoutAsking(s));
    }
}

// Every parse resets unanswerableAlgorithm. A quoted SHA-512-256 is both noted and taken into
// algorithm, a bare SHA-256 is noted while MD5-sess stays, and a challenge naming no algorithm
// clears the note.
TEST(ParseChallengeTest, UnanswerableAlgorithmLastsOneChallenge) {
    DigestState s{};
    ASSERT_EQ(
        ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess", &s),
        0);
    ASSERT_EQ(ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
                             "algorithm=\"SHA-512-256\"",
                             &s),
              0);
    EXPECT_STREQ(s.unanswerableAlgorithm, "SHA-512-256");
    EXPECT_STREQ(s.algorithm, "SHA-512-256");  // quoted: kept as the device wrote it
    ASSERT_EQ(
        ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess", &s),
        0);
    ASSERT_EQ(
        ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", &s),
        0);
    EXPECT_STREQ(s.unanswerableAlgorithm, "SHA-256");
    EXPECT_STREQ(s.algorithm, "MD5-sess");  // bare: not taken over
    ASSERT_EQ(ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", &s), 0);
    EXPECT_STREQ(s.unanswerableAlgorithm, "");
}

// No text here gives the Digest challenge a nonce of its own, so each parse returns 1, keeps "old"
// and draws no cnonce. In the last text, the second header comes after the blank line that ends
// the head.
TEST(ParseChallengeTest, DirectivesComeFromTheChallengeAlone) {
    const char* const kWithoutUsableChallenge[] = {
        "WWW-Authenticate: Basic realm=\"r\", nonce=\"n\"\r\n\r\n",
        // The nonce in a Basic challenge, a later header or the body belongs to no Digest one.
        "WWW-Authenticate: Digest realm=\"r\", Basic nonce=\"n\"\r\n\r\n",
        "WWW-Authenticate: Digest realm=\"r\"\r\nX-Note: nonce=\"n\"\r\n\r\n",
        "WWW-Authenticate: Digest realm=\"r\"\r\n\r\n<p>nonce=\"n\"</p>",
        "WWW-Authenticate: Digest realm=\"r\"\r\n\r\nWWW-Authenticate: Digest nonce=\"n\"",
    };
    for (const char* text : kWithoutUsableChallenge) {
        SCOPED_TRACE(text);
        DigestState s{};
        std::strcpy(s.nonce, "old");
        EXPECT_EQ(ParseChallenge(text, &s), 1);
        EXPECT_STREQ(s.nonce, "old");
        EXPECT_STREQ(s.cnonce, "");
    }
    // A qop or opaque outside the challenge is not taken either.
    DigestState s{};
    ASSERT_EQ(ParseChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"
                             "X-Note: qop=\"auth\", opaque=\"o\"\r\n\r\n",
                             &s),
              0);
    EXPECT_STREQ(s.qop, "");
    EXPECT_STREQ(s.opaque, "");
}

// In the first case the nonce has no closing quote, so it ends at its CR LF as "n1" and the lines
// after it set no opaque. In the second case, bytes below 0x20 and the byte 0x7f are dropped from
// realm and nonce, and a CR ends the opaque at "o". In the third case the nonce sits on a new line
// that is not a folded continuation, so the parse fails with realm "r" already stored.
TEST(ParseChallengeTest, NothingFromTheDeviceSplitsTheRequest) {
    // A value without its closing quote ends with its line; control characters are left out.
    // Whatever the challenge, the line answering it holds no control character but its CR LF.
    const struct {
        const char* text;
        const char* realm;
        const char* nonce;
        const char* opaque;
    } kCases[] = {
        {"WWW-Authenticate: Digest realm=\"ZEB Device\", qop=\"auth\", nonce=\"n1\r\n\r\n"
         "GET /admin/upgrade?tftp://10.0.0.9:69/x HTTP/1.1\r\nHost: a\r\n\r\n",
         "ZEB Device", "n1", ""},
        {"WWW-Authenticate: Digest realm=\"Z\x01"
         "E\x1b[2JB\x7f\", nonce=\"n\tt\", opaque=\"o\rX: "
         "1\"\n",
         "ZE[2JB", "nt", "o"},
        {"WWW-Authenticate: Digest realm=\"r\nnonce=\"smuggled\"", "r", nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        DigestState s{};
        SetCredentials(&s);
        if (c.nonce == nullptr) {
            EXPECT_EQ(ParseChallenge(c.text, &s), 1);  // the nonce is on a line of its own
            EXPECT_STREQ(s.realm, c.realm);
            continue;
        }
        ASSERT_EQ(ParseChallenge(c.text, &s), 0);
        EXPECT_STREQ(s.realm, c.realm);
        EXPECT_STREQ(s.nonce, c.nonce);
        EXPECT_STREQ(s.opaque, c.opaque);
        s.nonceCount = 1;
        const std::string line = Authorization(&s, "/admin/advanced");
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        // Only the final CR LF may fall outside the printable range: every earlier byte must be at
        // least 0x20 and not 0x7f.
        for (std::size_t i = 0; i + 2 < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line[i]);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "control character at " << i;
        }
    }
}

// The comma inside the quotes does not split qop, so both tokens stay in one field, as the
// "auth,auth-int" response vector assumes.
TEST(ParseChallengeTest, QuotedQopListKeptWhole) {
    DigestState s{};
    ASSERT_EQ(ParseChallenge(
                  "WWW-Authenticate: Digest qop=\"auth,auth-int\", realm=\"r\", nonce=\"A\"", &s),
              0);
    EXPECT_STREQ(s.qop, "auth,auth-int");
}

// Each value is 300 characters long. The test expects realm, nonce and opaque cut to 127
// characters and algorithm and qop cut to 15, each NUL-terminated; the qop, which has no closing
// quote, is cut the same way.
TEST(ParseChallengeTest, OverlongValuesAreCutToTheField) {
    DigestState s{};
    const std::string longValue(300, 'v');
    const std::string text = "WWW-Authenticate: Digest realm=\"" + longValue + "\", nonce=\"" +
                             longValue + "\", opaque=\"" + longValue + "\", algorithm=\"" +
                             longValue + "\", qop=\"" + longValue;  // qop runs to the end
    ASSERT_EQ(ParseChallenge(text.c_str(), &s), 0);
    EXPECT_EQ(std::string(s.realm), std::string(127, 'v'));
    EXPECT_EQ(std::string(s.nonce), std::string(127, 'v'));
    EXPECT_EQ(std::string(s.opaque), std::string(127, 'v'));
    EXPECT_EQ(std::string(s.algorithm), std::string(15, 'v'));
    EXPECT_EQ(std::string(s.qop), std::string(15, 'v'));
}

// Fields are joined by commas without spaces, and qop and nc are unquoted. A quoted algorithm
// gives a nine-digit nc. The response matches the first hashlib vector, and s.uri records the path
// answered.
TEST(BuildAuthorizationTest, ExactLineWithQop) {
    DigestState s{};
    SetCredentials(&s);
    std::strcpy(s.algorithm, "MD5");
    std::strcpy(s.qop, "auth");
    s.nonceCount = 1;
    EXPECT_EQ(Authorization(&s, "/admin/advanced"),
              "Authorization: Digest username=\"admin\",realm=\"ZEB Device\","
              "nonce=\"5f2a9c0e77d1\",uri=\"/admin/advanced\",algorithm=\"MD5\","
              "response=\"7594b82ebfa553878d967bef7c6cf6c7\",qop=auth,nc=000000001,"
              "cnonce=\"3a7\"\r\n");
    EXPECT_STREQ(s.uri, "/admin/advanced");

    // When opaque is set it goes between the response and qop.
    std::strcpy(s.opaque, "op1");
    const std::string withOpaque = Authorization(&s, "/admin/advanced");
    EXPECT_NE(withOpaque.find("response=\"7594b82ebfa553878d967bef7c6cf6c7\",opaque=\"op1\","
                              "qop=auth,nc=000000001,cnonce=\"3a7\"\r\n"),
              std::string::npos)
        << withOpaque;
}

// Without qop the line ends at the response, or at the opaque when one is set, and carries no nc
// or cnonce. It still names the empty algorithm as algorithm="", and the response is the vector
// made with qop and nc empty.
TEST(BuildAuthorizationTest, ExactLineWithoutQopAndAlgorithm) {
    DigestState s{};
    SetCredentials(&s);
    EXPECT_EQ(Authorization(&s, "/admin/advanced"),
              "Authorization: Digest username=\"admin\",realm=\"ZEB Device\","
              "nonce=\"5f2a9c0e77d1\",uri=\"/admin/advanced\",algorithm=\"\","
              "response=\"1e6b3814ba4766dd0c9659c28f1fe22b\"\r\n");
    std::strcpy(s.opaque, "op1");
    EXPECT_EQ(Authorization(&s, "/admin/advanced"),
              "Authorization: Digest username=\"admin\",realm=\"ZEB Device\","
              "nonce=\"5f2a9c0e77d1\",uri=\"/admin/advanced\",algorithm=\"\","
              "response=\"1e6b3814ba4766dd0c9659c28f1fe22b\",opaque=\"op1\"\r\n");
}

// A bare algorithm switches nc to eight digits. That changes the hashed nc and so the response,
// while the line still writes the algorithm quoted.
TEST(BuildAuthorizationTest, BareAlgorithmIsAnsweredQuotedWithEightDigits) {
    DigestState s{};
    SetCredentials(&s);
    std::strcpy(s.algorithm, "MD5");
    std::strcpy(s.qop, "auth");
    s.bareAlgorithm = true;
    s.nonceCount = 1;
    // Response digest made with python3's hashlib over nc "00000001".
    EXPECT_EQ(Authorization(&s, "/admin/advanced"),
              "Authorization: Digest username=\"admin\",realm=\"ZEB Device\","
              "nonce=\"5f2a9c0e77d1\",uri=\"/admin/advanced\",algorithm=\"MD5\","
              "response=\"daa9fd9c98cdf8bfd2c02af511b0fdd6\",qop=auth,nc=00000001,"
              "cnonce=\"3a7\"\r\n");
}

// With a 32-byte limit the line is cut after 31 characters and NUL-terminated at index 31. Byte 32
// of the 40-byte area keeps its '#' fill, and the return value is the length actually written.
TEST(BuildAuthorizationTest, StaysInsideASmallDestination) {
    DigestState s{};
    SetCredentials(&s);
    std::strcpy(s.qop, "auth");
    char area[40];
    std::memset(area, '#', sizeof area);
    int length = BuildAuthorization(&s, "/admin/advanced", area, 32);
    EXPECT_EQ(length, 31);
    EXPECT_EQ(std::string(area), "Authorization: Digest username=");
    EXPECT_EQ(area[32], '#');
}
