// SPDX-License-Identifier: Apache-2.0
// Entries and the start of a download.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/DloadEngine.h"
#include "engine/FontAddress.h"
#include "engine/OpenFailure.h"
#include "platform/FormatText.h"
#include "platform/PortNames.h"
#include "platform/Trace.h"

namespace tarnflow {

namespace {

struct ImageRow {
    int eraseArea;  // VPX area number for REQ_FLASH_ERASE2; 0 for the phone images
    const char* title;
};

ImageRow RowFor(int kind) {
    switch (kind) {
        case KIND_VPX_BOOT:
            return {1, "VPX Boot Download"};
        case KIND_VPX_CODE:
            return {2, "VPX Code Download"};
        case KIND_VPX_FONT:
            return {3, "VPX Font Download"};
        case KIND_VPX_CONTENTS:
            return {4, "VPX Contents Download"};
        case KIND_VPX_LFS:
            return {5, "VPX LFS Download"};
        case KIND_VPX_FACTORYFS:
            return {6, "VPX Factory FS Download"};
        default:
            return {0, "Phone Code Download"};
    }
}

// Names the port by its device node, or by its number when it has none.
std::string OpenFailureOf(const CBssComm& link) {
    const std::string& node = link.LastOpenNode();
    return OpenFailureText(node.empty() ? PortNames::PortName(link.portNumber) : node,
                           link.LastOpenError());
}

}  // namespace

CDloadEngine::CDloadEngine(IEngineHost& host, IClock& clock) : host_(host), clock_(clock) {}

CDloadEngine::~CDloadEngine() {
    // The host may be half gone by now: stop the links and threads without telling it.
    for (auto& entry : entries) {
        entry.link.Shutdown();
        entry.rxThread.reset();
    }
}

void CDloadEngine::OnInitDialog(const std::string& loadSource) {
    ResetAllEntries();
    selection.m_nDloadType = 0;
    blockBase = eraseStart = byteCount = 0;
    selection.fontStartAddress = 0;
    perfMonitor.Open(loadSource);
    host_.ResetProgressBars();
    host_.SetTimer(ID_TIMER_CPU, 500);
    host_.SetTimer(ID_TIMER_UPDATE, ladder.Interval());
}

void CDloadEngine::OnClose() {
    for (int i = 0; i < kEntryCount; ++i) {
        CloseEntry(i);
    }
    CheckDownloadProgress();
}

// Posted like the link's own texts, so that the engine's texts reach the log as they are queued
// rather than one per display refresh, which falls far behind under load.
void CDloadEngine::QueueEntryText(int i, int type, const std::string& text) {
    if (entries[i].textQueue.Add(type, text) == 1) {
        host_.PostMessage(WM_TEXT_QUEUED, static_cast<uintptr_t>(i), 0);
    }
}

void CDloadEngine::SetEntryTimer(int i, int kind, int ms) {
    entries[i].timerKind = kind;
    entries[i].timerInterval = ms;
    host_.SetTimer(static_cast<uint32_t>(i), ms);
}

void CDloadEngine::ResetEntryCounters(int i) {
    EntryRecord& e = entries[i];
    e.blockIndex = 0;
    e.noResponseCount = 0;
    e.retryPending = 0;
    e.flashing = 0;
}

bool CDloadEngine::ValidateFontAddress() {
    host_.UpdateData(true);
    if (!selection.check[KIND_FONT]) {
        return true;
    }
    uint32_t address = 0;
    switch (ParseFontAddress(selection.m_strFontAddress, address)) {
        case FontAddressCheck::Empty:
            host_.MessageBox(kFontAddressEmptyText, MessageBoxStyle::Ok);
            return false;
        case FontAddressCheck::Malformed:
            host_.MessageBox(kFontAddressMalformedText, MessageBoxStyle::Ok);
            return false;
        case FontAddressCheck::Ok:
            break;
    }
    selection.fontStartAddress = address;
    return true;
}

void CDloadEngine::OnDownload() {
    // The running download's blocks point into its plan; a second start must not replace it.
    if (downloadRunning_) {
        return;
    }
    // The record of this download (see DownloadReport) starts here, refused or not.
    downloadStartTime = std::chrono::system_clock::now();
    interruption_.clear();
    for (int i = 0; i < kEntryCount; ++i) {
        downloadPorts[i] = entries[i].comPort;
        entries[i].textQueue.ClearLog();
    }
    if (connectedCount() == 0) {
        host_.MessageBox("No Phone is connected.", MessageBoxStyle::Ok);
        return;
    }
    if (!ValidateFontAddress()) {
        host_.MessageBox("Font Valid Check Error", MessageBoxStyle::Ok);
        return;
    }
    // Without runs a compare download would erase and write run 0 of an empty table.
    if (selection.m_nDloadType == DOWNLOAD_COMPARE && runCount == 0) {
        host_.MessageBox("No different block to download. Press Compare first.",
                         MessageBoxStyle::Ok);
        return;
    }
    // Every image is read before any phone is touched; an image refused here refuses the start.
    if (!LoadImages()) {
        return;
    }
    host_.ResetProgressBars();
    // Labels of an earlier download must not stand over this one's entries.
    host_.UpdateEntryLabels();
    startClock = clock_.NowMs();
    if (!OpenEntries()) {
        return;
    }
    WaitForSettledLines();

    // The plan holds every image it names, so it has a first position.
    if (FirstPosition(shared_)) {
        PrepareImage();
        StartEntries();
    }
}

// Reads the images into the plan. A refusal has been shown by the loader, naming the file;
// only the operator's own No is a cancel.
bool CDloadEngine::LoadImages() {
    if (DownloadKinds(selection).empty()) {
        host_.MessageBox("No image chosen.", MessageBoxStyle::Ok);
        return false;
    }
    shared_ = {};
    switch (LoadPlan(selection, {runTable.begin(), runTable.begin() + runCount}, &host_, plan_)) {
        case PlanLoad::Loaded:
            return true;
        case PlanLoad::Declined:
            host_.MessageBox("User Cancel", MessageBoxStyle::Ok);
            return false;
        case PlanLoad::Refused:
            return false;
    }
    return false;
}

bool CDloadEngine::OpenEntries() {
    CloseStaleLinks();
    for (int i = 0; i < kEntryCount; ++i) {
        EntryRecord& e = entries[i];
        if (e.comPort == 0) {
            continue;
        }
        const int port = e.comPort;
        if (!OpenEntry(i)) {
            // The port the phone is on, and why it could not be opened.
            host_.MessageBox(FormatText("COM Port(COMM%d) Open Error", port) + "\n" + e.openFailure,
                             MessageBoxStyle::Ok);
            return false;
        }
        ResetEntryCounters(i);
    }
    return true;
}

void CDloadEngine::StartEntries() {
    for (int i = 0; i < kEntryCount; ++i) {
        EntryRecord& e = entries[i];
        if (e.comPort == 0) {
            e.outcome = EntryOutcome::None;
            continue;
        }
        BeginEntryRun(i);
        e.link.MuteLineTexts(false);
        e.link.RequestDownloadStart();
        SetEntryTimer(i, TIMER_COMMAND, 3000);
    }
    downloadRunning_ = true;
    host_.SetTimer(ID_TIMER_ELAPSED, 500);
    m_nProgressRefreshMs = ProgressRefreshMs(connectedCount());
    host_.FocusLogSelector();
}

// The entry's phone starts downloading: its counts for the record start afresh.
void CDloadEngine::BeginEntryRun(int i) {
    EntryRecord& e = entries[i];
    e.outcome = EntryOutcome::Running;
    e.retries = 0;
    e.resendCount = 0;
    e.bytesWritten = 0;
    e.startMs = clock_.NowMs();
    e.endMs = 0;
}

// The lines opened for this download settle together, once, before the first request: the
// phones' times then count from a line ready to carry it, and the window is held 100 ms in all
// rather than 100 ms for every port.
void CDloadEngine::WaitForSettledLines() {
    std::chrono::steady_clock::time_point settled{};
    for (const EntryRecord& e : entries) {
        if (e.comPort != 0 && e.link.portOpen) {
            settled = std::max(settled, e.link.SettledAt());
        }
    }
    std::this_thread::sleep_until(settled);
}

// Port Search and hot-plug move port numbers between entries while links stay open. A link
// whose entry no longer holds its port would keep that port from the entry that holds it now.
void CDloadEngine::CloseStaleLinks() {
    for (int i = 0; i < kEntryCount; ++i) {
        EntryRecord& e = entries[i];
        if (e.link.portOpen && (e.comPort == 0 || e.link.portNumber != (e.comPort & 0xFF))) {
            ReleaseLink(i);
        }
    }
}

bool CDloadEngine::OpenEntry(int i) {
    EntryRecord& e = entries[i];
    // Set on a link kept open too: the gap may have changed since its last download. Held to
    // the limit, so that no front end can hold blocks past the transfer time-outs.
    e.link.SetBlockGapMs(std::clamp(selection.blockGapMs, 0, kMaxBlockGapMs));
    // An open link is kept only while it still serves this entry's port.
    if (e.link.portOpen && e.linkOpen && e.link.portNumber == (e.comPort & 0xFF)) {
        return true;
    }
    // The old link is released without closing the entry, which would take the entry's port
    // number with it: the new link opens the port the entry holds now.
    return StartEntryLink(i);
}

bool CDloadEngine::StartEntryLink(int i) {
    EntryRecord& e = entries[i];
    e.link.SetPortNumber(static_cast<uint8_t>(e.comPort & 0xFF));
    e.link.entryIndex = i;
    // A thread of an earlier open has ended with its port; collect it before the link is reused.
    ReleaseLink(i);
    e.link.Attach(&host_, &e.textQueue);
    e.openFailure.clear();
    if (!e.link.Open()) {
        QueueEntryText(i, TEXT_NOTICE, "USB 연결 상태를 확인하세요.");
        // The system's texts say only that the port failed; this one says why and what to do.
        e.openFailure = OpenFailureOf(e.link);
        QueueEntryText(i, TEXT_ERROR, e.openFailure);
        CloseEntry(i);
        return false;
    }
    e.linkOpen = 1;
    e.link.SetGeneration(++e.generation);
    e.rxThread = std::make_unique<CThreadRX>();
    e.rxThread->Start(&host_, &e.link, &e.textQueue, i);
    e.rxThread->Resume();
    e.rxRunning = 1;
    return true;
}

void CDloadEngine::CloseEntry(int i) {
    EntryRecord& e = entries[i];
    const int port = e.comPort;
    host_.KillTimer(static_cast<uint32_t>(i));
    MarkFailed(i);
    if (e.step != DL_START && e.step != DL_RESET && e.comPort != 0) {
        host_.ShowEntryProgress(i, PROG_ERROR, true);
        e.comPort = 0;
    }
    e.response = nullptr;
    e.step = DL_START;
    if (e.linkOpen) {
        e.comPort = 0;
        e.blockIndex = 0;
        e.retryPending = 0;
        ReleaseLink(i);
    }
    // The entry has left its phone: what it shows follows the same rule as a port removal.
    EntryPortChanged(i, port);
    host_.UpdateEntryLabels();
    host_.UpdateData(false);
}

// Closing the port ends the receive thread's wait; joining it means nothing of the thread
// outlives this call. The entry keeps its port number.
void CDloadEngine::ReleaseLink(int i) {
    EntryRecord& e = entries[i];
    host_.KillTimer(static_cast<uint32_t>(i));
    e.linkOpen = 0;
    e.link.Shutdown();
    e.rxThread.reset();
    e.rxRunning = 0;
}

EntryPosition CDloadEngine::PositionFor(int kind, int run) const {
    EntryPosition p;
    p.kind = kind;
    p.run = run;
    const PlannedImage* planned = plan_.ImageFor(kind);
    if (planned == nullptr) {
        return p;
    }
    p.image = planned->file.get();
    const uint32_t size = p.image->GetSize();
    if (plan_.IsCompare()) {
        uint64_t start = 0;
        uint64_t length = 0;
        if (static_cast<size_t>(run) < plan_.runs.size()) {
            const CompareRun& runAt = plan_.runs[static_cast<size_t>(run)];
            start = uint64_t{static_cast<uint32_t>(runAt.start)} * kCompareWindow;
            length = uint64_t{static_cast<uint32_t>(runAt.count)} * kCompareWindow;
        }
        // A run that reaches into the last, partial window ends with the image.
        if (start >= size) {
            length = 0;
        } else if (start + length > size) {
            length = size - start;
        }
        p.eraseStart = p.blockBase = static_cast<uint32_t>(start);
        p.imageSize = p.byteCount = static_cast<uint32_t>(length);
    } else if (kind == KIND_CODE_NEW && !plan_.IsBootChange(kind)) {
        // The plan refused an image that ends before its start address.
        const uint32_t start = p.image->GetStartAddress();
        p.imageSize = size;
        p.eraseStart = p.blockBase = start;
        p.byteCount = size - start;
    } else {
        p.imageSize = size;
        p.eraseStart = kind == KIND_FONT ? plan_.selection.fontStartAddress
                                         : static_cast<uint32_t>(RowFor(kind).eraseArea);
        p.blockBase = 0;
        p.byteCount = size;
    }
    p.blockCount = static_cast<int>(p.byteCount >> 10);
    return p;
}

bool CDloadEngine::FirstPosition(EntryPosition& pos) const {
    const std::vector<int> kinds = DownloadKinds(plan_.selection);
    if (kinds.empty()) {
        return false;
    }
    pos = PositionFor(kinds.front(), 0);
    return true;
}

bool CDloadEngine::NextPosition(EntryPosition& pos) const {
    if (plan_.IsCompare() && static_cast<size_t>(pos.run) + 1 < plan_.runs.size()) {
        pos = PositionFor(pos.kind, pos.run + 1);
        return true;
    }
    const std::vector<int> kinds = DownloadKinds(plan_.selection);
    const auto at = std::find(kinds.begin(), kinds.end(), pos.kind);
    if (at == kinds.end() || at + 1 == kinds.end()) {
        return false;
    }
    pos = PositionFor(*(at + 1), 0);
    return true;
}

// The engine's own figures follow the lock-step position, for the front ends that show the
// download's image as a whole.
void CDloadEngine::ShowSharedPosition(const EntryPosition& pos) {
    currentKind = pos.kind;
    runCursor = pos.run;
    m_dwImageSize = pos.imageSize;
    blockBase = pos.blockBase;
    eraseStart = pos.eraseStart;
    byteCount = pos.byteCount;
}

EntryPosition CDloadEngine::PositionOf(int i) const {
    if (entries[i].pos.image != nullptr) {
        return entries[i].pos;
    }
    EntryPosition p;
    p.kind = currentKind;
    p.run = runCursor;
    p.imageSize = m_dwImageSize;
    p.blockBase = blockBase;
    p.eraseStart = eraseStart;
    p.byteCount = byteCount;
    p.blockCount = blockCount;
    return p;
}

// Lock-step: every open entry takes the shared position at the start of its image.
void CDloadEngine::PrepareImage() {
    for (auto& e : entries) {
        if (e.linkOpen) {
            e.step = DL_START;
            e.blockIndex = 0;
            e.noResponseCount = 0;
            e.retryPending = 0;
            e.pos = shared_;
        }
    }
    ShowSharedPosition(shared_);
    AnnounceImage(shared_.kind, plan_.IsBootChange(shared_.kind) ? 1 : 0);
}

void CDloadEngine::AnnounceImage(int kind, int bootChange) {
    for (int i = 0; i < kEntryCount; ++i) {
        if (entries[i].linkOpen) {
            AnnounceEntryImage(i, kind, bootChange);
        }
    }
}

void CDloadEngine::AnnounceEntryImage(int i, int kind, int bootChange) {
    const char* title = kind == KIND_CODE_NEW && bootChange ? "Phone Code Download[Boot Change]"
                                                            : RowFor(kind).title;
    QueueEntryText(i, TEXT_NOTICE, title);
    QueueEntryText(i, TEXT_NOTICE, std::string(22, '-'));
}

void CDloadEngine::ResetAllEntries() {
    for (int i = 0; i < kEntryCount; ++i) {
        EntryRecord& e = entries[i];
        e.comPort = 0;
        e.jumpSent = 0;
        e.step = DL_START;
        e.blockIndex = 0;
        e.noResponseCount = 0;
        e.retryPending = 0;
        e.flashing = 0;
        // The entries' devices are gone or were never there; stop what is left of their links.
        ReleaseLink(i);
        rxStopFlag[i].store(0);
    }
}

bool CDloadEngine::IsAnyEntryBusy() const {
    if (!downloadRunning_) {
        return false;
    }
    if (station_) {
        return true;  // a station waits for phones as long as it runs
    }
    for (const auto& e : entries) {
        if (e.linkOpen && e.rxThread) {
            return true;
        }
    }
    return false;
}

}  // namespace tarnflow
