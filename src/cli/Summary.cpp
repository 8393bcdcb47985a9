// SPDX-License-Identifier: Apache-2.0
#include "cli/Summary.h"

#include <cinttypes>

#include "platform/ReportFiles.h"

namespace tarnflow::cli {

namespace {

// Output longer than 255 characters is cut off by snprintf, so only short fields such as numbers,
// column labels and COM names go through here.
std::string Format(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// A negative yield means there is no figure and shows as "-"; otherwise one decimal is kept, so
// 97.25 prints as "97.3%".
std::string YieldText(double yield) {
    return yield < 0 ? std::string("-") : Format("%.1f%%", yield);
}

// A single day is marked " (today)" only when it is `today`; a span of days shows both ends, for
// example "<first> to <last>", with no mark.
std::string RangeText(DayRange range, CalendarDay today) {
    if (range.first == range.last) {
        return DayText(range.first) + (range.last == today ? " (today)" : "");
    }
    return DayText(range.first) + " to " + DayText(range.last);
}

}  // namespace

std::string SummaryTableText(const HistorySummary& summary, CalendarDay today) {
    std::string text = "Phones of " + RangeText(summary.range, today) + "\n";
    // These header widths match the row and total formats below, so the columns line up.
    text += Format("%-7s %9s %7s %7s\n", "COM", "Completed", "Failed", "Yield");
    for (const SocketFigures& socket : summary.sockets) {
        text += Format("COM%-4d %9d %7d %7s", socket.com, socket.completed, socket.failed,
                       YieldText(socket.Yield()).c_str());
        text += socket.standsOut ? "  << stands out\n" : "\n";
    }
    text += Format("%-7s %9d %7d %7s", "Total", summary.completed, summary.failed,
                   YieldText(summary.Yield()).c_str());
    // The interrupted count is shown only when it is above zero; otherwise the totals line just
    // ends.
    text += summary.interrupted > 0 ? Format("  (%d interrupted)\n", summary.interrupted) : "\n";
    const std::vector<int> standingOut = summary.StandingOut();
    if (!standingOut.empty()) {
        text += "Fails far more often than the other sockets:";
        for (int com : standingOut) {
            text += Format(" COM%d", com);
        }
        text += "\n";
    }
    if (!summary.reasons.empty()) {
        text += "Failure reasons:\n";
        for (const ReasonCount& reason : summary.reasons) {
            // The reason is added after Format rather than passed through it, so a long reason is
            // not cut at the 256-byte buffer.
            text += Format("%7d  ", reason.count) + reason.reason + "\n";
        }
    }
    if (summary.damagedLines > 0) {
        text += Format("%d damaged history lines skipped\n", summary.damagedLines);
    }
    return text;
}

int RunSummary(const CliOptions& options, std::time_t now, std::FILE* out, std::FILE* err) {
    const std::string path = HistoryFilePath();
    if (path.empty()) {
        std::fputs("tarnflow-cli: the history is turned off (TARNFLOW_HISTORY is empty)\n", err);
        return 2;
    }
    const CalendarDay today = LocalDayOf(now);
    HistoryTail history(path);
    // Only a Failed load stops the run; any other status goes on to print what was found.
    const LineFileStatus status = history.Load(LastDays(today, options.summaryDays));
    if (status == LineFileStatus::Failed) {
        std::fprintf(err, "tarnflow-cli: cannot read the history: %s\n", history.Error().c_str());
        return 2;
    }
    // JSON is printed even when no history was found, with Found() passed along so the output can
    // say so; only the table form prints "No history yet".
    if (options.summaryJson) {
        std::fprintf(out, "%s\n", SummaryJson(history.Summary(), history.Found()).c_str());
    } else if (!history.Found()) {
        std::fprintf(out, "No history yet (%s)\n", path.c_str());
    } else {
        std::fputs(SummaryTableText(history.Summary(), today).c_str(), out);
    }
    // A failed flush, such as a write to a closed pipe, returns 2, so output that never arrived is
    // not reported as printed.
    return std::fflush(out) == 0 ? 0 : 2;
}

}  // namespace tarnflow::cli
