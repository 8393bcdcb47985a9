// SPDX-License-Identifier: Apache-2.0
#include "cli/HeadlessHost.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "engine/DownloadReport.h"
#include "platform/PortNames.h"

namespace tarnflow::cli {

namespace {

// Progress changes are drawn at most this often, so that twenty phones do not flood the
// terminal; log lines and the end are drawn at once.
constexpr int64_t kRedrawIntervalMs = 100;

// The terminal's size now, so that a resized terminal is followed; 80 x 24 when unknown.
TerminalSize QueryTerminalSize(std::FILE* out) {
    // Starts from the 80 x 24 defaults in TerminalSize; when the stream is not a terminal, such as
    // a pipe or a file, ioctl fails and those defaults stand.
    TerminalSize size;
    winsize cells{};
    if (ioctl(fileno(out), TIOCGWINSZ, &cells) == 0) {
        // A zero from the kernel means that dimension is unknown, so each dimension falls back on
        // its own default rather than giving a block zero cells wide.
        size.columns = cells.ws_col > 0 ? cells.ws_col : size.columns;
        size.rows = cells.ws_row > 0 ? cells.ws_row : size.rows;
    }
    return size;
}

}  // namespace

// live_ needs both the caller's word that the stream is a terminal and a TERM that takes cursor
// movement; a missing, empty or "dumb" TERM gives one printed line per change.
HeadlessHost::HeadlessHost(MessageLoop& loop, QuestionPolicy policy, bool liveProgress,
                           std::FILE* out)
    : loop_(loop),
      policy_(policy),
      out_(out),
      live_(liveProgress && TerminalTakesLiveProgress(std::getenv("TERM"))) {}

void HeadlessHost::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    loop_.Post(Message{message, wParam, lParam});
}

// The text is kept before anything is printed, so LastMessage gives a refusal's reason even for a
// box that only informs. FinishLiveLine runs first so the box's text starts on a fresh line below
// a standing block.
int HeadlessHost::MessageBox(const std::string& text, MessageBoxStyle style) {
    lastMessage_ = text;
    FinishLiveLine();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // Only the two Yes/No styles ask a question; every other style is acknowledged with IDOK and
    // never consults the policy.
    if (style != MessageBoxStyle::YesNo && style != MessageBoxStyle::YesNoExclamationModal) {
        return IDOK;
    }
    switch (policy_) {
        case QuestionPolicy::Yes:
            std::fprintf(stderr, "-> Yes\n");
            return IDYES;
        case QuestionPolicy::No:
            std::fprintf(stderr, "-> No\n");
            return IDNO;
        case QuestionPolicy::Ask:
            break;
    }
    // Ask hands the question to the function given to SetQuestionAsker; with none set the answer
    // is No, as under QuestionPolicy::No but without the "-> No" echo.
    return askQuestion_ ? askQuestion_() : IDNO;
}

// Arming the elapsed timer restarts the clock: a stop time left by an earlier KillTimer is
// dropped, so ElapsedMs follows the loop's clock again.
void HeadlessHost::SetTimer(uint32_t id, int intervalMs) {
    if (id == ID_TIMER_ELAPSED) {
        summaryStopMs_.reset();
    }
    loop_.SetTimer(id, intervalMs);
}

void HeadlessHost::KillTimer(uint32_t id) {
    // The stop time is taken only while the timer is armed, so a repeated kill does not move it; a
    // timer stopped at 5000 ms and killed again at 9000 ms keeps 5000.
    if (id == ID_TIMER_ELAPSED && loop_.TimerArmed(id)) {
        summaryStopMs_ = loop_.NowMs();
    }
    loop_.KillTimer(id);
}

// Empty labels drop every entry from Snapshot; the stale mark makes the next FinishLiveLine redraw
// even when no other change comes.
void HeadlessHost::ResetProgressBars() {
    lastLabel_.fill({});
    lastStage_.fill({});
    blockStale_ = true;
}

void HeadlessHost::ShowEntryProgress(int entry, int stage, bool) {
    if (engine_ == nullptr || entry < 0 || entry >= kEntryCount) {
        return;
    }
    const ProgressView view = engine_->DescribeProgress(entry, stage);
    // An unchanged label returns early, so repeated calls with the same progress neither redraw
    // nor print a duplicate line.
    if (view.label == lastLabel_[entry]) {
        return;
    }
    lastLabel_[entry] = view.label;
    lastStage_[entry] = view.stageText;
    if (live_) {
        RedrawWhenDue();
    } else if (!station_) {
        std::fprintf(out_, "%s\n", view.label.c_str());
        std::fflush(out_);
    }
}

void HeadlessHost::SetElapsedText(const std::string& text) {
    elapsed_ = text;
    if (live_) {
        RedrawWhenDue();
    }
}

// "\nA\n\nB\n\n" trims to "A\n\nB" and gives "A", "" and "B", so inner empty lines are kept; an
// empty text or one of only newlines gives no lines.
std::vector<std::string> StatusLines(const std::string& text) {
    const size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of('\n');
    std::vector<std::string> lines;
    size_t start = first;
    while (start <= last) {
        // On the last line find returns npos, so the min caps the end at last + 1, the end of the
        // trimmed text.
        const size_t end = std::min(text.find('\n', start), last + 1);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void HeadlessHost::PrintLogLine(int entry, const std::string& line) {
    // Entries count from 1 in the output, so entry 0 prints as "Entry 1: ". In live mode the line
    // waits in pendingLog_ until the next RedrawBlock writes it above the block.
    const std::string text = "Entry " + std::to_string(entry + 1) + ": " + line;
    if (live_) {
        pendingLog_.push_back(text);
    } else {
        std::fprintf(out_, "%s\n", text.c_str());
    }
}

void HeadlessHost::AppendStatusItem(int entry, const CTextQItem& item) {
    for (const auto& line : StatusLines(ShownText(item))) {
        PrintLogLine(entry, line);
    }
    // Redrawing after every item makes its lines appear at once instead of waiting for the redraw
    // interval.
    if (live_) {
        RedrawBlock();
    }
    std::fflush(out_);
}

void HeadlessHost::RedrawWhenDue() {
    blockStale_ = true;
    // The first draw, and any change at least kRedrawIntervalMs after the last draw, go out at
    // once; a sooner change only marks the block stale. With a draw at 1000 ms, a change at 1050
    // waits and one at 1100 draws.
    if (rowsShown_.empty() || loop_.NowMs() - lastDrawMs_ >= kRedrawIntervalMs) {
        RedrawBlock();
    }
}

void HeadlessHost::RedrawBlock() {
    // The size is asked for on every draw so that a resized terminal gets rows fitted to it.
    const TerminalSize size = QueryTerminalSize(out_);
    std::vector<std::string> rows =
        station_ ? StationRows(StationView(), size) : LiveRows(Snapshot(), size);
    blockStale_ = false;
    // The block FinishLiveLine left above still shows this state: log lines go below it, and the
    // same rows are not drawn a second time.
    if (rowsShown_.empty() && rows == rowsLeft_) {
        rows.clear();
    }
    // Nothing is written when neither the rows nor the log changed, so a stale mark alone causes
    // no flicker.
    if (rows == rowsShown_ && pendingLog_.empty()) {
        return;
    }
    const std::string bytes = RedrawBytes(static_cast<int>(rowsShown_.size()), pendingLog_, rows);
    std::fwrite(bytes.data(), 1, bytes.size(), out_);
    std::fflush(out_);
    pendingLog_.clear();
    // rowsShown_ records what is now on screen, which is how far the next RedrawBytes moves the
    // cursor up.
    rowsShown_ = rows;
    lastDrawMs_ = loop_.NowMs();
}

LiveSnapshot HeadlessHost::Snapshot() const {
    LiveSnapshot snapshot;
    for (int i = 0; i < kEntryCount; ++i) {
        // Entries with an empty label, never shown or reset, are left out, so the block lists only
        // phones taking part.
        if (!lastLabel_[i].empty()) {
            snapshot.entries.push_back({lastLabel_[i], lastStage_[i]});
        }
    }
    snapshot.elapsedText = elapsed_;
    if (engine_ != nullptr) {
        snapshot.bytesAcknowledged = BytesAcknowledged(*engine_);
        snapshot.elapsedMs = ElapsedMs();
        snapshot.bytesToGo = BytesToGo(*engine_);
        // A compare run labels its time left "run", any other "image", matching what BytesToGo
        // counts for the part under way.
        snapshot.partName = engine_->Plan().IsCompare() ? "run" : "image";
    }
    return snapshot;
}

int64_t HeadlessHost::ElapsedMs() const {
    // Until KillTimer stops the elapsed timer this follows the loop's clock, then holds; with a
    // start at 2000 ms and a stop at 62000 ms every later draw uses 60000.
    return summaryStopMs_.value_or(loop_.NowMs()) - engine_->startClock;
}

StationSnapshot HeadlessHost::StationView() const {
    StationSnapshot snapshot;
    snapshot.elapsedText = elapsed_;
    if (engine_ == nullptr) {
        return snapshot;
    }
    for (int i = 0; i < kEntryCount; ++i) {
        // Only entries with a socket port get a row in the station block.
        if (engine_->entries[i].socketPort == 0) {
            continue;
        }
        SocketView view = SocketViewOf(*engine_, i);
        if (view.running && !lastLabel_[i].empty()) {
            const std::string row = EntryRow({lastLabel_[i], lastStage_[i]});
            const size_t colon = row.find(": ");
            // The progress is the entry row after its ": ", so "Entry 3 (COM7): 25%  0x400 /
            // 0x1000" shows "25%  0x400 / 0x1000"; a row without ": " is shown whole.
            view.progress = colon == std::string::npos ? row : row.substr(colon + 2);
        }
        snapshot.sockets.push_back(std::move(view));
    }
    const StationCounts& counts = engine_->Counts();
    snapshot.completed = counts.completed;
    snapshot.failed = counts.failed;
    snapshot.interrupted = counts.interrupted;
    snapshot.running = counts.Running();
    snapshot.elapsedMs = ElapsedMs();
    snapshot.waitingPorts = engine_->WaitingPorts();
    snapshot.stopping = engine_->StationStopping();
    return snapshot;
}

void HeadlessHost::SetStation(StationEvents events) {
    // Station mode switches the live block to socket rows and stops non-live progress labels; the
    // events are called by PhoneStarted and PhoneEnded, and either may be left empty.
    station_ = true;
    stationEvents_ = std::move(events);
}

void HeadlessHost::PhoneStarted(int entry) {
    if (stationEvents_.phoneStarted) {
        stationEvents_.phoneStarted(entry);
    }
}

void HeadlessHost::PhoneEnded(int entry) {
    if (stationEvents_.phoneEnded) {
        stationEvents_.phoneEnded(entry);
    }
}

// A station's socket shows nothing of the phone before once another phone, or none, is in it.
// A lock-step block keeps every entry's last state to the end.
void HeadlessHost::ResetEntryProgress(int entry) {
    // An entry out of range is ignored rather than indexing past the arrays.
    if (station_ && entry >= 0 && entry < kEntryCount) {
        lastLabel_[entry].clear();
        lastStage_[entry].clear();
        blockStale_ = true;
    }
}

void HeadlessHost::UpdateEntryLabels() {
    if (!station_ || engine_ == nullptr) {
        return;
    }
    if (live_) {
        RedrawWhenDue();
        return;
    }
    const std::vector<int>& waiting = engine_->WaitingPorts();
    // A port is named once while it keeps waiting; since waitingNamed_ is replaced by the current
    // list, a port that stops waiting and later waits again is named again.
    for (const int port : waiting) {
        if (std::find(waitingNamed_.begin(), waitingNamed_.end(), port) == waitingNamed_.end()) {
            PrintLine("COM" + std::to_string(port) + " (" + PortNames::NodeFor(port) +
                      "): waiting for a free entry");
        }
    }
    waitingNamed_ = waiting;
}

void HeadlessHost::PrintLine(const std::string& line) {
    if (live_) {
        pendingLog_.push_back(line);
        // In live mode the run's own line is drawn above the block at once, not held back for the
        // redraw interval.
        RedrawBlock();
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
    }
}

void HeadlessHost::FinishLiveLine() {
    if (!live_) {
        return;
    }
    // Brings the screen up to date first, so the block left standing shows the latest state and no
    // pending log line is lost.
    if (blockStale_ || !pendingLog_.empty()) {
        RedrawBlock();
    }
    // Every row ends with a newline: the cursor is on a fresh line below the block already, and
    // the block stays as it is, later output going below it.
    if (!rowsShown_.empty()) {
        // With rowsShown_ empty the next RedrawBlock does not move up over these rows; clear() is
        // needed because a moved-from vector is left valid but unspecified.
        rowsLeft_ = std::move(rowsShown_);
        rowsShown_.clear();
    }
}

void HeadlessHost::FlushQueuedTexts() {
    if (engine_ == nullptr) {
        return;
    }
    for (int i = 0; i < kEntryCount; ++i) {
        CTextQItem item;
        // RemoveHead empties each queue as it goes, so a second call prints nothing twice, and
        // each line keeps its own entry's number.
        while (engine_->entries[i].textQueue.RemoveHead(item)) {
            for (const auto& line : StatusLines(ShownText(item))) {
                PrintLogLine(i, line);
            }
        }
    }
    if (live_ && !pendingLog_.empty()) {
        RedrawBlock();
    }
    std::fflush(out_);
}

}  // namespace tarnflow::cli
