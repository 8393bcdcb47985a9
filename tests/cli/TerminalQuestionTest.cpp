// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "cli/TerminalQuestion.h"
#include "platform/OwnerWindow.h"

namespace tarnflow::cli {
namespace {

// Leading and trailing spaces, tabs and a carriage return are ignored, and case does not matter.
// Only a whole "y", "yes", "n" or "no" gives an answer; anything else gives 0.
TEST(ParseAnswer, YesNoOrAskAgain) {
    const struct {
        const char* line;
        int answer;
    } cases[] = {
        {"y", IDYES},   {"YES", IDYES}, {"  yes\r", IDYES}, {"n", IDNO}, {"No", IDNO},
        {"\tn ", IDNO}, {"", 0},        {"   ", 0},         {"yep", 0},  {"y n", 0},
    };
    for (const auto& c : cases) {
        // Quoting the line shows which case failed.
        EXPECT_EQ(ParseAnswer(c.line), c.answer) << '"' << c.line << '"';
    }
}

}  // namespace
}  // namespace tarnflow::cli
