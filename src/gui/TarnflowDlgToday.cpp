// SPDX-License-Identifier: Apache-2.0
// The day's figures at the rig, from the window menu.
#include "gui/TarnflowDlg.h"
#include "gui/TodayDlg.h"
#include "platform/ReportFiles.h"

namespace tarnflow {

// One dialog at a time: asked again, the open one comes to the front.
void CTarnflowDlg::OnToday() {
    if (today_ == nullptr) {
        today_ = new TodayDlg(HistoryFilePath(), this);
        today_->setAttribute(Qt::WA_DeleteOnClose);
    }
    today_->show();
    today_->raise();
    today_->activateWindow();
}

TodayDlg* CTarnflowDlg::Today() const {
    return today_;
}

}  // namespace tarnflow
