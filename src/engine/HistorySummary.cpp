// SPDX-License-Identifier: Apache-2.0
#include "engine/HistorySummary.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

namespace tarnflow {

namespace {

using nlohmann::json;

// Lets AddDays do day arithmetic in whole days, so that moving across a month or year end comes
// out as the right calendar day.
std::chrono::sys_days DaysOf(CalendarDay day) {
    return std::chrono::year_month_day{std::chrono::year{day.year},
                                       std::chrono::month{static_cast<unsigned>(day.month)},
                                       std::chrono::day{static_cast<unsigned>(day.day)}};
}

// Accepts a field only when from_chars consumed exactly `digits` characters and the value lies in
// [low, high]. A leading '-' would be read, but every range used here starts at 0 or above, so
// negatives are refused. The caller guarantees the field lies inside `text`.
bool ReadNumber(std::string_view text, size_t at, size_t digits, int low, int high, int& value) {
    const char* begin = text.data() + at;
    const auto [end, error] = std::from_chars(begin, begin + digits, value);
    return error == std::errc() && end == begin + digits && value >= low && value <= high;
}

// Turns a report's UTC time into the local calendar day. A run near midnight UTC can therefore
// count on a different day than its UTC date.
std::optional<CalendarDay> DayOfTime(const json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const auto moment = ParseReportTime(value.get_ref<const std::string&>());
    if (!moment) {
        return std::nullopt;
    }
    return LocalDayOf(*moment);
}

// Only the three exact outcome names are known. Any other text or JSON type gives nullopt, which
// rejects the entry and with it the whole line.
std::optional<PhoneOutcome> OutcomeOf(const json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const auto& text = value.get_ref<const std::string&>();
    if (text == "completed") {
        return PhoneOutcome::Completed;
    }
    if (text == "failed") {
        return PhoneOutcome::Failed;
    }
    if (text == "interrupted") {
        return PhoneOutcome::Interrupted;
    }
    return std::nullopt;
}

// Every phone needs an integer COM from 1 to 255 and a known outcome. A reason is optional but
// must be a string when present. The phone's day is the report's day unless the entry has its own
// endTime, as station phones do, which then decides the day.
std::optional<HistoryPhone> ReadEntry(const json& entry, CalendarDay reportDay) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    HistoryPhone phone;
    const auto com = entry.find("com");
    if (com == entry.end() || !com->is_number_integer() || *com < 1 || *com > 255) {
        return std::nullopt;
    }
    phone.com = com->get<int>();
    const auto outcome = entry.find("outcome");
    const auto read = outcome == entry.end() ? std::nullopt : OutcomeOf(*outcome);
    if (!read) {
        return std::nullopt;
    }
    phone.outcome = *read;
    const auto reason = entry.find("reason");
    if (reason != entry.end()) {
        if (!reason->is_string()) {
            return std::nullopt;
        }
        phone.reason = reason->get<std::string>();
    }
    phone.day = reportDay;
    const auto end = entry.find("endTime");
    if (end != entry.end()) {
        const auto day = DayOfTime(*end);
        if (!day) {
            return std::nullopt;
        }
        phone.day = *day;
    }
    return phone;
}

// Interrupted phones are left out of the yield. -1 means no phone was judged: 18 completed and 2
// failed give 90.0, while 0 and 0 give -1.
double YieldOf(int completed, int failed) {
    const int judged = completed + failed;
    return judged == 0 ? -1.0 : 100.0 * completed / judged;
}

// -1 becomes JSON null. Other yields are rounded to one decimal: 2 of 3 is 66.666…, times 10 is
// 666.67, which rounds to 667, giving 66.7.
json YieldJson(double yield) {
    return yield < 0 ? json(nullptr) : json(std::round(yield * 10) / 10);
}

}  // namespace

// Uses the process's local time zone, so the same history can summarize differently on hosts set
// to different zones.
CalendarDay LocalDayOf(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

CalendarDay AddDays(CalendarDay day, int days) {
    const std::chrono::year_month_day later{DaysOf(day) + std::chrono::days{days}};
    return {static_cast<int>(later.year()), static_cast<int>(static_cast<unsigned>(later.month())),
            static_cast<int>(static_cast<unsigned>(later.day()))};
}

std::string DayText(CalendarDay day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
    return text;
}

// Reads exactly the form IsoUtcTime writes, with seconds up to 60 for a leap second. date.ok()
// refuses day numbers the month lacks. The seconds are computed by hand as UTC, with no time zone
// involved: the first day after the epoch at 00:00:01 gives 86401.
std::optional<std::time_t> ParseReportTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ReadNumber(text, 0, 4, 1970, 9999, year) || !ReadNumber(text, 5, 2, 1, 12, month) ||
        !ReadNumber(text, 8, 2, 1, 31, day) || !ReadNumber(text, 11, 2, 0, 23, hour) ||
        !ReadNumber(text, 14, 2, 0, 59, minute) || !ReadNumber(text, 17, 2, 0, 60, second)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    const auto days = std::chrono::sys_days{date}.time_since_epoch().count();
    return static_cast<std::time_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
}

// A count below 1 is taken as 1. A count of 7 runs from six days before today through today.
DayRange LastDays(CalendarDay today, int count) {
    return {AddDays(today, 1 - std::max(count, 1)), today};
}

std::optional<HistoryLine> ParseHistoryLine(std::string_view line) {
    // Parsing with exceptions off turns bad JSON into a discarded value instead of a throw.
    const json report = json::parse(line.begin(), line.end(), nullptr, false);
    if (report.is_discarded() || !report.is_object()) {
        return std::nullopt;
    }
    const auto end = report.find("endTime");
    const auto day = end == report.end() ? std::nullopt : DayOfTime(*end);
    const auto entries = report.find("entries");
    if (!day || entries == report.end() || !entries->is_array()) {
        return std::nullopt;
    }
    HistoryLine read{*day, {}};
    // One bad entry rejects the whole line, so a line counts either whole or as one damaged line.
    for (const json& entry : *entries) {
        auto phone = ReadEntry(entry, *day);
        if (!phone) {
            return std::nullopt;
        }
        read.phones.push_back(std::move(*phone));
    }
    return read;
}

double SocketFigures::Yield() const {
    return YieldOf(completed, failed);
}

double HistorySummary::Yield() const {
    return YieldOf(completed, failed);
}

std::vector<int> HistorySummary::StandingOut() const {
    std::vector<int> coms;
    for (const SocketFigures& socket : sockets) {
        if (socket.standsOut) {
            coms.push_back(socket.com);
        }
    }
    return coms;
}

// Only phones inside `range` count. Reasons are tallied for failed phones only, and an empty
// reason is counted under kNoReasonText.
HistorySummary Summarize(const std::vector<HistoryPhone>& phones, DayRange range,
                         int damagedLines) {
    HistorySummary summary;
    summary.range = range;
    summary.damagedLines = damagedLines;
    std::map<int, SocketFigures> sockets;
    std::map<std::string, int> reasons;
    for (const HistoryPhone& phone : phones) {
        if (!range.Contains(phone.day)) {
            continue;
        }
        SocketFigures& socket = sockets[phone.com];
        socket.com = phone.com;
        switch (phone.outcome) {
            case PhoneOutcome::Completed:
                ++socket.completed;
                ++summary.completed;
                break;
            case PhoneOutcome::Failed:
                ++socket.failed;
                ++summary.failed;
                ++reasons[phone.reason.empty() ? kNoReasonText : phone.reason];
                break;
            case PhoneOutcome::Interrupted:
                ++socket.interrupted;
                ++summary.interrupted;
                break;
        }
    }
    // A socket stands out when it has at least the minimum failures, and other sockets have judged
    // phones. Its own failure share must also reach the percent limit and be at least
    // kStandOutFactor times the others' share. For example, 4 failed of 10 against others' 2
    // failed of 40 compares 4·40 = 160 with factor·2·10, so it stands out for any factor up to 8.
    const int judged = summary.completed + summary.failed;
    for (auto& [com, socket] : sockets) {
        const int mine = socket.completed + socket.failed;
        const int others = judged - mine;
        // Shares compared as cross products, so that a share exactly at a limit counts.
        const int othersFailed = summary.failed - socket.failed;
        socket.standsOut = socket.failed >= kStandOutMinFailures && others > 0 &&
                           socket.failed * 100 >= kStandOutMinPercent * mine &&
                           socket.failed * others >= kStandOutFactor * othersFailed * mine;
        // The map yields sockets in ascending COM order, which StandingOut keeps as well.
        summary.sockets.push_back(socket);
    }
    for (const auto& [reason, count] : reasons) {
        summary.reasons.push_back({reason, count});
    }
    // The map gave them in text order; a stable sort keeps it among equal counts.
    std::stable_sort(summary.reasons.begin(), summary.reasons.end(),
                     [](const ReasonCount& a, const ReasonCount& b) { return a.count > b.count; });
    return summary;
}

std::string SummaryJson(const HistorySummary& summary, bool historyFound) {
    json sockets = json::array();
    for (const SocketFigures& socket : summary.sockets) {
        sockets.push_back({{"com", socket.com},
                           {"completed", socket.completed},
                           {"failed", socket.failed},
                           {"interrupted", socket.interrupted},
                           {"yield", YieldJson(socket.Yield())},
                           {"standsOut", socket.standsOut}});
    }
    json reasons = json::array();
    for (const ReasonCount& reason : summary.reasons) {
        reasons.push_back({{"reason", reason.reason}, {"count", reason.count}});
    }
    const json out = {{"firstDay", DayText(summary.range.first)},
                      {"lastDay", DayText(summary.range.last)},
                      {"historyFound", historyFound},
                      {"completed", summary.completed},
                      {"failed", summary.failed},
                      {"interrupted", summary.interrupted},
                      {"yield", YieldJson(summary.Yield())},
                      {"damagedLines", summary.damagedLines},
                      {"sockets", sockets},
                      {"standingOut", summary.StandingOut()},
                      {"reasons", reasons}};
    // The replace handler turns invalid UTF-8 in reasons into U+FFFD instead of throwing.
    return out.dump(2, ' ', false, json::error_handler_t::replace);
}

HistoryTail::HistoryTail(std::string path, size_t chunkBytes)
    : file_(std::move(path), chunkBytes) {}

// Treats '\r' as blank so that lines ending in CRLF are handled alike.
bool HistoryTail::IsBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A line that could not be read counts once as damaged. Only phones inside range_ are kept, so
// Load and Refresh gather the same set.
void HistoryTail::Keep(std::optional<HistoryLine> read) {
    if (!read) {
        ++damaged_;
        return;
    }
    for (HistoryPhone& phone : read->phones) {
        if (range_.Contains(phone.day)) {
            phones_.push_back(std::move(phone));
        }
    }
}

// Reads from the newest line backwards. It stops at the first readable line whose newest phone day
// falls more than kOutOfOrderDays before the range, which allows for lines written slightly out of
// day order. Damaged lines have no day, so they never stop the read.
LineFileStatus HistoryTail::Load(DayRange range) {
    range_ = range;
    phones_.clear();
    damaged_ = 0;
    const CalendarDay oldest = AddDays(range.first, -kOutOfOrderDays);
    const LineFileStatus status = file_.ReadBackward([&](std::string_view line) {
        if (IsBlank(line)) {
            return true;  // a blank line records nothing and is not damage
        }
        auto read = ParseHistoryLine(line);
        if (read) {
            CalendarDay newest = read->day;
            for (const HistoryPhone& phone : read->phones) {
                newest = std::max(newest, phone.day);
            }
            if (newest < oldest) {
                return false;
            }
        }
        Keep(std::move(read));
        return true;
    });
    return Summarized(status);
}

// Reads only the lines appended since the last read, using the range the last Load set. When the
// file was replaced, it loads again from scratch.
LineFileStatus HistoryTail::Refresh() {
    const LineFileStatus status = file_.ReadAppended([&](std::string_view line) {
        if (!IsBlank(line)) {
            Keep(ParseHistoryLine(line));
        }
    });
    if (status == LineFileStatus::Replaced) {
        return Load(range_);
    }
    return Summarized(status);
}

// A history that is missing or cannot be read has no phones.
LineFileStatus HistoryTail::Summarized(LineFileStatus status) {
    // found_ is false only for a missing file. Any status other than Read drops the phones and
    // damage count, and the summary is rebuilt on every call.
    found_ = status != LineFileStatus::Missing;
    if (status != LineFileStatus::Read) {
        phones_.clear();
        damaged_ = 0;
    }
    summary_ = Summarize(phones_, range_, damaged_);
    return status;
}

}  // namespace tarnflow
