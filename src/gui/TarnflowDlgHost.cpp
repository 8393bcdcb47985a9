// SPDX-License-Identifier: Apache-2.0
// The window as the download engine's host: posted notifications, message boxes, window
// timers and closing.
#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <algorithm>

#include "gui/MySliderCtrl.h"
#include "gui/TarnflowDlg.h"
#include "platform/FormatText.h"

namespace tarnflow {

namespace {

// A posted notification as a Qt event, handled on the window's thread.
const QEvent::Type kPostedType = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedEvent : public QEvent {
  public:
    explicit PostedEvent(const Message& m) : QEvent(kPostedType), message(m) {}
    Message message;
};

}  // namespace

CTarnflowDlg::~CTarnflowDlg() {
    for (auto& [id, timer] : timers_) {
        timer->stop();
    }
}

bool CTarnflowDlg::event(QEvent* event) {
    if (event->type() == kPostedType) {
        engine_->OnMessage(static_cast<PostedEvent*>(event)->message);
        return true;
    }
    if (event->type() == QEvent::Move || event->type() == QEvent::Paint) {
        WatchForFrame();
    }
    return QDialog::event(event);
}

// Any thread: the receive threads post here.
void CTarnflowDlg::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    QCoreApplication::postEvent(this, new PostedEvent(Message{message, wParam, lParam}));
}

int CTarnflowDlg::MessageBox(const std::string& text, MessageBoxStyle style) {
    return dialogs_.MessageBox(this, text, style);
}

void CTarnflowDlg::SetTimer(uint32_t id, int intervalMs) {
    QTimer*& timer = timers_[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { engine_->OnTimer(id); });
    }
    timer->start(std::max(intervalMs, 1));
}

void CTarnflowDlg::KillTimer(uint32_t id) {
    const auto it = timers_.find(id);
    if (it != timers_.end()) {
        it->second->stop();
    }
}

void CTarnflowDlg::FocusLogSelector() {
    slider_->setFocus();
}

// Escape and Cancel do nothing: the window closes only through its close button.
void CTarnflowDlg::reject() {}

// While phones are being written, closing asks first: closing ends their downloads half way,
// and they are recorded as interrupted. A session that is ending (logout) is not asked. Every
// entry is then closed, the controls are read back, and the dialog ends.
void CTarnflowDlg::closeEvent(QCloseEvent* event) {
    if (engine_->DownloadRunning() && qApp->isSavingSession()) {
        engine_->InterruptDownload("Interrupted: the session ended during the download.");
    } else if (engine_->DownloadRunning()) {
        const auto& entries = engine_->entries;
        const auto writing = std::count_if(entries.begin(), entries.end(), [](const auto& e) {
            return e.outcome == EntryOutcome::Running;
        });
        const std::string question = FormatText(
            "%d phone(s) are still being written. Stop the download and close the window?\n"
            "Those phones will hold an incomplete image and are recorded as interrupted.",
            static_cast<int>(writing));
        if (MessageBox(question, MessageBoxStyle::YesNoExclamationModal) != IDYES) {
            event->ignore();
            return;
        }
        engine_->InterruptDownload("Interrupted: the window was closed during the download.");
    }
    engine_->OnClose();
    UpdateData(true);
    event->accept();
    done(QDialog::Accepted);
}

}  // namespace tarnflow
