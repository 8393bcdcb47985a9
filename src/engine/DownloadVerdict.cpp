// SPDX-License-Identifier: Apache-2.0
#include "engine/DownloadVerdict.h"

#include "platform/FormatText.h"

namespace tarnflow {

namespace {

// Strips only line breaks from both ends, not spaces or other whitespace, so "\nInvalid
// command!!\n" becomes "Invalid command!!". Text made only of line breaks, or empty text, gives
// "".
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of('\n') - first + 1);
}

}  // namespace

// Walks the log from newest to oldest, so the last error wins even when plainer texts came after
// it. With no error it falls back to the newest text, and an empty log gives "".
std::string EndingText(const std::vector<CTextQItem>& log) {
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->type == TEXT_ERROR) {
            return Trimmed(ShownText(*it));
        }
    }
    return log.empty() ? "" : Trimmed(ShownText(log.back()));
}

std::string VerdictLine(const DownloadVerdict& verdict) {
    std::string line = FormatText("%d of %d phones completed", verdict.completed, verdict.phones);
    if (verdict.failed > 0) {
        line += FormatText("; %d failed", verdict.failed);
    }
    if (verdict.interrupted > 0) {
        line += FormatText("; %d interrupted", verdict.interrupted);
    }
    return line;
}

std::string VerdictText(const DownloadVerdict& verdict) {
    // AllCompleted needs at least one phone, so a verdict with no phones takes the long form: "0
    // of 0 phones completed.".
    if (verdict.AllCompleted()) {
        return "Download Completed.";
    }
    // The ".\n" here and the "\n" that opens each failure leave one blank line between the counts
    // and the per-phone lines.
    std::string text = VerdictLine(verdict) + ".\n";
    for (const auto& failure : verdict.failures) {
        text += FormatText("\nEntry %d (COM%d): ", failure.entry, failure.com);
        text +=
            failure.outcome == "interrupted" ? "interrupted, " + failure.reason : failure.reason;
    }
    return text;
}

}  // namespace tarnflow
