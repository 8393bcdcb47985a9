// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "engine/DloadFile.h"
#include "engine/DownloadPlan.h"
#include "engine/DownloadSelection.h"
#include "engine/DownloadVerdict.h"
#include "engine/EngineHost.h"
#include "engine/EntryRecord.h"
#include "engine/PerfMonitor.h"
#include "engine/ProgressFormat.h"
#include "engine/UpdateTiming.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

namespace tarnflow {

// How a station runs, fixed when it starts.
struct StationOptions {
    // The answer to a phone's model mismatch, for every phone: no phone asks.
    bool acceptModelMismatch = false;
    // Start at most this many phones and end when all have ended; 0 for no limit.
    int phoneLimit = 0;
};

// Why a station's phone failed when it reported a model mismatch and the station was started to
// refuse one.
inline constexpr const char* kModelMismatchRefusedText =
    "모델 버전이 틀립니다. Refused: the station was started to answer No to a model mismatch.";

// A phone that comes back on its socket with the same identity this soon after its final jump
// was sent is that phone starting its new code (a USB phone enumerates again), not a new one.
inline constexpr int kReturnAfterJumpMs = 10000;

// The phones of a station so far. Running is started minus the ended ones.
struct StationCounts {
    int started = 0;
    int completed = 0;
    int failed = 0;
    int interrupted = 0;
    int Running() const { return started - completed - failed - interrupted; }
};

// One serial device as port discovery lists it: its name (driver and identity) and port name.
struct DeviceMapEntry {
    std::string deviceName;
    std::string portName;  // "COM%d"
};

// The download engine of the main window: twenty entries, the download they run together, the
// responses and time-outs that drive them, and the differential compare. User-interface thread
// only; receive threads reach it through posted messages (OnMessage) and the text queues.
class CDloadEngine {
  public:
    CDloadEngine(IEngineHost& host, IClock& clock);
    ~CDloadEngine();
    CDloadEngine(const CDloadEngine&) = delete;
    CDloadEngine& operator=(const CDloadEngine&) = delete;

    // Window start-up: entries reset, load monitor opened, the load and update timers started.
    void OnInitDialog(const std::string& loadSource = CPerfMonitor::kDefaultSource);
    // Window closing: every entry closed, its receive thread joined.
    void OnClose();

    // Posted notifications and window timers.
    void OnMessage(const Message& message);
    void OnTimer(uint32_t id);

    // Download start.
    void OnDownload();
    bool OpenEntry(int i);
    void WaitForSettledLines();
    bool StartEntryLink(int i);
    void CloseEntry(int i);
    void ResetEntryCounters(int i);
    void PrepareImage();
    void AnnounceImage(int kind, int bootChange);
    void AnnounceEntryImage(int i, int kind, int bootChange);
    void QueueEntryText(int i, int type, const std::string& text);
    void SetEntryTimer(int i, int kind, int ms);

    // Download sequence.
    int OnRxPacket(int i);
    void DownloadSub(int i);
    void SendBlock(int i);
    void EndPhase(int i);
    bool BlockInFlight(int i) const;

    // Response handling.
    bool EvaluateResponse(int i);
    void RetryTransfer(int i);

    // Time-outs and the update timer.
    void OnEntryTimeout(int i);
    void OnLoadSample();
    int OnKickIdle(int count);
    void ShowElapsedTime();
    bool IsAnyEntryBusy() const;

    // Display and entry housekeeping.
    void ResetAllEntries();
    int OnRxThreadEnd(int i);
    int OnTextQueued(int i);
    void OnUpdateProgress(int i);
    void RefreshEntryProgress(int i);
    ProgressView DescribeProgress(int entry, int stage) const;
    bool ValidateFontAddress();

    // Port discovery.
    void OnPortSearch(const std::vector<DeviceMapEntry>& deviceMap, const std::string& tag);
    // `identity` names the phone behind the port where the front end knows it (its socket and
    // USB serial number); station mode uses it to know a phone that comes back after its final
    // jump.
    void OnPortArrival(const std::string& portName, const std::string& identity = "");
    void OnPortRemoval(const std::string& portName);

    // Differential compare.
    void OnCompare();
    static bool WindowsEqual(const std::vector<uint8_t>& a, size_t lengthA,
                             const std::vector<uint8_t>& b, size_t lengthB);
    int SumRunBlocks(int n) const;

    // Stops the download at once (a signal to the command line, the window closed): every
    // entry still running becomes Interrupted, for `reason`, and sends nothing more; the ports
    // stay open until OnClose. No verdict is shown.
    void InterruptDownload(const std::string& reason);
    const std::string& InterruptionReason() const { return interruption_; }

    // Moves every text still queued for entry i into its log, however the display is paced.
    void DrainEntryTexts(int i);
    // The verdict of the latest download as the entries stand now.
    DownloadVerdict Verdict() const;
    // What the latest download reads and writes, fixed when it started.
    const DownloadPlan& Plan() const { return plan_; }
    // The port of the phone entry i serves, or served in the latest download once it has left
    // the connected entries; 0 for none.
    int PhonePort(int i) const;

    // Station mode: from StartStation every tagged port that appears starts a phone at once, on
    // the entry of its socket, and every phone runs the plan on its own to its own final jump
    // and verdict. Phones present at the start start at once. False when the start was refused
    // (the reason shown as for a download); no phone has been touched then.
    bool StartStation(const StationOptions& options);
    // Starts no new phone; the running ones finish, and the station ends with the last of them.
    void StopStation();
    // Every running phone stops where it is and is recorded interrupted, for `reason`; the
    // station ends.
    void InterruptStation(const std::string& reason);
    bool StationMode() const { return station_; }
    bool StationStopping() const { return station_ && stationStopping_; }
    const StationCounts& Counts() const { return counts_; }
    // Ports that appeared while every entry served a phone, in order of arrival: each starts
    // when an entry is free.
    std::vector<int> WaitingPorts() const;
    // A phone is in entry i's socket and will not be started: it ended there, came back after
    // its final jump, or arrived once the station started no more phones.
    bool AwaitingRemoval(int i) const;
    // The position entry i's display and counts use: its own once it has one, else the
    // download's.
    EntryPosition PositionOf(int i) const;

    // True from a started download (or station) until no entry can still finish.
    bool DownloadRunning() const { return downloadRunning_; }

    // The download's counts, taken from the entries themselves so that no event can leave them
    // out of step with what they count.
    int connectedCount() const;  // entries with a port
    int activeCount() const;     // entries still downloading, with a port and an open link
    int phaseDoneCount() const;  // active entries that finished the current image or run

    IEngineHost& Host() { return host_; }

    std::array<EntryRecord, kEntryCount> entries;
    DownloadSelection selection;
    // What the latest Download was asked for: when, and the port of every entry then.
    std::chrono::system_clock::time_point downloadStartTime;
    std::array<int, kEntryCount> downloadPorts{};

    int currentKind = 0;
    uint32_t m_dwImageSize = 0;
    uint32_t blockBase = 0;
    uint32_t eraseStart = 0;
    uint32_t byteCount = 0;
    int blockCount = 0;
    int64_t startClock = 0;
    int m_nProgressRefreshMs = 500;

    // The runs of the latest Compare, for the next compare download.
    std::array<CompareRun, kMaxRuns> runTable{};
    int runCount = 0;
    int runCursor = 0;
    int chunkIndex = 0;

    int cpuLoad = 0;
    UpdateIntervalLadder ladder;
    CPerfMonitor perfMonitor;

  private:
    // The plan's positions: the first image, and the one after `pos` (the next compare run, or
    // the next image); false when `pos` was the last.
    EntryPosition PositionFor(int kind, int run) const;
    bool FirstPosition(EntryPosition& pos) const;
    bool NextPosition(EntryPosition& pos) const;
    void ShowSharedPosition(const EntryPosition& pos);
    void StartImage(int i);
    void BeginEntryRun(int i);
    void InterruptRunningEntries(const std::string& reason);
    void SendFinalJump(int i);
    void MoveOn(int i);
    // Station mode.
    int EntryForSocket(int port) const;
    bool PhoneLimitReached() const;
    void StationArrival(int port, const std::string& identity);
    bool TakePort(int port, const std::string& identity);
    void StationRemoval(int port);
    void StartPhone(int i);
    void EndPhones();
    void StartWaitingPorts();
    void CheckStationEnd();
    void EndStation();
    bool SendBlockAt(int i, int index);
    void ShortPhaseEnd(int i);
    void ReleasePhase();
    void StartNextImage();
    void SendFinalJumps();
    bool IsStraggler(const EntryRecord& e, bool startingToo) const;
    void DropStragglers(bool startingToo);
    void OnStragglerGrace();
    void MarkFailed(int i);
    void ReleaseLink(int i);
    void CloseStaleLinks();
    bool RetryAfterBadAnswer(int i);
    void GiveUpTransfer(int i);
    void EndOnLostOutput(int i);
    void CheckDownloadProgress();
    void EndDownload(bool announce);
    void DrainEndedEntries();
    size_t MoveQueuedTexts(int i, size_t most);
    void ShowHeldRepeats(int i);
    bool LoadImages();
    bool OpenEntries();
    void StartEntries();
    void EntryPortChanged(int i, int oldPort);
    void EndOnLostLine(int i);
    bool CompareFiles(const std::string& newPath, const std::string& oldPath);
    void ExtendRun(std::FILE* newFile, std::FILE* oldFile, uint64_t newLength);
    uint32_t BlockAddress(int i, int index) const {
        return entries[i].pos.blockBase + static_cast<uint32_t>(index) * 1024u;
    }

    IEngineHost& host_;
    IClock& clock_;
    bool downloadRunning_ = false;
    // Fixed at Download: a Compare or a change of the controls meanwhile is for the next one.
    DownloadPlan plan_;
    EntryPosition shared_;  // lock-step: the position every entry follows
    std::string interruption_;
    bool station_ = false;
    bool stationStopping_ = false;
    StationOptions stationOptions_;
    StationCounts counts_;
    struct WaitingPort {
        int port;
        std::string identity;
    };
    std::deque<WaitingPort> waiting_;
    std::set<int> presentPorts_;  // ports of the station's sockets that have a device now
    int64_t lastKickTick_ = 0;
    std::array<int64_t, kEntryCount> lastRefresh_{};
    int lastShownMinutes_ = 0;
    int lastShownSeconds_ = 0;
};

}  // namespace tarnflow
