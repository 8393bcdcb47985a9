// SPDX-License-Identifier: Apache-2.0
#include "engine/HistorySummary.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace tarnflow {
namespace {

namespace fs = std::filesystem;

// Days are the rig's local days: these tests run in a zone nine hours east of UTC.
class LocalZone {
  public:
    // Setting TZ alone does not change the C library's local-time conversions until tzset reads it
    // again, hence the call right after.
    explicit LocalZone(const char* zone) : env_("TZ", zone) { tzset(); }
    ~LocalZone() { tzset(); }

  private:
    testing::ScopedEnv env_;
};

// One entry of a history line; endTime is set only for a station line, where each phone carries
// its own end.
struct Entry {
    int com;
    const char* outcome;
    const char* reason = "";
    const char* endTime = nullptr;  // a station line's own end
};

// Builds a history line in the writer's shape: schema version 1, lock-step mode, the report's end
// time, then each entry with its port, outcome and reason, plus its own end time only when given.
// Nothing is escaped, so test texts must hold no quote or backslash.
std::string Line(const char* endTime, const std::vector<Entry>& entries) {
    std::string line = R"({"schemaVersion":1,"mode":"lock-step","endTime":")" +
                       std::string(endTime) + R"(","entries":[)";
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // A comma goes before every entry but the first.
        line += (i ? "," : "") + std::string(R"({"com":)") + std::to_string(e.com) +
                R"(,"outcome":")" + e.outcome + R"(","reason":")" + e.reason + "\"";
        if (e.endTime) {
            line += R"(,"endTime":")" + std::string(e.endTime) + "\"";
        }
        line += "}";
    }
    return line + "]}";
}

// The rig's today in these tests. With the zone nine hours east, it runs from 15:00Z on the 10th
// to just before 15:00Z on the 11th.
constexpr CalendarDay kDay{2026, 12, 11};

TEST(HistoryDays, ReportTimesBecomeLocalDays) {
    const LocalZone zone("UTC-9");  // POSIX sign: nine hours east
    // 14:59:59Z is 23:59:59 local, still the 11th, while one second later is local midnight of the
    // 12th.
    EXPECT_EQ(LocalDayOf(*ParseReportTime("2026-12-11T14:59:59Z")), kDay);
    EXPECT_EQ(LocalDayOf(*ParseReportTime("2026-12-11T15:00:00Z")), (CalendarDay{2026, 12, 12}));
    EXPECT_EQ(LocalDayOf(*ParseReportTime("2026-12-10T15:00:00Z")), kDay);
    // Only a full date, a 'T', a valid time and a trailing 'Z' pass. A space for the T, no zone,
    // month 13, the 30th of February, hour 24, a signed year and an offset are all refused.
    for (const char* bad : {"", "2026-12-11 10:38:31Z", "2026-12-11T10:38:31",
                            "2026-13-11T10:38:31Z", "2026-02-30T10:38:31Z", "2026-12-11T24:00:00Z",
                            "+026-12-11T10:38:31Z", "2026-12-11T10:38:31+01:00"}) {
        EXPECT_FALSE(ParseReportTime(bad)) << bad;
    }
    // Day arithmetic crosses a year end and knows that 2028 is a leap year.
    EXPECT_EQ(AddDays({2026, 1, 1}, -1), (CalendarDay{2025, 12, 31}));
    EXPECT_EQ(AddDays({2028, 2, 28}, 1), (CalendarDay{2028, 2, 29}));
    // The last seven days include today, so they start six days back, on the 5th.
    EXPECT_EQ(LastDays(kDay, 7), (DayRange{{2026, 12, 5}, kDay}));
    EXPECT_EQ(LastDays(kDay, 1), (DayRange{kDay, kDay}));
    EXPECT_EQ(DayText({2026, 3, 4}), "2026-03-04");
}

TEST(HistoryLines, PhonesTakeTheirEntrysDayElseTheReports) {
    const LocalZone zone("UTC-9");
    // 10:00Z is 19:00 local, so both phones take the 11th from the report's end time.
    const auto lockStep = ParseHistoryLine(
        Line("2026-12-11T10:00:00Z", {{3, "completed"}, {4, "failed", "Invalid command!!"}}));
    ASSERT_TRUE(lockStep);
    EXPECT_EQ(lockStep->day, kDay);
    ASSERT_EQ(lockStep->phones.size(), 2u);
    EXPECT_EQ(lockStep->phones[1].com, 4);
    EXPECT_EQ(lockStep->phones[1].outcome, PhoneOutcome::Failed);
    EXPECT_EQ(lockStep->phones[1].reason, "Invalid command!!");
    // A station line: the phone ended after local midnight, its report says so too.
    const auto station = ParseHistoryLine(
        Line("2026-12-11T15:00:01Z",
             {{2, "interrupted", "Interrupted by SIGINT.", "2026-12-11T15:00:01Z"}}));
    ASSERT_TRUE(station);
    // 15:00:01Z is 00:00:01 local, so the entry's own end puts the phone on the 12th.
    EXPECT_EQ(station->phones[0].day, (CalendarDay{2026, 12, 12}));
    EXPECT_EQ(station->phones[0].outcome, PhoneOutcome::Interrupted);
    // A refused download with no entry is a line, not damage.
    EXPECT_TRUE(ParseHistoryLine(Line("2026-12-11T10:00:00Z", {})));
}

// Each line must give no result and throw nothing. The cases: a missing end time or one that is
// not a 'Z' time string, entries that are not an array of objects, a port that is missing, a
// string, 0, 256 or fractional, an unknown outcome, a reason or entry end that is not a string, a
// line cut short, or bytes that are not valid UTF-8.
TEST(HistoryLines, DamagedLinesAreRefusedWithoutThrowing) {
    const char* damaged[] = {
        "",
        "not json",
        R"({"endTime":"2026-12-11T10:00:00Z","entries":[{"com":1,"outcome":"completed"})",  // cut
        "[1,2]",
        R"("text")",
        R"({"entries":[]})",
        R"({"endTime":12,"entries":[]})",
        R"({"endTime":"yesterday","entries":[]})",
        R"({"endTime":"2026-12-11T10:00:00Z"})",
        R"({"endTime":"2026-12-11T10:00:00Z","entries":{}})",
        R"({"endTime":"2026-12-11T10:00:00Z","entries":[7]})",
        R"({"endTime":"2026-12-11T10:00:00Z","entries":[{"outcome":"completed"}]})",
        R"({"endTime":"2026-12-11T10:00:00Z","entries":[{"com":"1","outcome":"completed"}]})",
        R"({"endTime":"2026-12-11T10:00:00Z","entries":[{"com":0,"outcome":"completed"}]})",
        R"({"endTime":"2026-12-11T10:00:00Z","entries":[{"com":256,"outcome":"completed"}]})",
        R"({"endTime":"2026-12-11T10:00:00Z","entries":[{"com":1.5,"outcome":"completed"}]})",
        R"({"endTime":"2026-12-11T10:00:00Z","entries":[{"com":1,"outcome":"done"}]})",
        R"({"endTime":"2026-12-11T10:00:00Z","entries":[{"com":1,"outcome":"failed","reason":3}]})",
        R"({"endTime":"2026-12-11T10:00:00Z","entries":[{"com":1,"outcome":"failed","endTime":1}]})",
        "{\"endTime\":\"2026-12-11T10:00:00Z\",\"entries\":[],\"host\":\"\xff\xfe\"}",
    };
    for (const char* line : damaged) {
        EXPECT_FALSE(ParseHistoryLine(line)) << line;
    }
    // This line has no schemaVersion, mode or reason and is still accepted, with its reason read
    // as empty.
    const auto noReason = ParseHistoryLine(
        R"({"endTime":"2026-12-11T10:00:00Z","entries":[{"com":9,"outcome":"failed"}]})");
    ASSERT_TRUE(noReason);
    EXPECT_EQ(noReason->phones[0].reason, "");
}

// Phones default to today and an empty reason.
HistoryPhone Phone(int com, PhoneOutcome outcome, const char* reason = "", CalendarDay day = kDay) {
    return {day, com, outcome, reason};
}

// `counts` per socket: {com, completed, failed}.
std::vector<HistoryPhone> Phones(const std::vector<std::array<int, 3>>& counts) {
    // Expands each socket's counts into that many completed phones, then that many failed ones
    // with reason "x".
    std::vector<HistoryPhone> phones;
    for (const auto& [com, completed, failed] : counts) {
        for (int i = 0; i < completed; ++i) {
            phones.push_back(Phone(com, PhoneOutcome::Completed));
        }
        for (int i = 0; i < failed; ++i) {
            phones.push_back(Phone(com, PhoneOutcome::Failed, "x"));
        }
    }
    return phones;
}

// Eight of these phones fall on today; yesterday's failure stays out of the one-day range.
TEST(HistorySummaryFigures, CountsPerSocketAndReasonsMostFrequentFirst) {
    const CalendarDay yesterday = AddDays(kDay, -1);
    const std::vector<HistoryPhone> phones = {
        Phone(7, PhoneOutcome::Completed),
        Phone(2, PhoneOutcome::Failed, "b timeout"),
        Phone(7, PhoneOutcome::Failed, "a nak"),
        Phone(2, PhoneOutcome::Failed, "b timeout"),
        Phone(2, PhoneOutcome::Completed),
        Phone(7, PhoneOutcome::Failed, "c unplugged"),
        Phone(2, PhoneOutcome::Interrupted, "Interrupted by SIGINT."),
        Phone(5, PhoneOutcome::Failed, ""),
        Phone(2, PhoneOutcome::Failed, "old day", yesterday),
    };
    // The last argument is passed through as damagedLines.
    const HistorySummary today = Summarize(phones, {kDay, kDay}, 4);
    EXPECT_EQ(today.completed, 2);
    EXPECT_EQ(today.failed, 5);
    EXPECT_EQ(today.interrupted, 1);
    EXPECT_EQ(today.damagedLines, 4);
    // Yield is completed over completed plus failed, in percent: 2 of 7 gives 28.57, and the
    // interrupted phone counts in neither.
    EXPECT_DOUBLE_EQ(today.Yield(), 200.0 / 7);
    // Sockets come out in port order, 2, 5 and 7, whatever order the phones came in.
    ASSERT_EQ(today.sockets.size(), 3u);
    EXPECT_EQ(today.sockets[0].com, 2);
    EXPECT_EQ(today.sockets[0].completed, 1);
    EXPECT_EQ(today.sockets[0].failed, 2);
    EXPECT_EQ(today.sockets[0].interrupted, 1);
    EXPECT_EQ(today.sockets[1].com, 5);
    EXPECT_EQ(today.sockets[1].Yield(), 0.0);
    EXPECT_EQ(today.sockets[2].com, 7);
    // Port 7 had 1 completion and 2 failures, giving 33.3.
    EXPECT_DOUBLE_EQ(today.sockets[2].Yield(), 100.0 / 3);
    // Only failed phones give reasons: the interrupted reason is absent, and the empty reason is
    // counted under kNoReasonText. Its count of 2 puts "b timeout" first.
    EXPECT_EQ(today.reasons,
              (std::vector<ReasonCount>{
                  {"b timeout", 2}, {kNoReasonText, 1}, {"a nak", 1}, {"c unplugged", 1}}));
    const HistorySummary twoDays = Summarize(phones, LastDays(kDay, 2), 0);
    // Two days take in yesterday's "old day" failure, six in all, and "b timeout" still leads.
    EXPECT_EQ(twoDays.failed, 6);
    EXPECT_EQ(twoDays.reasons.front(), (ReasonCount{"b timeout", 2}));
    // A socket with only interrupted phones has no yield.
    EXPECT_EQ(Summarize({Phone(1, PhoneOutcome::Interrupted)}, {kDay, kDay}, 0).sockets[0].Yield(),
              -1.0);
    EXPECT_EQ(Summarize({}, {kDay, kDay}, 0).Yield(), -1.0);
}

// The rows fix the thresholds. 3 failures of 30 (10%) stand out against a clean socket while 3 of
// 100 do not, and two failures alone, even out of two phones, are not enough. A 30% rate against
// the others' 3 of 20 (15%), exactly twice, stands out, while 30% against 20% does not. With no
// other socket to compare with, or all sockets equal, none stands out.
TEST(HistorySummaryFigures, ASocketStandsOutOnlyWhenItFailsFarMoreThanTheOthers) {
    const struct {
        const char* what;
        std::vector<std::array<int, 3>> counts;
        std::vector<int> standingOut;
    } rows[] = {
        {"one bad socket among good ones", {{1, 20, 0}, {2, 15, 5}, {3, 19, 1}}, {2}},
        {"two bad sockets", {{1, 5, 5}, {2, 5, 5}, {3, 10, 0}, {4, 10, 0}}, {1, 2}},
        {"others clean, three failures", {{1, 7, 3}, {2, 10, 0}}, {1}},
        {"one socket only", {{4, 0, 30}}, {}},
        {"all sockets equally bad", {{1, 5, 5}, {2, 5, 5}, {3, 5, 5}}, {}},
        {"two failures are bad luck", {{1, 0, 2}, {2, 10, 0}}, {}},
        {"few phones", {{1, 0, 1}, {2, 1, 0}}, {}},
        {"under twice the others", {{1, 7, 3}, {2, 16, 4}}, {}},
        {"exactly twice the others", {{1, 7, 3}, {2, 17, 3}}, {1}},
        {"under the floor", {{1, 97, 3}, {2, 100, 0}}, {}},
        {"at the floor", {{1, 27, 3}, {2, 100, 0}}, {1}},
        {"no other socket judged a phone", {{1, 0, 5}}, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Summarize(Phones(row.counts), {kDay, kDay}, 0).StandingOut(), row.standingOut)
            << row.what;
    }
}

TEST(HistorySummaryFigures, JsonHoldsTheFigures) {
    // One socket with 1 completion and 2 failures over the seven days ending the 11th: the yield
    // of 1/3 is written rounded to 33.3, and reason "x" with count 2.
    const HistorySummary summary = Summarize(Phones({{3, 1, 2}}), LastDays(kDay, 7), 1);
    const std::string text = SummaryJson(summary, true);
    for (const char* part :
         {R"("firstDay": "2026-12-05")", R"("lastDay": "2026-12-11")", R"("historyFound": true)",
          R"("yield": 33.3)", R"("damagedLines": 1)", R"("com": 3)", R"("standsOut": false)",
          R"("reason": "x")", R"("count": 2)"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // An empty summary's yield of -1 is written as null, not as a number.
    EXPECT_NE(SummaryJson(Summarize({}, {kDay, kDay}, 0), false).find(R"("yield": null)"),
              std::string::npos);
}

// Members initialise in declaration order, so the zone is set before anything reads times, and
// temp_ exists before folder_ and path_ are taken from it.
class HistoryTailTest : public ::testing::Test {
  protected:
    // Each call opens in append mode and closes again, like a writer adding lines at the end.
    void Append(const std::string& text) {
        std::ofstream(path_, std::ios::binary | std::ios::app) << text;
    }

    LocalZone zone_{"UTC-9"};
    testing::TempFolder temp_{"historytail"};
    std::string folder_ = temp_.Path();
    std::string path_ = temp_ / "history.jsonl";
};

TEST_F(HistoryTailTest, ReadsTheRangeFromTheEndAndStopsBeforeOlderDays) {
    // Weeks of old lines, a few megabytes, then today's.
    std::string old;
    const std::string padding(3000, 'p');
    // 1200 lines of over 3000 bytes each, all on 20 November, well before any range used here.
    for (int i = 0; i < 1200; ++i) {
        old += Line("2026-11-20T03:00:00Z", {{1, "completed"}})
                   .insert(1, R"("pad":")" + padding + R"(",)") +
               "\n";
    }
    Append(old);
    Append(Line("2026-12-10T02:00:00Z", {{1, "failed", "late"}}) + "\n");  // yesterday
    // 20:00Z on the 10th is 05:00 local on the 11th, so this line counts for today: one completion
    // and a failure for "nak".
    Append(Line("2026-12-10T20:00:00Z", {{1, "completed"}, {2, "failed", "nak"}}) + "\n");
    // The garbage line is one damaged line; the empty line after it is not counted.
    Append("garbage\n\n");
    // Yesterday's line written after one of today's (out of order by less than a day) does not
    // end the read: today's line before it still counts.
    Append(Line("2026-12-09T16:00:00Z", {{1, "failed", "yesterday"}}) + "\n");
    // 10:00 local on the 11th, giving the second "nak".
    Append(Line("2026-12-11T01:00:00Z", {{2, "failed", "nak"}}) + "\n");

    // Reading back from the end with 4096 as the second argument, fewer than three times that many
    // bytes are read before the old lines end the load.
    HistoryTail tail(path_, 4096);
    EXPECT_EQ(tail.Load({kDay, kDay}), LineFileStatus::Read);
    const HistorySummary& s = tail.Summary();
    EXPECT_TRUE(tail.Found());
    EXPECT_EQ(s.completed, 1);
    EXPECT_EQ(s.failed, 2);
    EXPECT_EQ(s.damagedLines, 1);
    EXPECT_EQ(s.reasons.front(), (ReasonCount{"nak", 2}));
    // Only the tail was read: the newest old line stops the read.
    EXPECT_GT(old.size(), 3'000'000u);
    EXPECT_LT(tail.BytesRead(), 3u * 4096u);

    // An appended line, then one still being written.
    const std::string next = Line("2026-12-11T05:00:00Z", {{3, "completed"}}) + "\n";
    // A complete line followed by the start of one not yet finished. Refresh counts only the
    // finished line, does not take the partial one for damage, and reads little beyond the new
    // line.
    Append(next + "{\"endTime\"");
    const uint64_t before = tail.BytesRead();
    EXPECT_EQ(tail.Refresh(), LineFileStatus::Read);
    EXPECT_EQ(tail.Summary().completed, 2);
    EXPECT_EQ(tail.Summary().damagedLines, 1);
    EXPECT_LE(tail.BytesRead() - before, next.size() + 20);
    // Finishing the partial line, at 15:00 local on the 11th, adds a failure on port 3, and "not
    // json" adds a second damaged line.
    Append(R"(:"2026-12-11T06:00:00Z","entries":[{"com":3,"outcome":"failed"}]})"
           "\nnot json\n");
    EXPECT_EQ(tail.Refresh(), LineFileStatus::Read);
    EXPECT_EQ(tail.Summary().failed, 3);
    EXPECT_EQ(tail.Summary().damagedLines, 2);

    // The last seven days reach back into the old lines' week no more than a day.
    EXPECT_EQ(tail.Load(LastDays(kDay, 7)), LineFileStatus::Read);
    EXPECT_EQ(tail.Summary().failed, 5);
}

// A missing file is a state, not an error: Found is false and the summary empty, and a file that
// appears later is picked up by Refresh.
TEST_F(HistoryTailTest, AMissingFileIsNoHistoryAndAReplacedOneIsReadAgain) {
    HistoryTail tail(path_);
    EXPECT_EQ(tail.Load({kDay, kDay}), LineFileStatus::Missing);
    EXPECT_FALSE(tail.Found());
    EXPECT_EQ(tail.Summary().completed, 0);
    Append(Line("2026-12-11T01:00:00Z", {{1, "completed"}}) + "\n");
    EXPECT_EQ(tail.Refresh(), LineFileStatus::Read);
    EXPECT_TRUE(tail.Found());
    EXPECT_EQ(tail.Summary().completed, 1);
    // Rotated away: a new, shorter file with other lines.
    fs::remove(path_);
    Append(Line("2026-12-11T02:00:00Z", {{4, "failed", "x"}}) + "\n");
    EXPECT_EQ(tail.Refresh(), LineFileStatus::Read);
    EXPECT_EQ(tail.Summary().completed, 0);
    EXPECT_EQ(tail.Summary().failed, 1);
    fs::remove(path_);
    // Once the file is gone again, the summary is emptied rather than keeping the old figures.
    EXPECT_EQ(tail.Refresh(), LineFileStatus::Missing);
    EXPECT_FALSE(tail.Found());
    EXPECT_EQ(tail.Summary().failed, 0);

    // A folder at the path exists but cannot be read as lines, so Found is true while the load
    // fails with an error text.
    HistoryTail folder(folder_);
    EXPECT_EQ(folder.Load({kDay, kDay}), LineFileStatus::Failed);
    EXPECT_TRUE(folder.Found());
    EXPECT_FALSE(folder.Error().empty());
}

}  // namespace
}  // namespace tarnflow
