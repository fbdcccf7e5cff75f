// The Linux program before any dialog: its command line, what it says without a terminal, and
// the check of the privilege to serve the firmware, each run as a user would run it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/program_run.h"

using ::testing::HasSubstr;
using testsupport::ProgramResult;
using testsupport::RunProgram;

namespace {

constexpr const char* kUsageLine = "usage: zebupgrade [--trace FILE] | --help | --version\n";

// The version text (at offset 92 of the header) and the size of the image the program carries.
struct CarriedImage {
    std::string version;
    std::size_t size;
};

CarriedImage ReadCarriedImage() {
    std::ifstream in(ZEB_PROGRAM_TARGET_IMAGE, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {bytes.size() > 92 ? std::string(bytes.c_str() + 92) : "", bytes.size()};
}

// The program's real path, as it finds itself (/proc/self/exe).
std::string ProgramRealPath() {
    char path[PATH_MAX];
    return ::realpath(ZEBUPGRADE_PATH, path) != nullptr ? path : ZEBUPGRADE_PATH;
}

std::string Describe(const ProgramResult& r) {
    return "status " + std::to_string(r.status) + " after " + std::to_string(r.elapsedMs) +
           " ms\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

TEST(CommandLineTest, HelpTellsWhatItDoesTheKeysPrivilegesEnvironmentAndExitStatuses) {
    ProgramResult r = RunProgram({ZEBUPGRADE_PATH, "--help"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("Usage: zebupgrade [--trace FILE]\n"));
    EXPECT_THAT(r.out,
                HasSubstr("version " + ReadCarriedImage().version + " for the Korvane QDM4"));
    EXPECT_THAT(r.out, HasSubstr("Escape             Cancel, in the dialogs that ask something"));
    EXPECT_THAT(r.out, HasSubstr("NO_COLOR   when set, the dialogs are drawn without colour"));
    EXPECT_THAT(r.out, HasSubstr("setcap cap_net_bind_service=+ep " + ProgramRealPath() + "\n"));
    EXPECT_THAT(r.out, HasSubstr("UDP port 69 (or the next free one up to 168)"));
    EXPECT_THAT(r.out, HasSubstr("ZEB_TRACE  a file to write the diagnostic trace to"));
    EXPECT_THAT(r.out, HasSubstr("  1      the upgrade failed, was cancelled, or could not start"));
    EXPECT_THAT(r.out, HasSubstr("  128+N  ended by signal N"));
}

TEST(CommandLineTest, VersionNamesTheProgramAndTheFirmwareItCarries) {
    CarriedImage image = ReadCarriedImage();
    ProgramResult r = RunProgram({ZEBUPGRADE_PATH, "--version"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "zebupgrade " ZEB_VERSION "\nTarget firmware: Korvane QDM4, version " +
                         image.version + " (" + std::to_string(image.size) + " bytes)\n");
}

TEST(CommandLineTest, AnyOtherArgumentIsAUsageErrorWithStatusTwo) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "zebupgrade: unknown argument '--bogus'\n"},
        {{"-h"}, "zebupgrade: unknown argument '-h'\n"},
        {{"--trace"}, "zebupgrade: --trace needs a file name\n"},
        {{"--trace="}, "zebupgrade: --trace needs a file name\n"},
        {{"--trace", "/tmp/t", "--versio"}, "zebupgrade: unknown argument '--versio'\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {ZEBUPGRADE_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProgramResult r = RunProgram(argv);
        EXPECT_EQ(r.status, 2) << c.args[0] << "\n" << Describe(r);
        EXPECT_EQ(r.err, std::string(c.error) + kUsageLine) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

// Standard input from /dev/null, or a terminal on standard input with the output piped (as in
// `zebupgrade | cat`): a message and a non-zero status at once, not a blank wait for keys.
TEST(CommandLineTest, WithoutATerminalItSaysSoAndEndsAtOnce) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    for (const std::string& input : {std::string("/dev/null"), terminal}) {
        testsupport::ProgramOptions options;
        options.input = input;
        ProgramResult r = RunProgram({ZEBUPGRADE_PATH}, options);
        EXPECT_EQ(r.status, 1) << Describe(r);
        EXPECT_LT(r.elapsedMs, 1000) << Describe(r);
        EXPECT_EQ(r.err, "zebupgrade: standard input and output must be a terminal\n") << input;
        EXPECT_EQ(r.out, "");
    }
    ::close(master);
}

// A terminal without cursor addressing (TERM=dumb: an editor's shell buffer, a log) would show
// the dialogs as one garbled line: the program says in one line what it needs and how to go on,
// and ends at once with nothing written to the terminal.
TEST(CommandLineTest, ATerminalWithoutCursorAddressingIsRefusedAtOnce) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    testsupport::ProgramOptions options;
    options.input = ::ptsname(master);
    options.outputToInput = true;
    options.environment = {"TERM=dumb"};
    ProgramResult r = RunProgram({ZEBUPGRADE_PATH}, options);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_LT(r.elapsedMs, 1000) << Describe(r);
    EXPECT_EQ(r.err,
              "zebupgrade: the dialogs need a terminal with cursor addressing, which TERM=dumb "
              "has not: run zebupgrade in one (or with TERM set to its type, TERM=xterm say), or "
              "unattended with the many-devices mode: zebupgrade --yes DEVICE...\n");
    char shown[256];
    EXPECT_LE(::read(master, shown, sizeof shown), 0) << "the program wrote to the terminal";
    ::close(master);
}

// The trace file holds the device's pages and the Digest exchanges, and the program often runs as
// root: a symbolic link planted at its path is refused (its target untouched), and a file already
// there is made private before anything is written to it.
TEST(TraceFileTest, ASymlinkIsRefusedAndAnExistingFileIsMadePrivate) {
    char directory[] = "/tmp/zebupgrade-trace-file-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string target = std::string(directory) + "/target";
    const std::string link = std::string(directory) + "/link";
    const std::string existing = std::string(directory) + "/existing";
    for (const std::string& path : {target, existing}) {
        std::ofstream(path) << "kept\n";
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto mode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };

    ProgramResult refused = RunProgram({ZEBUPGRADE_PATH, "--trace", link});
    EXPECT_EQ(refused.status, 1) << Describe(refused);
    EXPECT_EQ(refused.err, "zebupgrade: cannot open the trace file " + link +
                               ": it is a symbolic link, which is not followed\n");
    EXPECT_EQ(read(target), "kept\n");
    EXPECT_EQ(mode(target), 0644u);

    // Without a terminal the run ends after the trace file is opened.
    testsupport::ProgramOptions options;
    options.environment = {"ZEB_TRACE=" + existing};
    ProgramResult opened = RunProgram({ZEBUPGRADE_PATH}, options);
    EXPECT_EQ(opened.status, 1) << Describe(opened);
    EXPECT_EQ(opened.err, "zebupgrade: standard input and output must be a terminal\n");
    EXPECT_EQ(mode(existing), 0600u);
    EXPECT_EQ(read(existing).find("kept"), std::string::npos);

    for (const std::string& path : {link, target, existing}) {
        std::remove(path.c_str());
    }
    ::rmdir(directory);
}

// As a user who may not bind UDP port 69 the program says so, with the fix, before anything
// else; with the capability alone it goes on (here to the terminal check).
TEST(PrivilegeCheckTest, WithoutThePrivilegeItSaysHowToGrantItBeforeAnythingElse) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running the program as another user needs root";
    }
    std::ifstream sysctl("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int firstUnprivileged = 0;
    if (!(sysctl >> firstUnprivileged) || firstUnprivileged <= 69) {
        GTEST_SKIP() << "every user may bind port 69 here (ip_unprivileged_port_start "
                     << firstUnprivileged << ")";
    }
    if (RunProgram(testsupport::AsNobody({"test", "-x", ZEBUPGRADE_PATH})).status != 0) {
        GTEST_SKIP() << "the user nobody cannot run " ZEBUPGRADE_PATH;
    }

    ProgramResult refused = RunProgram(testsupport::AsNobody({ZEBUPGRADE_PATH}));
    EXPECT_EQ(refused.status, 1) << Describe(refused);
    EXPECT_LT(refused.elapsedMs, 1000) << Describe(refused);
    EXPECT_EQ(refused.err,
              "zebupgrade: cannot bind UDP port 69 to serve the firmware: permission denied (not "
              "root, no CAP_NET_BIND_SERVICE, net.ipv4.ip_unprivileged_port_start is " +
                  std::to_string(firstUnprivileged) +
                  ")\nzebupgrade: to fix it, run as root once: setcap "
                  "cap_net_bind_service=+ep " +
                  ProgramRealPath() + "\n            or run zebupgrade as root\n");

    ProgramResult allowed =
        RunProgram(testsupport::AsNobody({ZEBUPGRADE_PATH}, {"net_bind_service"}));
    EXPECT_EQ(allowed.status, 1) << Describe(allowed);
    EXPECT_EQ(allowed.err, "zebupgrade: standard input and output must be a terminal\n");
}

}  // namespace
