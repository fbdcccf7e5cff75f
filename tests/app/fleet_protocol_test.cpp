// The messages between the run's parent and a device's process: every kind crosses a line and
// comes back the same, a line that is no message is refused, and a stream is cut into its lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/fleet/protocol.h"

namespace {

namespace message = fleet::message;

// Builds a report whose product holds a quote and a newline, so framing must escape them for the
// message to stay on one line. Every text field is filled, so a field dropped by the round trip
// would show.
fleet::DeviceReport Told() {
    fleet::DeviceReport r;
    r.local = "10.1.0.1";
    r.status = fleet::Status::Cancelled;
    r.product = "ZEB\"6600\n";
    r.serial = "S1";
    r.mac = "00:11";
    r.hardware = "1.2";
    r.before = "3.0.18.0411";
    r.after = "3.1.24.0710";
    r.verified = true;
    r.error = "Upgrade Failed: User Abort";
    r.cause = "cut at 45 %";
    return r;
}

// Each message is one line, and reading it back gives the same message.
TEST(FleetProtocol, EveryMessageIsOneLineAndReadsBackTheSame) {
    fleet::DeviceJob job;
    job.device = 0x0a010005;
    job.localAddress = 0x0a010001;
    job.mode = fleet::Mode::Check;
    job.force = true;
    job.user = "operator";
    job.passwordKnown = true;
    job.password = "p\"w\nrd\\";
    job.timeoutSeconds = 7;
    job.connectTimeoutSeconds = 3;
    job.fetchTimeoutSeconds = 9;
    job.tracePath = "/tmp/t";
    const std::vector<fleet::ToDevice> toDevice = {message::Job{job},
                                                   message::Job{fleet::DeviceJob{}},
                                                   message::PasswordAnswer{"s3cret"},
                                                   message::PasswordAnswer{""},
                                                   message::PasswordAnswer{},
                                                   message::Go{},
                                                   message::Stop{},
                                                   message::Cancel{}};
    for (const fleet::ToDevice& m : toDevice) {
        const std::string line = fleet::Frame(m);
        // Frame ends each message with exactly one newline, and it is the only one in the line.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
        // The line is read without its newline here. Reading it back must give the same
        // alternative, and framing it again must give identical bytes. The reader for the other
        // direction must refuse it, so no kind is accepted both ways.
        std::optional<fleet::ToDevice> read = fleet::ReadToDevice(line.substr(0, line.size() - 1));
        ASSERT_TRUE(read.has_value()) << line;
        EXPECT_EQ(read->index(), m.index()) << line;
        EXPECT_EQ(fleet::Frame(*read), line);
        EXPECT_FALSE(fleet::ReadFromDevice(line.substr(0, line.size() - 1))) << line;
    }
    const fleet::DeviceJob read =
        std::get<message::Job>(*fleet::ReadToDevice(fleet::Frame(message::Job{job}))).job;
    EXPECT_EQ(read.device, job.device);
    EXPECT_EQ(read.localAddress, job.localAddress);
    EXPECT_EQ(read.mode, fleet::Mode::Check);
    EXPECT_TRUE(read.force && read.passwordKnown);
    EXPECT_EQ(read.password, job.password);
    EXPECT_EQ(read.user, "operator");
    EXPECT_EQ(read.timeoutSeconds, 7);
    EXPECT_EQ(read.connectTimeoutSeconds, 3);
    EXPECT_EQ(read.fetchTimeoutSeconds, 9);
    EXPECT_EQ(read.tracePath, "/tmp/t");
    // No password known: none read, not an empty one.
    EXPECT_FALSE(std::get<message::Job>(*fleet::ReadToDevice(fleet::Frame(message::Job{})))
                     .job.passwordKnown);
    EXPECT_FALSE(std::get<message::PasswordAnswer>(
                     *fleet::ReadToDevice(fleet::Frame(message::PasswordAnswer{})))
                     .password);

    const std::vector<fleet::FromDevice> fromDevice = {
        message::Progress{fleet::Step::Status, fleet::Stage::None, -1, -1},
        message::Progress{fleet::Step::Transfer, fleet::Stage::Transition, 45, -1},
        message::Progress{fleet::Step::Flashing, fleet::Stage::Target, -1, 12},
        message::Progress{fleet::Step::Fetch, fleet::Stage::Target, -1, 45, 120},
        message::PasswordWanted{},
        message::Ready{},
        message::PortReleased{},
        message::Identity{Told()},
        message::Result{Told()}};
    for (const fleet::FromDevice& m : fromDevice) {
        const std::string line = fleet::Frame(m);
        ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
        // This time the line keeps its trailing newline and is read as it is.
        std::optional<fleet::FromDevice> read = fleet::ReadFromDevice(line);
        ASSERT_TRUE(read.has_value()) << line;
        EXPECT_EQ(read->index(), m.index()) << line;
        EXPECT_EQ(fleet::Frame(*read), line);
        EXPECT_FALSE(fleet::ReadToDevice(line)) << line;
    }
    const fleet::DeviceReport result =
        std::get<message::Result>(*fleet::ReadFromDevice(fleet::Frame(message::Result{Told()})))
            .report;
    EXPECT_EQ(result.status, fleet::Status::Cancelled);
    EXPECT_EQ(result.product, "ZEB\"6600\n");
    EXPECT_EQ(result.cause, "cut at 45 %");
    EXPECT_TRUE(result.verified);
}

TEST(FleetProtocol, ALineThatIsNoMessageIsRefused) {
    // Refused: an empty line, non-JSON text, an array, a line cut short, an unknown kind, a kind
    // that is not a string, an unknown step, an unknown stage, a result without a report, an
    // unknown status, a serial of the wrong type and a report that is not an object.
    for (const char* line :
         {"", "go", "[]", "{\"kind\":\"go\"", "{\"kind\":\"launch\"}", "{\"kind\":3}",
          "{\"kind\":\"progress\",\"step\":\"dancing\",\"stage\":\"\"}",
          "{\"kind\":\"progress\",\"step\":\"fetch\",\"stage\":\"Final\"}", "{\"kind\":\"result\"}",
          "{\"kind\":\"result\",\"report\":{\"status\":\"great\"}}",
          "{\"kind\":\"result\",\"report\":{\"serial\":5}}",
          "{\"kind\":\"identity\",\"report\":[]}"}) {
        EXPECT_FALSE(fleet::ReadFromDevice(line)) << line;
    }
    for (const char* line :
         {"{\"kind\":\"job\"}", "{\"kind\":\"job\",\"device\":-1,\"local\":0}",
          "{\"kind\":\"job\",\"device\":1,\"local\":0,\"mode\":\"fix\"}", "{\"kind\":\"ready\"}"}) {
        EXPECT_FALSE(fleet::ReadToDevice(line)) << line;
    }
}

TEST(FleetProtocol, TheReportHasTheKeysInOrderAndItsSecondsInTenths) {
    fleet::DeviceReport r = Told();
    r.device = "10.1.0.5";
    r.seconds = 31.26;
    // Parsed with ordered_json so that the keys keep the order they were written in, to be
    // compared with kJsonKeys.
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(fleet::ReportJson(r));
    std::vector<std::string> keys;
    for (auto& [key, value] : parsed.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              std::vector<std::string>(std::begin(fleet::kJsonKeys), std::end(fleet::kJsonKeys)));
    EXPECT_EQ(parsed["status"], "cancelled");
    // 31.26 seconds is written to tenths, 31.3.
    EXPECT_EQ(parsed["seconds"], 31.3);
}

TEST(FleetProtocol, TheStreamIsCutIntoLinesAndAnEndlessLineIsDropped) {
    fleet::LineReader reader;
    // "ab" has no newline yet, so Next returns nothing, while Pending reports the bytes held back.
    reader.Add("ab", 2);
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.Pending());
    reader.Add("c\nd\n\ne", 6);
    EXPECT_EQ(reader.Next(), "abc");
    EXPECT_EQ(reader.Next(), "d");
    EXPECT_EQ(reader.Next(), "");
    EXPECT_FALSE(reader.Next());
    reader.Add("\n", 1);
    EXPECT_EQ(reader.Next(), "e");
    EXPECT_FALSE(reader.Pending());

    // A line longer than the limit goes whole, however it comes; the next line is kept.
    const std::string chunk(fleet::LineReader::kMostLineBytes / 2 + 1, 'x');
    for (int i = 0; i < 5; ++i) {
        reader.Add(chunk.data(), chunk.size());
    }
    EXPECT_FALSE(reader.Next());
    // The "xx\n" ends the overlong line, which is then dropped whole, and the reader is back to
    // normal for "next".
    reader.Add("xx\nnext\n", 8);
    EXPECT_EQ(reader.Next(), "next");
    EXPECT_FALSE(reader.Next());
    EXPECT_FALSE(reader.Pending());
}

}  // namespace
