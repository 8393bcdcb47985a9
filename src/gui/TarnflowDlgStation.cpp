// SPDX-License-Identifier: Apache-2.0
// Station mode in the window: Start and Stop Station, each socket's label, the phones' records
// and the station's counts in the title.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include "engine/StationView.h"
#include "gui/TarnflowDlg.h"
#include "platform/SerialDevices.h"

namespace tarnflow {

namespace {

// Asked once at Start Station: no phone asks while the station runs.
constexpr const char* kMismatchQuestion =
    "모델 버전이 틀립니다. 계속 할까요?\n\n"
    "Asked once for every phone of this station: when a phone reports a model other than the "
    "images', write it anyway?\nNo (the default) refuses such a phone: it fails, and its log "
    "says why.";

// Some two thousand phones' logs in each entry.
constexpr int kStationLogLines = 20000;

constexpr const char* kStopAgainText = "Interrupted: Stop Station was pressed again.";

}  // namespace

void CTarnflowDlg::SetStationMode(bool on) {
    if (engine_->DownloadRunning()) {
        stationAction_->setChecked(stationMode_);
        return;
    }
    stationAction_->setChecked(on);
    if (on == stationMode_) {
        return;
    }
    stationMode_ = on;
    if (!on) {
        setWindowTitle(baseTitle_);
    }
    // A station runs for days: each log keeps its latest lines, the oldest phones' go first.
    for (QTextEdit* log : logs_) {
        log->document()->setMaximumBlockCount(on ? kStationLogLines : 0);
    }
    ShowDownloadCaption();
    UpdateEntryLabels();
}

void CTarnflowDlg::ShowDownloadCaption() {
    static_cast<QPushButton*>(Control(IDC_DOWNLOAD))
        ->setText(!stationMode_            ? "&Download"
                  : engine_->StationMode() ? "S&top Station"
                                           : "&Start Station");
}

void CTarnflowDlg::OnStationButton() {
    if (!engine_->StationMode()) {
        StartStation();
    } else if (!engine_->StationStopping()) {
        engine_->StopStation();
    } else {
        engine_->InterruptStation(kStopAgainText);
    }
    ShowStationCounts();
    UpdateDialogControls();
}

// The phones in their sockets now start at once; Port Search first, so that only tagged ports
// are taken for phones, as the arrivals later are.
void CTarnflowDlg::StartStation() {
    UpdateData(true);
    const DownloadSelection& s = engine_->selection;
    if (s.IsPhoneImageChosen() == s.IsVpxImageChosen()) {
        return;
    }
    StationOptions options;
    options.acceptModelMismatch =
        MessageBox(kMismatchQuestion, MessageBoxStyle::YesNoDefaultNo) == IDYES;
    OnPortSearch();
    stationSockets_.Clear();
    stationElapsedMs_ = 0;
    if (!engine_->StartStation(options)) {
        return;
    }
    stationReport_ = DownloadReport{};
    stationReport_.toolName = "tarnflow";
    stationReport_.host = HostName();
    stationReport_.mode = kStationMode;
    stationReport_.startTime = engine_->downloadStartTime;
    DescribeSelection(engine_->Plan().selection, &engine_->Plan(), stationReport_);
    for (const auto& device : ListSerialDevices()) {
        stationSockets_.Arrive(device);
    }
}

void CTarnflowDlg::PhoneStarted(int entry) {
    stationDevices_[entry] = stationSockets_.DeviceOf(engine_->entries[entry].comPort);
}

void CTarnflowDlg::PhoneEnded(int entry) {
    const ReportEntry phone = DescribePhone(*engine_, entry, stationDevices_[entry]);
    AppendRecord(PhoneRecord(stationReport_, phone, phone.outcome == "completed" ? 0 : 1));
    if (phone.outcome == "failed") {
        // A technician across the room learns that a phone needs them.
        dialogs_.CallAttention(this, true);
    }
    ShowStationCounts();
}

void CTarnflowDlg::StationEnded() {
    stationElapsedMs_ = clock_.NowMs() - engine_->startClock;
    stationSockets_.Clear();
    ShowStationCounts();
    UpdateDialogControls();
}

// The counts stay in the title after the station ended, until the next one or station mode off.
void CTarnflowDlg::ShowStationCounts() {
    if (!stationMode_ || (!engine_->StationMode() && engine_->Counts().started == 0)) {
        return;
    }
    const int64_t elapsed =
        engine_->StationMode() ? clock_.NowMs() - engine_->startClock : stationElapsedMs_;
    std::string counts = StationCountsText(engine_->Counts(), elapsed, engine_->StationStopping());
    // Every entry serves a socket with a phone in it: say which ports wait for one.
    const std::vector<int> waiting = engine_->WaitingPorts();
    for (size_t k = 0; k < waiting.size(); ++k) {
        counts +=
            (k == 0 ? "; waiting for a free entry: COM" : ", COM") + std::to_string(waiting[k]);
    }
    setWindowTitle(baseTitle_ + "  -  " + QString::fromStdString(counts));
}

// An entry shows its socket once it has served one in the station that runs or ran last.
bool CTarnflowDlg::ShowsSocket(int entry) const {
    const EntryRecord& e = engine_->entries[entry];
    return stationMode_ && (e.phone != 0 || (engine_->StationMode() && e.socketPort != 0));
}

void CTarnflowDlg::ShowSocketLabel(int entry) {
    SocketView view = SocketViewOf(*engine_, entry);
    view.progress = phoneProgress_[entry];
    labels_[entry]->setEnabled(view.running || view.occupied);
    labels_[entry]->setText(QString::fromStdString(SocketRow(view)));
}

}  // namespace tarnflow
