/*
 * Checks the trace writer, which puts each record on its own stamped line in the file given to
 * StartTraceFile. The fixture points tracing at a temporary file before each test and turns it off
 * again before closing that file. Lines() reads the whole file back and splits each line by the
 * stamp pattern into time, thread and text. Texts() keeps only the text.
 */
#include "platform/trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace {

// A trace record's line: the milliseconds since start, the thread, then the text.
const std::regex kLine(R"(^ *(\d+) ms \[(\d+)\] (.*)$)");

// One record as parsed from its line: milliseconds since tracing started, the numeric thread id,
// and the text after the stamp without its newline.
struct Line {
    long long milliseconds;
    unsigned thread;
    std::string text;
};

class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
        StartTraceFile(file_);
    }
    void TearDown() override {
        // Tracing is turned off first, so nothing is written to the file after it has been closed.
        StartTraceFile(nullptr);
        std::fclose(file_);
    }

    // Every line written so far; a line without the stamp fails the test.
    std::vector<Line> Lines() {
        // Flushing pushes buffered records into the file, and rewinding makes the read start at
        // the first record.
        std::fflush(file_);
        std::rewind(file_);
        std::string content;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
            content.append(buffer, n);
        }
        std::vector<Line> lines;
        std::istringstream in(content);
        for (std::string raw; std::getline(in, raw);) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(raw, m, kLine)) << "no stamp on: " << raw;
            // A failed match leaves m empty; such a line is reported above but not parsed, since
            // its groups hold no numbers.
            if (!m.empty()) {
                lines.push_back({std::stoll(m[1]), static_cast<unsigned>(std::stoul(m[2])), m[3]});
            }
        }
        return lines;
    }

    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const Line& line : Lines()) {
            texts.push_back(line.text);
        }
        return texts;
    }

    std::FILE* file_ = nullptr;
};

TEST_F(TraceTest, EachTracePointIsALineWithTheTimeSinceStartAndTheThread) {
    Trace("Send block %d (%d)\n", 7, 512);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    unsigned other = 0;
    std::thread([&other] {
        other = platform::CurrentThreadId();
        Trace("TFTP Rx ACK?\n");
    }).join();

    std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Send block 7 (512)");
    EXPECT_EQ(lines[0].thread, platform::CurrentThreadId());
    // The first record comes before the 40 ms sleep, so its stamp is below 40, and the second
    // comes after it, so its stamp is at least 40.
    EXPECT_LT(lines[0].milliseconds, 40);
    EXPECT_EQ(lines[1].text, "TFTP Rx ACK?");
    EXPECT_EQ(lines[1].thread, other);
    EXPECT_NE(lines[1].thread, lines[0].thread);
    EXPECT_GE(lines[1].milliseconds, 40);
}

TEST_F(TraceTest, AddressesAreAlsoWrittenDotted) {
    // Each listed address is added in dotted form in brackets after the text, so 0xc0a80105 is
    // shown as 192.168.1.5.
    TraceWithAddresses({0x7f000001u, 0xc0a80105u}, "HTTP %x:%u to %x:%u", 0x7f000001u, 23456u,
                       0xc0a80105u, 80u);
    TraceWithAddresses({0x0a010014u}, "+++ using %x\n", 0x0a010014u);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "HTTP 7f000001:23456 to c0a80105:80 (127.0.0.1, 192.168.1.5)",
                           "+++ using a010014 (10.1.0.20)"}));
}

TEST_F(TraceTest, TextsKeepTheirLinesAndShowControlCharactersAsVisibleReplacements) {
    // Each CR LF ends a line, so the closing blank line becomes an empty text. ESC becomes U+241B,
    // while NUL, DEL and a lone CR become U+2400, U+2421 and U+240D.
    const std::string request = "GET /admin/advanced HTTP/1.1\r\nHost: a\x1b[2J\r\n\r\n";
    TraceText(request.data(), static_cast<int>(request.size()));
    Trace("\n");  // nothing to show: no line
    const char bytes[] = {'o', 'k', '\0', '\x7f', '\r', 'x'};
    TraceText(bytes, sizeof bytes);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"GET /admin/advanced HTTP/1.1", "Host: a\u241b[2J",
                                                 "", "ok\u2400\u2421\u240dx"}));
}

TEST_F(TraceTest, NothingIsWrittenOnceTracingIsOff) {
    // A null file turns tracing off for all three writers.
    StartTraceFile(nullptr);
    Trace("Client IP = %x\n", 0x100007fu);
    TraceWithAddresses({0x7f000001u}, "+++ using %x\n", 0x7f000001u);
    TraceText("text", 4);
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
