// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LineFile.h"

namespace tarnflow {

// A calendar date of the rig's own time zone.
struct CalendarDay {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    auto operator<=>(const CalendarDay&) const = default;
};

// The local date of a moment (localtime_r, so the TZ environment variable decides).
CalendarDay LocalDayOf(std::time_t moment);
// The date `days` later (earlier when negative).
CalendarDay AddDays(CalendarDay day, int days);
// "2026-12-11".
std::string DayText(CalendarDay day);
// "2026-12-11T10:38:31Z" (the reports' times, UTC) as a moment; nothing when malformed.
std::optional<std::time_t> ParseReportTime(std::string_view text);

// The days a summary covers, both ends included.
struct DayRange {
    CalendarDay first;
    CalendarDay last;
    bool Contains(CalendarDay day) const { return first <= day && day <= last; }
    bool operator==(const DayRange&) const = default;
};

// The `count` days that end with `today` (1: today alone).
DayRange LastDays(CalendarDay today, int count);

enum class PhoneOutcome { Completed, Failed, Interrupted };

// One phone a history line records.
struct HistoryPhone {
    CalendarDay day;  // the local date its entry ended (the report's end when it has none)
    int com = 0;
    PhoneOutcome outcome = PhoneOutcome::Completed;
    std::string reason;
};

// What one history line records: its own date (the report's end) and its phones.
struct HistoryLine {
    CalendarDay day;
    std::vector<HistoryPhone> phones;
};

// Reads one line of the history file. Nothing when the line is damaged: not a JSON object, or
// without a readable `endTime`, an `entries` array, or an entry's `com` (1 to 255) and
// `outcome`; an entry's `reason` may be missing (read as empty). Never throws.
std::optional<HistoryLine> ParseHistoryLine(std::string_view line);

// A failed phone whose reason is empty is counted under this text.
inline constexpr const char* kNoReasonText = "(no reason recorded)";

struct SocketFigures {
    int com = 0;
    int completed = 0;
    int failed = 0;
    int interrupted = 0;
    bool standsOut = false;  // fails far more often than the other sockets (see Summarize)
    // Completed phones in percent of those completed or failed; -1 when there were none.
    double Yield() const;
};

struct ReasonCount {
    std::string reason;
    int count = 0;
    bool operator==(const ReasonCount&) const = default;
};

struct HistorySummary {
    DayRange range;
    int completed = 0;
    int failed = 0;
    int interrupted = 0;
    int damagedLines = 0;                  // lines skipped as damaged among those read
    std::vector<SocketFigures> sockets;    // every COM number with a phone, ascending
    std::vector<ReasonCount> reasons;      // failed phones' reasons, most frequent first
    double Yield() const;                  // as SocketFigures::Yield, over all sockets
    std::vector<int> StandingOut() const;  // the COM numbers of sockets that stand out
};

// A socket stands out when it failed at least kStandOutMinFailures phones, at least
// kStandOutMinPercent of the phones it completed or failed, and at least kStandOutFactor times
// the share of all the other sockets together, which must have completed or failed a phone.
// So one socket alone, sockets that are all as bad, and a socket with one or two bad phones
// never stand out: the flag points at a worn cable or a bad hub port, not at bad luck.
inline constexpr int kStandOutMinFailures = 3;
inline constexpr int kStandOutMinPercent = 10;
inline constexpr int kStandOutFactor = 2;

// The figures of the phones whose day lies in `range`. Reasons with equal counts are ordered
// by their text.
HistorySummary Summarize(const std::vector<HistoryPhone>& phones, DayRange range, int damagedLines);

// The summary as one JSON object (the fields docs/report.md lists under "Summary").
// `historyFound` is false when there was no history file.
std::string SummaryJson(const HistorySummary& summary, bool historyFound);

// The history file's summary of a range of days, kept up to date by reading only what was
// appended. Lines are appended in time order, so the first read goes backwards from the end
// and stops at the first line more than kOutOfOrderDays before the range.
class HistoryTail {
  public:
    explicit HistoryTail(std::string path, size_t chunkBytes = 64 * 1024);

    static constexpr int kOutOfOrderDays = 1;

    // Reads the range from the file's end anew. Missing is an empty history; Failed leaves an
    // empty summary and Error() says why.
    LineFileStatus Load(DayRange range);
    // Adds the lines appended since the last read; reads the range anew when the file was
    // replaced, shrank, appeared or went away.
    LineFileStatus Refresh();

    const HistorySummary& Summary() const { return summary_; }
    bool Found() const { return found_; }  // there was a file at the last read
    uint64_t BytesRead() const { return file_.BytesRead(); }
    const std::string& Error() const { return file_.Error(); }

  private:
    static bool IsBlank(std::string_view line);
    void Keep(std::optional<HistoryLine> read);  // counts a damaged line, keeps what is in range
    LineFileStatus Summarized(LineFileStatus status);

    LineFile file_;
    DayRange range_;
    std::vector<HistoryPhone> phones_;  // those in the range
    int damaged_ = 0;
    bool found_ = false;
    HistorySummary summary_;
};

}  // namespace tarnflow
