// SPDX-License-Identifier: Apache-2.0
// Entry time-outs, the load sample, the update run and the elapsed time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/DloadEngine.h"
#include "platform/FormatText.h"
#include "platform/PortNames.h"
#include "platform/Trace.h"

namespace tarnflow {

void CDloadEngine::OnMessage(const Message& message) {
    const int entry = static_cast<int>(message.wParam);
    // A notice of a phone that has since left the entry (its link closed, another phone's open)
    // says nothing about the phone there now.
    const bool current = entry >= 0 && entry < kEntryCount &&
                         static_cast<uint32_t>(message.lParam) == entries[entry].generation;
    switch (message.message) {
        case WM_RX_PACKET:
            if (current) {
                OnRxPacket(entry);
            }
            break;
        case WM_RX_THREAD_END:
            if (current) {
                OnRxThreadEnd(entry);
            }
            break;
        case WM_TEXT_QUEUED:
            OnTextQueued(entry);
            break;
        default:
            break;
    }
    CheckDownloadProgress();
}

void CDloadEngine::OnTimer(uint32_t id) {
    if (id < static_cast<uint32_t>(kEntryCount)) {
        OnEntryTimeout(static_cast<int>(id));
    } else if (id == ID_TIMER_CPU) {
        OnLoadSample();
    } else if (id == ID_TIMER_UPDATE) {
        OnKickIdle(10000);
    } else if (id == ID_TIMER_STRAGGLERS) {
        OnStragglerGrace();
    } else if (id == ID_TIMER_ELAPSED) {
        ShowElapsedTime();
        if (!IsAnyEntryBusy()) {
            host_.KillTimer(ID_TIMER_ELAPSED);
        }
    }
    CheckDownloadProgress();
}

void CDloadEngine::OnEntryTimeout(int i) {
    EntryRecord& e = entries[i];
    host_.KillTimer(static_cast<uint32_t>(i));
    if (e.timerKind == TIMER_ERASE) {
        e.eraseWaitMs += e.timerInterval;
    }
    // What was sent never fully left: a retry would only queue behind it, and the phone would
    // take the rest of a block as the start of the next one.
    if (e.link.OutputFailed() ||
        (e.link.OutputPending() &&
         (e.timerKind != TIMER_ERASE || e.eraseWaitMs >= kOutputWaitLimitMs))) {
        EndOnLostOutput(i);
        return;
    }
    if (e.timerKind == TIMER_ERASE) {
        if (e.eraseWaitMs < kEraseLimitMs) {
            host_.SetTimer(static_cast<uint32_t>(i), 1000);
            return;
        }
        QueueEntryText(i, TEXT_ERROR, "응답이 없습니다.");
        MarkFailed(i);
        return;
    }
    ++e.noResponseCount;
    if (e.noResponseCount < 3) {
        ++e.retries;
        if (BlockInFlight(i)) {
            QueueEntryText(
                i, TEXT_NOTICE,
                FormatText("No response, retry at 0x%x", BlockAddress(i, e.blockIndex - 1)));
            e.link.SendRawBlock(CDloadFile::GetRetryPacket());
            e.retryPending = 1;
        } else {
            e.link.ResendLastRequest();
        }
        SetEntryTimer(i, e.timerKind, e.timerInterval);
        return;
    }
    if (e.timerKind == TIMER_COMMAND) {
        e.noResponseCount = 0;
        QueueEntryText(i, TEXT_ERROR, "응답이 없습니다.");
        MarkFailed(i);
        return;
    }
    GiveUpTransfer(i);
}

// The end of a transfer that got no usable answer: the entry leaves the download and, in the
// middle of one, its slot. Its link and receive thread are left running.
void CDloadEngine::GiveUpTransfer(int i) {
    EntryRecord& e = entries[i];
    QueueEntryText(i, TEXT_ERROR, "응답없음. 처음부터 다시 해주시기 바랍니다.");
    MarkFailed(i);
    if (e.step != DL_START && e.step != DL_RESET && e.comPort != 0) {
        host_.ShowEntryProgress(i, PROG_ERROR, true);
        e.comPort = 0;
        e.linkOpen = 0;
    }
    e.response = nullptr;
    e.step = DL_START;
}

// The entry's output cannot reach the phone: the entry ends and its link is closed, which
// also drops what was still waiting to be written.
void CDloadEngine::EndOnLostOutput(int i) {
    const char* text = entries[i].link.OutputFailed()
                           ? "Write to the phone failed: the port is gone or broken."
                           : "Write to the phone did not complete: the line stayed held (XOFF).";
    CloseEntry(i);
    QueueEntryText(i, TEXT_ERROR, text);
}

void CDloadEngine::OnLoadSample() {
    cpuLoad = perfMonitor.GetCpuLoad();
    if (ladder.OnSample(cpuLoad, IsAnyEntryBusy())) {
        host_.KillTimer(ID_TIMER_UPDATE);
        host_.SetTimer(ID_TIMER_UPDATE, ladder.Interval());
    }
}

int CDloadEngine::OnKickIdle(int count) {
    const int64_t now = clock_.NowMs();
    if (static_cast<uint32_t>(now - lastKickTick_) <= static_cast<uint32_t>(m_nProgressRefreshMs)) {
        return 0;
    }
    if (cpuLoad >= 90) {
        TraceF("OnKickIdle: %3d%% (SKIP)\n", cpuLoad);
        return 0;
    }
    host_.UpdateDialogControls();
    for (int i = 0; i < kEntryCount; ++i) {
        OnUpdateProgress(i);
    }
    int moved = 0;
    for (int i = 0; i < kEntryCount; ++i) {
        moved |= OnTextQueued(i);
        ShowHeldRepeats(i);
    }
    lastKickTick_ = now;
    return count <= 1000 ? moved : 0;
}

void CDloadEngine::OnUpdateProgress(int i) {
    const int64_t now = clock_.NowMs();
    const int32_t since = static_cast<int32_t>(static_cast<uint32_t>(now - lastRefresh_[i]));
    if (std::abs(static_cast<int64_t>(since)) > m_nProgressRefreshMs) {
        lastRefresh_[i] = now;
        RefreshEntryProgress(i);
    }
}

// The stage follows the entry's step while it downloads, and its outcome once it has ended: a
// phone that failed keeps showing Error, whatever step its record was left in.
void CDloadEngine::RefreshEntryProgress(int i) {
    const EntryRecord& e = entries[i];
    if (!e.linkOpen) {
        return;
    }
    int stage = PROG_ERROR;
    switch (e.outcome) {
        case EntryOutcome::None:
            return;  // the link outlived its download; the entry shows nothing of it
        case EntryOutcome::Running:
            // The final jump is sent but not yet acknowledged: the image is all written.
            stage = e.step == DL_RESET ? PROG_PERCENT : StageForStep(e.step);
            break;
        case EntryOutcome::Completed:
            stage = PROG_COMPLETED;
            break;
        case EntryOutcome::Failed:
        case EntryOutcome::Interrupted:
            break;
    }
    host_.ShowEntryProgress(i, stage, false);
}

void CDloadEngine::ShowElapsedTime() {
    const int64_t seconds = (clock_.NowMs() - startClock) / 1000;
    const int minutes = static_cast<int>(seconds / 60);
    const int rest = static_cast<int>(seconds % 60);
    if (minutes == lastShownMinutes_ && rest == lastShownSeconds_) {
        return;
    }
    host_.SetElapsedText(ElapsedTimeText(clock_.NowMs() - startClock));
    lastShownMinutes_ = minutes;
    lastShownSeconds_ = rest;
}

// A downloading entry's texts reach its log one at a time, at the display's pace; any other
// entry's at once, so that what ended a phone, or a text from outside a download, is never held.
int CDloadEngine::OnTextQueued(int i) {
    if (i < 0 || i >= kEntryCount) {
        return 0;
    }
    const size_t most = entries[i].outcome == EntryOutcome::Running ? 1 : SIZE_MAX;
    return MoveQueuedTexts(i, most) > 0 ? 1 : 0;
}

void CDloadEngine::DrainEntryTexts(int i) {
    MoveQueuedTexts(i, SIZE_MAX);
    ShowHeldRepeats(i);
}

void CDloadEngine::DrainEndedEntries() {
    for (int i = 0; i < kEntryCount; ++i) {
        if (entries[i].outcome != EntryOutcome::Running) {
            DrainEntryTexts(i);
        }
    }
}

// Moves up to `most` texts into the log. When the log shows another phone's texts, a line that
// names this phone's port comes first. A text that repeats the line before it is counted, not
// shown again: a phone that keeps sending garbage adds one line with a count, however long it
// goes on (ShowHeldRepeats shows the count).
size_t CDloadEngine::MoveQueuedTexts(int i, size_t most) {
    EntryRecord& e = entries[i];
    size_t moved = 0;
    CTextQItem item;
    while (moved < most && e.textQueue.RemoveHead(item)) {
        ++moved;
        const int port = PhonePort(i);
        if (port != 0 && port != e.logPort) {
            ShowHeldRepeats(i);
            if (e.logPort != 0) {
                host_.AppendStatusItem(
                    i, {TEXT_NOTICE, PhoneSeparator(port, PortNames::NodeFor(port))});
            }
            e.logPort = port;
            e.lastShown = {};
        }
        if (item.type == e.lastShown.type && item.text == e.lastShown.text) {
            e.heldRepeats += item.repeat;
            continue;
        }
        ShowHeldRepeats(i);
        host_.AppendStatusItem(i, item);
        e.lastShown = {item.type, item.text};
    }
    return moved;
}

// The repeats of the last line shown, as one line with their count.
void CDloadEngine::ShowHeldRepeats(int i) {
    EntryRecord& e = entries[i];
    if (e.heldRepeats > 0) {
        host_.AppendStatusItem(i, {e.lastShown.type, e.lastShown.text, e.heldRepeats});
        e.heldRepeats = 0;
    }
}

int CDloadEngine::PhonePort(int i) const {
    return entries[i].comPort != 0 ? entries[i].comPort : downloadPorts[i];
}

int CDloadEngine::OnRxThreadEnd(int i) {
    if (i < 0 || i >= kEntryCount) {
        return 1;
    }
    EntryRecord& e = entries[i];
    // The end of a thread the engine let go of with its link, or of an earlier open while the
    // current thread still runs, says nothing about the entry now.
    if (!e.rxThread || rxStopFlag[i].load() == 0) {
        return 1;
    }
    // The entry's own thread ended by itself: its line is gone (unplugged, or closed), and with
    // it the loader that was jumped to. A phone still downloading has lost its line.
    e.rxRunning = 0;
    e.jumpSent = 0;
    const bool lost = e.outcome == EntryOutcome::Running;
    const int port = PhonePort(i);
    CloseEntry(i);
    if (lost) {
        QueueEntryText(i, TEXT_ERROR, PortGoneText(port, PortNames::NodeFor(port)));
    }
    // An entry dropped after time-outs kept its link; its thread is over now, so is the link.
    ReleaseLink(i);
    return 1;
}

ProgressView CDloadEngine::DescribeProgress(int entry, int stage) const {
    const EntryPosition pos = PositionOf(entry);
    ProgressInput input;
    input.entry = entry;
    input.comPort = PhonePort(entry);
    input.stage = stage;
    input.blockBase = pos.blockBase;
    // Once the final jump is sent the whole image is written; the index has gone back to 0.
    input.blockIndex = entries[entry].step == DL_RESET ? pos.blockCount : entries[entry].blockIndex;
    input.blockCount = pos.blockCount;
    input.imageSize = pos.imageSize;
    return tarnflow::DescribeProgress(input);
}

}  // namespace tarnflow
