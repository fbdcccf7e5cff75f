/*
 * Checks that every failure text starts with "Upgrade Failed: " and appears once, and that
 * FailureText maps two failures to their texts.
 */
#include "state/failures.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(FailureTextsTest, EachBeginsWithTheCommonPrefixAndIsDistinct) {
    std::set<std::string> seen;
    for (const char* text : kFailureTexts) {
        // rfind starting at position 0 can only match at the start, so 0 means the text begins
        // with the prefix.
        EXPECT_EQ(std::string(text).rfind("Upgrade Failed: ", 0), 0u) << text;
        // The second member of insert's result is false when the text was already in the set,
        // which catches a repeated text.
        EXPECT_TRUE(seen.insert(text).second) << "twice: " << text;
    }
    EXPECT_STREQ(FailureText(Failure::WinsockInit), kFailureTexts[0]);
    EXPECT_STREQ(FailureText(Failure::VersionMismatch), "Upgrade Failed: Version not matching");
}
