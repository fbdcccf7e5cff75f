// --version of a two-stage build names both images it carries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/posix/command_line.h"

namespace {

TEST(TwoStageVersionTest, NamesTheTransitionImageAfterTheTarget) {
    // A temporary file stands in for stdout so that the exact output can be read back.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    posix::WriteVersion(out);
    std::rewind(out);
    char buffer[1024] = {};
    // The buffer is read up to one byte short of full, and the string takes fread's count, so no
    // stray bytes are included.
    std::string text(buffer, std::fread(buffer, 1, sizeof buffer - 1, out));
    std::fclose(out);
    // The Target line comes before the Transition line.
    EXPECT_EQ(text, "zebupgrade " ZEB_VERSION
                    "\nTarget firmware: Korvane QDM4, version " ZEB_DEFAULT_IMAGE_VERSION
                    " (759100 bytes)\n"
                    "Transition firmware: version 3.0.99.0001 (204800 bytes)\n");
}

}  // namespace
