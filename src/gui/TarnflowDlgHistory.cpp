// SPDX-License-Identifier: Apache-2.0
// Every download the window runs, and every phone of a station, goes into the history file, so that
// a day's work at a rig is on disk after the window is closed.
#include "engine/DownloadReport.h"
#include "gui/TarnflowDlg.h"

namespace tarnflow {

void CTarnflowDlg::DownloadEnded() {
    AppendRecord(
        ReportOfDownload(*engine_, "tarnflow", KnownDevice, "", engine_->InterruptionReason()));
    // A technician across the room learns that the rig needs them.
    dialogs_.CallAttention(this, false);
}

void CTarnflowDlg::AppendRecord(const DownloadReport& report) {
    std::string error;
    if (!AppendToHistory(report, error) && !historyErrorShown_) {
        // Once per session: the operator should know, but the rig must keep working.
        historyErrorShown_ = true;
        MessageBox(error, MessageBoxStyle::Information);
    }
}

}  // namespace tarnflow
