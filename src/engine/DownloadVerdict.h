// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "comm/QTextQ.h"

namespace tarnflow {

// A phone of a download that did not complete, and the text that ended it.
struct PhoneFailure {
    int entry = 0;  // 1-20
    int com = 0;
    std::string outcome;  // "failed" or "interrupted"
    std::string reason;
};

// How a download ended, phone by phone: what both front ends tell the operator at its end.
struct DownloadVerdict {
    int phones = 0;
    int completed = 0;
    int failed = 0;
    int interrupted = 0;
    std::vector<PhoneFailure> failures;  // in entry order, failed and interrupted alike

    bool AllCompleted() const { return phones > 0 && completed == phones; }
};

// The text that ended a phone that did not complete: its last error text, else its last text
// of any kind; surrounding line breaks trimmed.
std::string EndingText(const std::vector<CTextQItem>& log);

// "18 of 20 phones completed; 2 failed" ("20 of 20 phones completed" when none failed), with
// "; 1 interrupted" when any was.
std::string VerdictLine(const DownloadVerdict& verdict);

// What the window shows at the end: "Download Completed." when every phone completed, else the
// verdict line and one line per phone that did not, "Entry 3 (COM5): Invalid command!!".
std::string VerdictText(const DownloadVerdict& verdict);

}  // namespace tarnflow
