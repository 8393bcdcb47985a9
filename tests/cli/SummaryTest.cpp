// SPDX-License-Identifier: Apache-2.0
#include "cli/Summary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "support/FileText.h"
#include "support/ScopedEnv.h"
#include "support/Spawn.h"
#include "support/TempFolder.h"

namespace tarnflow::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// --summary alone covers one day and prints text; --days and --json may come in any order and
// either form.
TEST(SummaryOptions, TakeDaysAndJsonAndRefuseDownloadOptions) {
    const auto plain = ParseOptions({"--summary"});
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_TRUE(plain.options.summary);
    EXPECT_EQ(plain.options.summaryDays, 1);
    EXPECT_FALSE(plain.options.summaryJson);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--summary", "--days", "7", "--json"},
          {"--json", "-", "--days=7", "--summary"},
          {"--summary", "--json=-", "--days", "7"}}) {
        const auto parsed = ParseOptions(args);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.options.summaryDays, 7);
        EXPECT_TRUE(parsed.options.summaryJson);
    }
    // 366 days is the largest count accepted.
    EXPECT_EQ(ParseOptions({"--summary", "--days", "366"}).options.summaryDays, 366);
    const struct {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{"--summary", "--code", "a.bin"},
         "--summary takes only --days N and --json: leave out --code"},
        {{"--summary", "--port=/dev/ttyACM0"}, "leave out --port"},
        {{"--station", "--summary"}, "leave out --station"},
        {{"--summary", "--json", "out.json"}, "give no file (or -)"},
        {{"--summary", "--json=out.json"}, "give no file (or -)"},
        {{"--summary", "--days", "0"}, "--days needs a count of days from 1 to 366"},
        {{"--summary", "--days", "367"}, "--days needs"},
        {{"--summary", "--days"}, "--days needs"},
        {{"--summary", "--days=x"}, "--days needs"},
        {{"--summary=yes"}, "--summary takes no value"},
        {{"--summary", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--summary", "today"}, "unexpected argument 'today'"},
        {{"--code", "a.bin", "--search", "--days", "3"}, "--days belongs to --summary"},
    };
    // Refusals are matched on part of the error, so extra wording around it does not fail the
    // test.
    for (const auto& row : refused) {
        const auto parsed = ParseOptions(row.args);
        EXPECT_FALSE(parsed.ok) << row.error;
        EXPECT_NE(parsed.error.find(row.error), std::string::npos) << parsed.error;
    }
    // A download's --json still takes its file, even one named like the summary's option.
    const auto download = ParseOptions({"--code", "a.bin", "--search", "--json", "--days"});
    ASSERT_TRUE(download.ok) << download.error;
    EXPECT_EQ(download.options.jsonPath, "--days");
    EXPECT_FALSE(download.options.summary);
    // --code likewise takes "--summary" as its path, so this is a download and not a summary.
    const auto named = ParseOptions({"--code", "--summary", "--search", "--json", "r.json"});
    ASSERT_TRUE(named.ok) << named.error;
    EXPECT_EQ(named.options.selection.imagePath[KIND_CODE_NEW], "--summary");
    EXPECT_EQ(named.options.jsonPath, "r.json");
}

class SummaryRun : public ::testing::Test {
  protected:
    // Each call opens the history for appending and writes one line, so the lines stay in call
    // order.
    void Append(const std::string& line) {
        std::ofstream(history_, std::ios::binary | std::ios::app) << line << "\n";
    }
    static std::string Line(const char* endTime, int com, const char* outcome,
                            const char* reason = "") {
        // A one-entry station line; the line's end time is repeated in its entry.
        return json{
            {"endTime", endTime},
            {"mode", "station"},
            {"entries",
             {{{"com", com}, {"outcome", outcome}, {"reason", reason}, {"endTime", endTime}}}}}
            .dump();
    }
    // Runs --summary in this process at `now`; standard output and error come back.
    int Run(std::vector<std::string> args, std::time_t now) {
        // RunSummary writes to memory streams; the buffers and their sizes are only final after
        // fclose, so they are copied out only then and freed after.
        args.insert(args.begin(), "--summary");
        const auto parsed = ParseOptions(args);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        char* outText = nullptr;
        char* errText = nullptr;
        size_t outSize = 0, errSize = 0;
        FILE* out = open_memstream(&outText, &outSize);
        FILE* err = open_memstream(&errText, &errSize);
        const int status = RunSummary(parsed.options, now, out, err);
        fclose(out);
        fclose(err);
        out_.assign(outText, outSize);
        err_.assign(errText, errSize);
        free(outText);
        free(errText);
        return status;
    }

    // In POSIX TZ syntax "UTC-9" means nine hours ahead of UTC, so local days begin at 15:00 UTC
    // of the day before.
    testing::ScopedEnv zone_{"TZ", "UTC-9"};
    testing::TempFolder temp_{"summary"};
    std::string folder_ = temp_.Path();
    std::string history_ = temp_ / "history.jsonl";
    std::string out_;
    std::string err_;
};

// 2026-12-11 12:00 in the rig's zone (UTC+9).
constexpr std::time_t kNow = 1796958000;

TEST_F(SummaryRun, PrintsSocketsTotalsReasonsAndDamagedLines) {
    // tzset makes the C library use the TZ set by the fixture.
    tzset();
    ASSERT_EQ(DayText(LocalDayOf(kNow)), "2026-12-11");
    const testing::ScopedEnv history("TARNFLOW_HISTORY", history_.c_str());
    // 10:00 UTC is 19:00 local on 2026-12-09: outside the one-day summary, inside the three-day
    // one.
    Append(Line("2026-12-09T10:00:00Z", 4, "failed", "two days ago"));
    for (int i = 0; i < 4; ++i) {
        // 16:00 UTC on 2026-12-10 is 01:00 local on 2026-12-11, so these twelve lines count for
        // today.
        Append(Line("2026-12-10T16:00:00Z", 1, "completed"));
        Append(Line("2026-12-10T16:00:00Z", 2, "completed"));
        Append(Line("2026-12-10T16:00:00Z", 3, "failed", "Invalid command!!"));
    }
    Append(Line("2026-12-11T01:00:00Z", 1, "failed", "No response"));
    Append(Line("2026-12-11T01:00:00Z", 2, "interrupted", "Interrupted by SIGINT."));
    // A line with neither mode nor outcome is counted as damaged along with the cut one below: 2
    // damaged lines.
    Append(R"({"endTime":"2026-12-11T01:00:00Z","entries":[{"com":1}]})");
    Append("{\"endTime\": \"2026-12-11T0");  // cut short by a crash, then a newline

    ASSERT_EQ(Run({}, kNow), 0) << err_;
    const std::vector<std::string> lines = testing::TextLines(out_);
    // Yield is completed / (completed + failed): COM1 4/5 = 80.0%, the total 8/13 = 61.5%; the
    // interrupted phone is left out of the yield and its reason out of the reasons.
    const std::vector<std::string> expected = {
        "Phones of 2026-12-11 (today)",
        "COM     Completed  Failed   Yield",
        "COM1            4       1   80.0%",
        "COM2            4       0  100.0%",
        "COM3            0       4    0.0%  << stands out",
        "Total           8       5   61.5%  (1 interrupted)",
        "Fails far more often than the other sockets: COM3",
        "Failure reasons:",
        "      4  Invalid command!!",
        "      1  No response",
        "2 damaged history lines skipped",
    };
    EXPECT_EQ(lines, expected) << out_;

    // Three days add the COM4 failure: 6 failed and a fourth socket, listed by COM number.
    ASSERT_EQ(Run({"--days", "3", "--json"}, kNow), 0) << err_;
    const json summary = json::parse(out_);
    EXPECT_EQ(summary["firstDay"], "2026-12-09");
    EXPECT_EQ(summary["lastDay"], "2026-12-11");
    EXPECT_EQ(summary["historyFound"], true);
    EXPECT_EQ(summary["completed"], 8);
    EXPECT_EQ(summary["failed"], 6);
    EXPECT_EQ(summary["interrupted"], 1);
    EXPECT_EQ(summary["damagedLines"], 2);
    EXPECT_EQ(summary["standingOut"], json::array({3}));
    ASSERT_EQ(summary["sockets"].size(), 4u);
    EXPECT_EQ(summary["sockets"][3]["com"], 4);
    EXPECT_EQ(summary["sockets"][0]["yield"], 80.0);
    EXPECT_EQ(summary["reasons"][0], (json{{"reason", "Invalid command!!"}, {"count", 4}}));
    EXPECT_EQ(summary["reasons"][2], (json{{"reason", "two days ago"}, {"count", 1}}));
}

// A missing history file is an empty summary with exit 0; a folder in its place, or an empty
// TARNFLOW_HISTORY, exits with 2.
TEST_F(SummaryRun, MissingHistoryIsEmptyAndUnreadableOrTurnedOffIsRefused) {
    tzset();
    {
        const testing::ScopedEnv history("TARNFLOW_HISTORY", history_.c_str());
        EXPECT_EQ(Run({}, kNow), 0);
        // Only a missing file gets this text; no history lines is not an error.
        EXPECT_EQ(out_, "No history yet (" + history_ + ")\n");
        EXPECT_EQ(Run({"--json"}, kNow), 0);
        EXPECT_EQ(json::parse(out_)["historyFound"], false);
        EXPECT_EQ(json::parse(out_)["completed"], 0);
    }
    {
        // The temp folder exists but cannot be read as the history file.
        const testing::ScopedEnv history("TARNFLOW_HISTORY", folder_.c_str());
        EXPECT_EQ(Run({}, kNow), 2);
        EXPECT_EQ(out_, "");
        EXPECT_NE(err_.find("cannot read the history: " + folder_), std::string::npos) << err_;
    }
    const testing::ScopedEnv off("TARNFLOW_HISTORY", "");
    EXPECT_EQ(Run({}, kNow), 2);
    EXPECT_NE(err_.find("the history is turned off"), std::string::npos) << err_;
}

// The program itself: --summary goes to the summary, bad usage exits with 2.
int RunProgram(const std::vector<std::string>& words, const std::string& outPath) {
    std::vector<std::string> args = words;
    args.insert(args.begin(), TARNFLOW_CLI);
    // The child's standard output goes to this file, truncated on each run.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = testing::Spawn(args, -1, out);
    close(out);
    int status = -1;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
    // Gives -1 when the spawn failed (status stays -1) or the program did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SummaryRun, TheProgramPrintsTheSummaryOfItsHistory) {
    const testing::ScopedEnv history("TARNFLOW_HISTORY", history_.c_str());
    // Lines of this very moment: within the last two days whatever the clock says.
    char now[32];
    // Stamps lines with the current UTC time, so --days 2 covers them whatever the local date is.
    const std::time_t moment = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&moment, &utc);
    std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", &utc);
    Append(Line(now, 5, "completed"));
    Append(Line(now, 6, "failed", "Invalid command!!"));
    Append("damaged");
    const std::string out = folder_ + "/out";
    ASSERT_EQ(RunProgram({"--summary", "--days", "2", "--json", "-"}, out), 0);
    const json summary = json::parse(testing::ReadFileText(out));
    EXPECT_EQ(summary["completed"], 1);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["damagedLines"], 1);
    // Bad usage exits with 2 and prints nothing on standard output.
    EXPECT_EQ(RunProgram({"--summary", "--code", "a.bin"}, out), 2);
    EXPECT_EQ(testing::ReadFileText(out), "");
}

}  // namespace
}  // namespace tarnflow::cli
