// SPDX-License-Identifier: Apache-2.0
// Station mode: every phone starts when its port appears and ends on its own.
#include <algorithm>

#include "engine/DloadEngine.h"
#include "platform/FormatText.h"
#include "platform/PortNames.h"

namespace tarnflow {

bool CDloadEngine::StartStation(const StationOptions& options) {
    if (downloadRunning_) {
        return false;
    }
    downloadStartTime = std::chrono::system_clock::now();
    interruption_.clear();
    if (!ValidateFontAddress()) {
        host_.MessageBox("Font Valid Check Error", MessageBoxStyle::Ok);
        return false;
    }
    if (selection.m_nDloadType == DOWNLOAD_COMPARE && runCount == 0) {
        host_.MessageBox("No different block to download. Press Compare first.",
                         MessageBoxStyle::Ok);
        return false;
    }
    // Every image is read before any phone is touched, and its questions are asked once here.
    if (!LoadImages() || !FirstPosition(shared_)) {
        return false;
    }
    ShowSharedPosition(shared_);
    station_ = true;
    stationStopping_ = false;
    stationOptions_ = options;
    counts_ = {};
    waiting_.clear();
    presentPorts_.clear();
    CloseStaleLinks();
    host_.ResetProgressBars();
    for (int i = 0; i < kEntryCount; ++i) {
        EntryRecord& e = entries[i];
        downloadPorts[i] = 0;
        e.outcome = EntryOutcome::None;
        e.socketPort = e.comPort;
        e.phone = 0;
        e.phoneActive = false;
        e.finalJumpMs = -1;
        e.textQueue.ClearLog();
        if (e.comPort != 0) {
            presentPorts_.insert(e.comPort);
        }
    }
    startClock = clock_.NowMs();
    downloadRunning_ = true;
    host_.SetTimer(ID_TIMER_ELAPSED, 500);
    for (int i = 0; i < kEntryCount; ++i) {
        if (entries[i].comPort != 0 && !PhoneLimitReached()) {
            StartPhone(i);
        }
    }
    host_.UpdateEntryLabels();
    host_.FocusLogSelector();
    CheckStationEnd();
    return true;
}

bool CDloadEngine::PhoneLimitReached() const {
    return stationOptions_.phoneLimit > 0 && counts_.started >= stationOptions_.phoneLimit;
}

// A new phone in entry i's socket: a fresh generation of the entry, its own pass through the
// plan from the first image.
void CDloadEngine::StartPhone(int i) {
    EntryRecord& e = entries[i];
    const int port = e.comPort;
    e.phone = ++counts_.started;
    if (PhoneLimitReached()) {
        // No port waiting now will ever start.
        waiting_.clear();
    }
    e.phoneActive = true;
    e.finalJumpMs = -1;
    e.phoneStart = std::chrono::system_clock::now();
    downloadPorts[i] = port;
    e.jumpSent = 0;
    e.textQueue.ClearLog();
    host_.ResetEntryProgress(i);
    QueueEntryText(i, TEXT_NOTICE,
                   FormatText("===== Phone %d on COM%d (%s) =====", e.phone, port,
                              PortNames::NodeFor(port).c_str()));
    BeginEntryRun(i);
    e.response = nullptr;
    e.step = DL_START;
    ResetEntryCounters(i);
    e.pos = shared_;
    FirstPosition(e.pos);
    host_.PhoneStarted(i);
    if (!OpenEntry(i)) {
        return;  // failed, with the reason in its log; recorded with the other ends
    }
    m_nProgressRefreshMs = ProgressRefreshMs(counts_.Running());
    e.link.MuteLineTexts(false);
    AnnounceEntryImage(i, e.pos.kind, plan_.IsBootChange(e.pos.kind) ? 1 : 0);
    e.link.RequestDownloadStart();
    SetEntryTimer(i, TIMER_COMMAND, 3000);
    host_.UpdateEntryLabels();
}

// The entry a port's phone runs on: the one that served its socket before, else one that has
// served none, else a free one whose socket is empty now. -1 when every entry is busy.
int CDloadEngine::EntryForSocket(int port) const {
    const auto isFree = [](const EntryRecord& e) { return e.comPort == 0 && !e.phoneActive; };
    for (int i = 0; i < kEntryCount; ++i) {
        if (entries[i].socketPort == port) {
            return isFree(entries[i]) ? i : -1;
        }
    }
    for (int i = 0; i < kEntryCount; ++i) {
        if (entries[i].socketPort == 0 && isFree(entries[i])) {
            return i;
        }
    }
    for (int i = 0; i < kEntryCount; ++i) {
        if (isFree(entries[i]) && presentPorts_.count(entries[i].socketPort) == 0) {
            return i;
        }
    }
    return -1;
}

void CDloadEngine::StationArrival(int port, const std::string& identity) {
    const bool known = std::any_of(entries.begin(), entries.end(),
                                   [port](const EntryRecord& e) { return e.comPort == port; }) ||
                       std::any_of(waiting_.begin(), waiting_.end(),
                                   [port](const WaitingPort& w) { return w.port == port; });
    presentPorts_.insert(port);
    if (known) {
        return;  // listed at the start and reported again by the watch
    }
    if (!TakePort(port, identity) && !stationStopping_ && !PhoneLimitReached()) {
        waiting_.push_back({port, identity});
        host_.UpdateEntryLabels();
    }
}

// Gives the port an entry and starts its phone; false when no entry is free.
bool CDloadEngine::TakePort(int port, const std::string& identity) {
    const int i = EntryForSocket(port);
    if (i < 0) {
        return false;
    }
    EntryRecord& e = entries[i];
    const bool returning = !identity.empty() && identity == e.identity && e.socketPort == port &&
                           e.finalJumpMs >= 0 &&
                           clock_.NowMs() - e.finalJumpMs <= kReturnAfterJumpMs;
    e.socketPort = port;
    e.comPort = port;
    e.identity = identity;
    if (returning) {
        // A USB phone enumerates again when it starts its new code: the same phone, not a new
        // one to flash. It stays in its socket until it is taken out.
        QueueEntryText(i, TEXT_NOTICE,
                       FormatText("Phone %d came back on COM%d after its final jump (same "
                                  "serial number): it is not flashed again.",
                                  e.phone, port));
    } else if (!stationStopping_ && !PhoneLimitReached()) {
        StartPhone(i);
    }
    host_.UpdateEntryLabels();
    return true;
}

void CDloadEngine::StationRemoval(int port) {
    presentPorts_.erase(port);
    const auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                                      [port](const WaitingPort& w) { return w.port == port; });
    if (waiting != waiting_.end()) {
        waiting_.erase(waiting);
        host_.UpdateEntryLabels();
        return;
    }
    for (int i = 0; i < kEntryCount; ++i) {
        EntryRecord& e = entries[i];
        if (e.comPort != port) {
            continue;
        }
        const bool running = e.outcome == EntryOutcome::Running;
        if (running) {
            QueueEntryText(i, TEXT_ERROR, PortGoneText(port, PortNames::NodeFor(port)));
            MarkFailed(i);
        }
        e.jumpSent = 0;  // whatever comes next in the socket has not been jumped to
        e.comPort = 0;
        e.step = DL_START;
        ReleaseLink(i);
        // A phone that ended before it was taken out leaves a socket waiting for the next one;
        // one pulled out while it ran keeps its Error until then.
        if (!running) {
            host_.ResetEntryProgress(i);
        }
        host_.UpdateEntryLabels();
        break;
    }
}

// Every phone that has ended since the last look: its link is let go, its texts are all in its
// log, and the front end records it, once.
void CDloadEngine::EndPhones() {
    for (int i = 0; i < kEntryCount; ++i) {
        EntryRecord& e = entries[i];
        if (!e.phoneActive || e.outcome == EntryOutcome::Running) {
            continue;
        }
        e.phoneActive = false;
        e.phoneEnd = std::chrono::system_clock::now();
        switch (e.outcome) {
            case EntryOutcome::Completed:
                ++counts_.completed;
                break;
            case EntryOutcome::Interrupted:
                ++counts_.interrupted;
                break;
            default:
                ++counts_.failed;
                break;
        }
        ReleaseLink(i);
        DrainEntryTexts(i);
        // The step machine's failure paths may have let go of the port; the socket is what
        // counts: a phone still in it waits to be taken out.
        e.comPort = presentPorts_.count(e.socketPort) != 0 ? e.socketPort : 0;
        host_.PhoneEnded(i);
        host_.UpdateEntryLabels();
    }
}

void CDloadEngine::StartWaitingPorts() {
    while (!waiting_.empty() && EntryForSocket(waiting_.front().port) >= 0) {
        // Off the list before it starts: a phone reaching the limit empties the list.
        const WaitingPort next = std::move(waiting_.front());
        waiting_.pop_front();
        TakePort(next.port, next.identity);
    }
}

void CDloadEngine::CheckStationEnd() {
    if (station_ && (stationStopping_ || PhoneLimitReached()) && counts_.Running() == 0) {
        EndStation();
    }
}

void CDloadEngine::StopStation() {
    if (!station_) {
        return;
    }
    stationStopping_ = true;
    waiting_.clear();
    host_.UpdateEntryLabels();
    CheckStationEnd();
}

void CDloadEngine::InterruptStation(const std::string& reason) {
    if (!station_) {
        return;
    }
    stationStopping_ = true;
    InterruptRunningEntries(reason);
    EndPhones();
    EndStation();
}

void CDloadEngine::EndStation() {
    station_ = false;
    downloadRunning_ = false;
    ShowElapsedTime();
    host_.KillTimer(ID_TIMER_ELAPSED);
    for (int i = 0; i < kEntryCount; ++i) {
        DrainEntryTexts(i);
    }
    host_.StationEnded();
}

std::vector<int> CDloadEngine::WaitingPorts() const {
    std::vector<int> ports;
    for (const WaitingPort& w : waiting_) {
        ports.push_back(w.port);
    }
    return ports;
}

bool CDloadEngine::AwaitingRemoval(int i) const {
    return station_ && entries[i].comPort != 0 && !entries[i].phoneActive;
}

}  // namespace tarnflow
