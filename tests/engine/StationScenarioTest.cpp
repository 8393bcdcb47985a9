// SPDX-License-Identifier: Apache-2.0
// Randomized scenarios of the engine's station mode: 3 to 26 USB sockets, phones put in and
// taken out at random virtual times, each played by a boot loader model (ScenarioPhone) with its
// own timing and faults, fresh phones plugged into a socket within a second of the last one
// leaving, phones that come back after their final jump, device nodes that the next phone takes
// over on another socket, more phones than entries now and then (waiting ports), a stop at a
// random time, sometimes an interruption after it, sometimes a phone limit. Time runs on the
// virtual clock only; the answers travel through the real receive threads.
//
// The promises checked:
//   - after every event: Counts() equals what the host was told (started = PhoneStarted calls,
//     completed / failed / interrupted = PhoneEnded calls with that outcome, Running() = entries
//     with a phone active); a running phone has its entry timer armed and an entry without one
//     has none; the straggler rule of the lock-step download never acts (its timer is never
//     armed, no "Unknown Error!" but from the answer being judged); a port waits only while no
//     entry can take it; no phone starts after the stop or past the limit; the station has
//     ended once it was stopped (or reached its limit) and no phone runs, and only then;
//   - each phone raises PhoneStarted and PhoneEnded once, the second after its link is released
//     and its texts are all in its log; a phone that ended and stays in its socket, or comes
//     back after its final jump, is not started (nothing is written to it);
//   - a phone that completed holds every block of every image at its place and was told to start
//     it; a phone that answered everything soundly and in time and stayed, completed (unless the
//     station was interrupted); a phone refused for a model mismatch had reported one to a
//     station started to refuse it;
//   - the station ends within bounds of events and virtual time, and stays ended.
//
// Seeds: a fixed list of TARNFLOW_STATION_SCENARIO_SEEDS (default kDefaultSeeds) seeds, one test
// each (StationScenario/EngineStationScenario.Run/SeedN); run one with --gtest_filter='*/SeedN'.
// A failure names the seed and the event and shows the engine's entries and the last events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ScenarioRig.h"
#include "platform/PortNames.h"

namespace tarnflow {
namespace {

using testing::Bytes;
using testing::ScenarioPhone;
using testing::WireItem;
using namespace testing::scenario;

constexpr int kDefaultSeeds = 12;
// A station that has not ended this long after it started, or after this many events, never
// will: the stop comes within three minutes, and the longest phone after it (three unanswered
// jumps, a ten-minute erase, per image) takes far less than the rest.
constexpr int64_t kStationLimitMs = 2 * 60 * 60 * 1000;
constexpr int kEventLimit = 200000;
// What the engine may send one phone: a few dozen items with every retry the engine is allowed.
constexpr int kItemLimit = 300;
constexpr size_t kLogLength = 50;
constexpr int kMaxSockets = 26;
const std::string kUnknownError = "Unknown Error!";
const std::string kCameBack = "came back";

// What a flaky phone's faulty answer is; a model mismatch is settled by the station's start.
constexpr WeightedFault kFlakyFaults[] = {
    {Fault::Lose, 20},         {Fault::Damage, 14},           {Fault::Late, 10},
    {Fault::Xoff, 10},         {Fault::NakResend, 10},        {Fault::Mismatch, 10},
    {Fault::InvalidCmd, 4},    {Fault::InvalidCmdDamaged, 6}, {Fault::Failed, 4},
    {Fault::FailedDamaged, 6}, {Fault::Unknown, 6},
};

int CountText(const std::vector<CTextQItem>& log, const std::string& text) {
    int count = 0;
    for (const auto& item : log) {
        count += item.text.find(text) != std::string::npos ? item.repeat : 0;
    }
    return count;
}

// The window as the station sees it (TestHost), plus what the scenario needs: when each timer
// fires next, so that the clock can be moved to exactly the next timer; the operator's answer to
// the one Yes/No question of the start; and every phone's start and end, as the engine stood
// when it raised them.
class StationHost : public ScenarioHost {
  public:
    using ScenarioHost::ScenarioHost;

    void SetTimer(uint32_t id, int intervalMs) override {
        ScenarioHost::SetTimer(id, intervalMs);
        stragglerTimerArmed = stragglerTimerArmed || id == ID_TIMER_STRAGGLERS;
    }
    int MessageBox(const std::string& text, MessageBoxStyle style) override {
        if (style == MessageBoxStyle::YesNo || style == MessageBoxStyle::YesNoExclamationModal) {
            questions.push_back(text);
        }
        return ScenarioHost::MessageBox(text, style);
    }

    struct Started {
        int entry;
        int phone;
        int port;
    };
    struct Ended {
        int entry;
        int phone;
        EntryOutcome outcome;
        bool linkReleased;
        size_t textsWaiting;
        std::vector<CTextQItem> log;
    };
    void PhoneStarted(int entry) override {
        const EntryRecord& e = engine->entries[static_cast<size_t>(entry)];
        started.push_back(Started{entry, e.phone, e.comPort});
    }
    void PhoneEnded(int entry) override {
        const EntryRecord& e = engine->entries[static_cast<size_t>(entry)];
        ended.push_back(Ended{entry, e.phone, e.outcome, !e.linkOpen && !e.rxThread,
                              e.textQueue.GetCount(), e.textQueue.Log()});
    }
    void StationEnded() override { ++stationEnds; }

    const CDloadEngine* engine = nullptr;
    std::vector<std::string> questions;
    std::vector<Started> started;
    std::vector<Ended> ended;
    int stationEnds = 0;
    bool stragglerTimerArmed = false;
};

struct PhoneSlot : RigSlot {
    int socket = 0;
    std::string node;          // the device node, as the kernel hands them out: reused
    std::string identity;      // socket and serial number; empty when the front end knows none
    int64_t finalJumpMs = -1;  // when it took its first jump after a complete flash

    // What the station did with it.
    bool startExpected = false;   // arrived while the station takes new phones
    bool returnExpected = false;  // came back after its final jump: not to be flashed again
    bool waitingAtStop = false;
    bool leftBeforeStop = false;
    bool started = false;
    bool ended = false;
    bool leftWhileRunning = false;
    int stationPhone = 0;
    EntryOutcome outcome = EntryOutcome::None;
    std::vector<CTextQItem> log;  // its entry's log when it ended
};

struct Socket {
    int com = 0;
    std::string path;  // the USB socket, as udev names it
    PhoneSlot* last = nullptr;
};

// Something the operator or the line does at a moment of virtual time.
struct Happening {
    enum class Kind { Arrive, Remove, Stop, Interrupt };
    Kind kind = Kind::Arrive;
    int64_t dueMs = 0;
    int socket = -1;                      // Arrive: -1 for any empty socket
    std::optional<std::string> identity;  // Arrive: the phone that was there comes back
    PhoneSlot* slot = nullptr;            // Remove
};

class StationRun : public PhoneRig<PhoneSlot, StationHost> {
  public:
    explicit StationRun(uint32_t seed)
        : PhoneRig(seed, RigRules{"station", kLogLength, Fault::Mismatch, kFlakyFaults}) {
        host_.engine = &engine_;
    }

    void Run();

  private:
    std::string Name(const PhoneSlot& slot) const override {
        return Fmt("P%d(COM%d)", slot.number, slot.com);
    }
    std::string State() override;
    void AfterEvent() override;
    int64_t NextHappeningDue() const override {
        return happenings_.empty() ? INT64_MAX : happenings_.front().dueMs;
    }
    void HappenNext() override;
    void Unplug(PhoneSlot& slot) override;
    void NoteItem(PhoneSlot& slot, const WireItem& item) override;

    PhoneSlot* AddPhone(int socket, const std::string& identity);
    void BindNodes();
    bool SocketEmpty(int socket) const;

    Plan MakePlan();
    bool StartStation();
    void Schedule(Happening happening);
    void Arrive(int socket, const std::optional<std::string>& identity);
    void ReportRemoval(PhoneSlot& slot);
    void Stop();
    void PortSearch();
    void AfterEnd(PhoneSlot& slot);

    void Aftermath();
    void CheckEnd();

    void TakeRecords();
    void CheckInvariants();
    bool EntryCouldTake(int i) const;
    PhoneSlot* SlotOfPhone(int stationPhone);

    int nextSerial_ = 1;
    bool writeReported_ = false;

    Plan plan_;
    StationOptions options_;
    std::vector<Socket> sockets_;
    std::vector<Happening> happenings_;  // by due time
    std::set<int> reported_;             // ports the engine was told are present
    bool stationStarted_ = false;
    bool stopRequested_ = false;
    size_t startsBeforeStop_ = 0;
    size_t questionsAtStart_ = 0;
    size_t startsTaken_ = 0;
    size_t endsTaken_ = 0;
    std::array<int, kEntryCount> unknownErrors_{};
    std::array<int, kEntryCount> unknownErrorsPhone_{};
};

// A phone in `socket`, on the lowest device node no present phone holds (the kernel reuses
// ttyACM0 for whichever phone comes first), so that a node moves from socket to socket.
PhoneSlot* StationRun::AddPhone(int socket, const std::string& identity) {
    auto slot = std::make_unique<PhoneSlot>();
    slot->number = nextNumber_++;
    slot->socket = socket;
    slot->com = sockets_[static_cast<size_t>(socket)].com;
    slot->identity = identity;
    for (int node = 0; slot->node.empty(); ++node) {
        const std::string candidate = dir_ + "/ttyACM" + std::to_string(node);
        const bool taken = std::any_of(slots_.begin(), slots_.end(), [&](const auto& other) {
            return other->phone->Present() && other->node == candidate;
        });
        if (!taken) {
            slot->node = candidate;
        }
    }
    slot->phone = std::make_unique<ScenarioPhone>(slot->node);
    if (!slot->phone->Valid()) {
        Fail("no phone: " + slot->phone->Error());
        return nullptr;
    }
    DrawBehaviour(*slot);
    DrawFaults(*slot);
    sockets_[static_cast<size_t>(socket)].last = slot.get();
    slots_.push_back(std::move(slot));
    BindNodes();
    return slots_.back().get();
}

// COM numbers follow sockets, not nodes: each present phone's node is bound to its socket's
// number, as the front end binds a node that moved to another socket.
void StationRun::BindNodes() {
    PortNames::ResetForTesting();
    for (const auto& slot : slots_) {
        if (slot->phone->Present() && PortNames::NumberFor(slot->node, slot->com) != slot->com) {
            Fail(Fmt("%s cannot be bound to COM%d", slot->node.c_str(), slot->com));
            return;
        }
    }
}

bool StationRun::SocketEmpty(int socket) const {
    const PhoneSlot* last = sockets_[static_cast<size_t>(socket)].last;
    return last == nullptr || !last->phone->Present();
}

PhoneSlot* StationRun::SlotOfPhone(int stationPhone) {
    for (auto& slot : slots_) {
        if (slot->started && slot->stationPhone == stationPhone) {
            return slot.get();
        }
    }
    return nullptr;
}

void StationRun::Run() {
    const int socketCount = Chance(20) ? Uniform(kEntryCount + 1, kMaxSockets) : Uniform(3, 12);
    std::vector<int> coms;
    for (int com = 1; com <= 60; ++com) {
        coms.push_back(com);
    }
    for (int k = 0; k < socketCount; ++k) {
        std::swap(coms[static_cast<size_t>(k)], coms[static_cast<size_t>(Uniform(k, 59))]);
        sockets_.push_back(Socket{coms[static_cast<size_t>(k)],
                                  Fmt("pci-0000:00:14.0-usb-0:%d.%d:1.0", k / 4 + 1, k % 4 + 1),
                                  nullptr});
    }
    xoffLeft_ = Uniform(1, 3);
    plan_ = MakePlan();
    options_.acceptModelMismatch = Chance(50);
    options_.phoneLimit = Chance(25) ? Uniform(1, socketCount + 4) : 0;

    // Phones already in their sockets when the station starts, found by Port Search or reported
    // one by one.
    const bool crowded = socketCount > kEntryCount;
    const int initial = crowded && Chance(70) ? kEntryCount
                        : Chance(70)          ? Uniform(1, std::min(socketCount, kEntryCount))
                                              : 0;
    std::vector<int> order(static_cast<size_t>(socketCount));
    for (int k = 0; k < socketCount; ++k) {
        order[static_cast<size_t>(k)] = k;
    }
    for (int k = 0; k < initial && !failed_; ++k) {
        std::swap(order[static_cast<size_t>(k)],
                  order[static_cast<size_t>(Uniform(k, socketCount - 1))]);
        if (PhoneSlot* slot = AddPhone(order[static_cast<size_t>(k)], "")) {
            slot->startExpected = true;
        }
    }
    if (failed_) {
        return;
    }
    if (Chance(50)) {
        PortSearch();
    } else {
        for (const auto& slot : slots_) {
            ++events_;
            Log("before the start: arrival of " + Name(*slot));
            engine_.OnPortArrival(PortNames::PortName(slot->com));
            reported_.insert(slot->com);
            Settle();
        }
    }

    const int64_t stopMs = Uniform(20, 120) * 1000;
    Schedule(Happening{Happening::Kind::Stop, stopMs, -1, std::nullopt, nullptr});
    if (Chance(30)) {
        Schedule(Happening{Happening::Kind::Interrupt, stopMs + Uniform(0, 50) * 100, -1,
                           std::nullopt, nullptr});
    }
    // Phones put in at random times, some after the stop, some just before it (still running
    // when it comes); with more sockets than entries, a rush soon after the start, so that ports
    // wait for an entry.
    const int arrivals = Uniform(socketCount / 2, socketCount + 6);
    for (int k = 0; k < arrivals; ++k) {
        Schedule(Happening{Happening::Kind::Arrive, Uniform(0, (stopMs + 20000) / 100) * 100, -1,
                           std::nullopt, nullptr});
    }
    for (int k = Uniform(0, 2); k > 0; --k) {
        Schedule(Happening{Happening::Kind::Arrive, stopMs - Uniform(0, 50) * 100, -1, std::nullopt,
                           nullptr});
    }
    const int rush = crowded ? Uniform(1, socketCount - kEntryCount + 2) : 0;
    for (int k = 0; k < rush; ++k) {
        Schedule(
            Happening{Happening::Kind::Arrive, Uniform(0, 50) * 100, -1, std::nullopt, nullptr});
    }

    Log(Fmt("%d sockets, %d phones in them, %s, mismatch %s, limit %d, stop at %lld ms",
            socketCount, initial, plan_.text.c_str(),
            options_.acceptModelMismatch ? "accepted" : "refused", options_.phoneLimit,
            static_cast<long long>(stopMs)));
    if (!StartStation()) {
        return;
    }
    const int64_t startMs = clock_.NowMs();
    while (!failed_ && host_.stationEnds == 0) {
        if (clock_.NowMs() - startMs > kStationLimitMs || events_ > kEventLimit) {
            Fail(Fmt("the station did not end: %lld ms of virtual time, %d events",
                     static_cast<long long>(clock_.NowMs() - startMs), events_));
            return;
        }
        for (const auto& slot : slots_) {
            if (slot->items > kItemLimit) {
                Fail(Fmt("the engine sent %s %d items: it asks again without end",
                         Name(*slot).c_str(), slot->items));
                return;
            }
        }
        if (!Step(false)) {
            break;
        }
    }
    if (failed_) {
        return;
    }
    Log("station ended");
    Aftermath();
    CheckEnd();
    if (std::getenv("TARNFLOW_SCENARIO_VERBOSE") != nullptr) {
        const StationCounts& c = engine_.Counts();
        std::string text =
            Fmt("seed %u: %s; %d sockets, %zu phones, limit %d, %d events, %lld ms; started %d, "
                "completed %d, failed %d, interrupted %d",
                seed_, plan_.text.c_str(), socketCount, slots_.size(), options_.phoneLimit, events_,
                static_cast<long long>(clock_.NowMs()), c.started, c.completed, c.failed,
                c.interrupted);
        for (const auto& [name, count] : stats_) {
            text += Fmt(", %s %d", name.c_str(), count);
        }
        std::printf("%s\n", text.c_str());
    }
}

Plan StationRun::MakePlan() {
    ClearSelection();
    const auto codeSeed = static_cast<uint8_t>(Uniform(0, 255));
    const int blocks = Uniform(1, 4);
    const std::string prefix = dir_ + "/";
    const int mode = Uniform(0, 99);
    if (mode < 15) {
        Plan plan;
        DownloadSelection& s = engine_.selection;
        // VPX images only, each in its own area; sizes not a whole number of blocks are padded.
        for (int kind = KIND_VPX_BOOT; kind <= KIND_VPX_FACTORYFS; ++kind) {
            if (!Chance(35) && !(kind == KIND_VPX_FACTORYFS && plan.regions.empty())) {
                continue;
            }
            const size_t size = static_cast<size_t>(Uniform(1, 3)) * kBlockSize -
                                static_cast<size_t>(Chance(30) ? Uniform(1, 700) : 0);
            Bytes image = testing::PatternImage(size, static_cast<uint8_t>(codeSeed + kind));
            s.check[kind] = 1;
            s.imagePath[kind] = prefix + "vpx" + std::to_string(kind) + ".bin";
            WriteImage(s.imagePath[kind], image);
            image.resize((size + kBlockSize - 1) / kBlockSize * kBlockSize, 0xFF);
            const auto area = static_cast<uint32_t>(kind - KIND_VPX_BOOT + 1);
            plan.regions.push_back(
                {"VPX area " + std::to_string(area), ScenarioPhone::VpxAreaAddress(area), image});
            plan.text += Fmt("%sVPX area %u, %zu bytes", plan.text.empty() ? "" : ", ", area, size);
        }
        return plan;
    }
    if (mode < 27) {
        return ComparePlan(blocks, codeSeed, prefix);
    }
    return CodePlan(mode < 50, blocks, codeSeed, prefix);
}

bool StationRun::StartStation() {
    if (plan_.compare) {
        engine_.OnCompare();
        Settle();
    }
    const size_t boxesBefore = host_.boxes.size();
    host_.yesNo = plan_.needsYes ? std::optional<int>(IDYES) : std::nullopt;
    const bool started = engine_.StartStation(options_);
    host_.yesNo.reset();
    questionsAtStart_ = host_.questions.size();
    ++events_;
    Settle();
    if (!started) {
        std::string texts;
        for (size_t k = boxesBefore; k < host_.boxes.size(); ++k) {
            texts += " \"" + host_.boxes[k].text + "\"";
        }
        Fail("the station did not start:" + texts);
        return false;
    }
    stationStarted_ = true;
    Log(Fmt("station started, %d phones", engine_.Counts().started));
    AfterEvent();
    DrainAll();
    return !failed_;
}

void StationRun::Schedule(Happening happening) {
    const auto at =
        std::upper_bound(happenings_.begin(), happenings_.end(), happening.dueMs,
                         [](int64_t due, const Happening& queued) { return due < queued.dueMs; });
    happenings_.insert(at, std::move(happening));
}

void StationRun::HappenNext() {
    const Happening happening = happenings_.front();
    happenings_.erase(happenings_.begin());
    switch (happening.kind) {
        case Happening::Kind::Arrive:
            Arrive(happening.socket, happening.identity);
            return;
        case Happening::Kind::Remove:
            if (happening.slot->phone->Present()) {
                happening.slot->actions.clear();
                Unplug(*happening.slot);
            }
            return;
        case Happening::Kind::Stop:
            Stop();
            return;
        case Happening::Kind::Interrupt:
            ++events_;
            ++stats_["InterruptStation"];
            Log("InterruptStation");
            engine_.InterruptStation("Interrupted by the scenario");
            Settle();
            AfterEvent();
            DrainAll();
            return;
    }
}

void StationRun::Stop() {
    ++events_;
    const std::vector<int> waiting = engine_.WaitingPorts();
    Log(Fmt("StopStation, %zu ports waiting", waiting.size()));
    for (auto& slot : slots_) {
        slot->waitingAtStop =
            std::find(waiting.begin(), waiting.end(), slot->com) != waiting.end() &&
            slot->phone->Present() && !slot->started;
        slot->leftBeforeStop = !slot->phone->Present();
    }
    stopRequested_ = true;
    startsBeforeStop_ = host_.started.size();
    engine_.StopStation();
    Settle();
    AfterEvent();
    DrainAll();
}

// A phone is put in: into `socket`, or any empty one. A phone coming back after its final jump
// has the identity it had; a fresh phone has its own serial number, or none the front end knows.
void StationRun::Arrive(int socket, const std::optional<std::string>& identity) {
    if (socket < 0) {
        std::vector<int> empty;
        for (int k = 0; k < static_cast<int>(sockets_.size()); ++k) {
            if (SocketEmpty(k)) {
                empty.push_back(k);
            }
        }
        if (empty.empty()) {
            return;
        }
        socket = empty[static_cast<size_t>(Uniform(0, static_cast<int>(empty.size()) - 1))];
    } else if (!SocketEmpty(socket)) {
        return;
    }
    const Socket& where = sockets_[static_cast<size_t>(socket)];
    const PhoneSlot* before = where.last;
    std::string name;
    if (identity) {
        name = *identity;
    } else if (Chance(75)) {
        name = where.path + Fmt("|SN%05d", nextSerial_++);
    }
    // The phone before took its final jump; the engine knows it when it comes back by the entry
    // that served its socket, while that entry is free and still holds its identity, within
    // kReturnAfterJumpMs of the jump's sending.
    bool returning = false;
    if (identity && before != nullptr && before->finalJumpMs >= 0) {
        for (int i = 0; i < kEntryCount; ++i) {
            const EntryRecord& e = engine_.entries[i];
            if (e.socketPort == where.com) {
                returning = e.comPort == 0 && !e.phoneActive && e.identity == *identity &&
                            e.finalJumpMs >= 0 &&
                            clock_.NowMs() - e.finalJumpMs <= kReturnAfterJumpMs;
            }
        }
    }
    PhoneSlot* slot = AddPhone(socket, name);
    if (slot == nullptr) {
        return;
    }
    const bool limitReached =
        options_.phoneLimit > 0 && engine_.Counts().started >= options_.phoneLimit;
    slot->returnExpected = returning;
    slot->startExpected = !returning && !stopRequested_ && !limitReached;
    ++events_;
    ++stats_[identity ? "returns" : "arrivals"];
    Log("arrival of " + Name(*slot) + " " + ProfileName(slot->profile) + " on " + slot->node +
        (identity ? " (the phone before, back after its final jump)" : "") +
        (returning ? ", not to be flashed" : ""));
    reported_.insert(slot->com);
    engine_.OnPortArrival(PortNames::PortName(slot->com), name);
    Settle();
    AfterEvent();
    if (failed_) {
        return;
    }
    const std::vector<int>& waiting = engine_.WaitingPorts();
    const bool waits = std::find(waiting.begin(), waiting.end(), slot->com) != waiting.end();
    if (waits) {
        ++stats_["waited"];
    }
    if (returning) {
        ++stats_["not flashed again"];
    }
    if (slot->startExpected && engine_.StationMode() && !slot->started && !waits) {
        Fail(Fmt("%s arrived, but neither started nor waits", Name(*slot).c_str()));
        return;
    }
    if (!slot->startExpected && (slot->started || waits)) {
        Fail(Fmt("%s arrived when no phone may start, but it %s", Name(*slot).c_str(),
                 slot->started ? "started" : "waits"));
        return;
    }
    if (returning) {
        for (int i = 0; i < kEntryCount; ++i) {
            const EntryRecord& e = engine_.entries[i];
            if (e.comPort == slot->com && CountText(e.textQueue.Log(), kCameBack) == 0) {
                Fail(Fmt("entry %d's log does not say that %s came back", i, Name(*slot).c_str()));
                return;
            }
        }
    }
    DrainAll();
}

void StationRun::ReportRemoval(PhoneSlot& slot) {
    ++events_;
    Log("removal of COM" + std::to_string(slot.com) + " reported");
    reported_.erase(slot.com);
    engine_.OnPortRemoval(PortNames::PortName(slot.com));
    Settle();
    AfterEvent();
}

// The phone is pulled out. The hot-plug watch reports it before or after the receive thread
// notices the hang-up.
void StationRun::Unplug(PhoneSlot& slot) {
    const int entry = ListeningEntry(slot.com);
    const bool noticeFirst = Chance(30);
    ++events_;
    ++stats_["unplugs"];
    Log(Name(slot) + " unplugged" + (entry >= 0 ? Fmt(" (entry %d listening)", entry) : ""));
    if (slot.started && !slot.ended) {
        slot.leftWhileRunning = true;
    }
    slot.actions.clear();
    const int before = entry >= 0 ? threadEnds_[entry] : 0;
    if (noticeFirst) {
        ReportRemoval(slot);
    }
    slot.phone->Unplug();
    if (entry >= 0 && !AwaitReceiverEnd(entry, before)) {
        return;
    }
    Settle();
    AfterEvent();
    if (!noticeFirst) {
        ReportRemoval(slot);
    }
    // Now and then a fresh phone goes into the socket within a second.
    if (Chance(50)) {
        Schedule(Happening{Happening::Kind::Arrive, clock_.NowMs() + Uniform(1, 10) * 100,
                           slot.socket, std::nullopt, nullptr});
    }
    DrainAll();
}

// A phone has ended in its socket: the operator takes it out after a while (or forgets it), or
// it starts its new code and enumerates again with the same identity.
void StationRun::AfterEnd(PhoneSlot& slot) {
    if (!slot.phone->Present()) {
        return;
    }
    const int64_t now = clock_.NowMs();
    if (slot.outcome == EntryOutcome::Completed && !slot.identity.empty() && Chance(25)) {
        const int64_t out = now + Uniform(1, 5) * 100;
        Schedule(Happening{Happening::Kind::Remove, out, -1, std::nullopt, &slot});
        Schedule(Happening{Happening::Kind::Arrive, out + Uniform(1, 9) * 100, slot.socket,
                           slot.identity, nullptr});
        return;
    }
    if (Chance(75)) {
        Schedule(Happening{Happening::Kind::Remove, now + Uniform(0, 50) * 100, -1, std::nullopt,
                           &slot});
    }
}

void StationRun::PortSearch() {
    for (const auto& slot : slots_) {
        if (slot->phone->Present()) {
            reported_.insert(slot->com);
        }
    }
    SearchPorts();
    for (const auto& slot : slots_) {
        const bool held = std::any_of(engine_.entries.begin(), engine_.entries.end(),
                                      [&](const EntryRecord& e) { return e.comPort == slot->com; });
        if (!held) {
            Fail(Fmt("after Port Search no entry holds %s", Name(*slot).c_str()));
            return;
        }
    }
}

// Answers still on their way after the end reach an engine that must stay ended.
void StationRun::Aftermath() {
    const int64_t endMs = clock_.NowMs() + 30000;
    while (!failed_ && clock_.NowMs() < endMs) {
        if (!PhonesPending()) {
            break;
        }
        happenings_.clear();
        if (!Step(false)) {
            break;
        }
        if (engine_.StationMode() || engine_.DownloadRunning() || host_.stationEnds != 1) {
            Fail("the station runs again after it ended");
            return;
        }
    }
}

// The promises about the phones of the whole station. Each broken one is reported.
void StationRun::CheckEnd() {
    TakeRecords();
    const StationCounts& c = engine_.Counts();
    if (host_.stationEnds != 1) {
        Report(Fmt("StationEnded was raised %d times", host_.stationEnds));
    }
    if (c.Running() != 0 || host_.started.size() != host_.ended.size()) {
        Report(Fmt("the station ended with %d phones running, %zu started and %zu ended",
                   c.Running(), host_.started.size(), host_.ended.size()));
    }
    std::string wrongFlash;
    std::string notCompleted;
    std::string neverStarted;
    for (const auto& slotPtr : slots_) {
        const PhoneSlot& slot = *slotPtr;
        if (slot.outcome == EntryOutcome::Completed) {
            const std::string problem = FlashProblem(*slot.phone, plan_.regions);
            if (!problem.empty()) {
                wrongFlash += Fmt("\n  phone %d (%s) completed, but ", slot.stationPhone,
                                  Name(slot).c_str()) +
                              problem;
            }
        }
        if (slot.started && slot.sound && !slot.leftWhileRunning &&
            slot.outcome != EntryOutcome::Completed && slot.outcome != EntryOutcome::Interrupted) {
            std::string texts;
            for (size_t k = slot.log.size() > 3 ? slot.log.size() - 3 : 0; k < slot.log.size();
                 ++k) {
                texts += " \"" + slot.log[k].text + "\"";
            }
            notCompleted +=
                Fmt("\n  phone %d (%s, %s) ended %s; its last texts:", slot.stationPhone,
                    Name(slot).c_str(), ProfileName(slot.profile), OutcomeName(slot.outcome)) +
                texts;
        }
        const bool limitReached = options_.phoneLimit > 0 && c.started >= options_.phoneLimit;
        if (slot.startExpected && !slot.started && !slot.leftBeforeStop && !slot.waitingAtStop &&
            !limitReached) {
            neverStarted += "\n  " + Name(slot);
        }
    }
    if (!wrongFlash.empty()) {
        Report("completed phones do not hold the images:" + wrongFlash);
    }
    if (!notCompleted.empty()) {
        Report(
            "phones that answered everything soundly and in time, and stayed, did not "
            "complete:" +
            notCompleted);
    }
    if (!neverStarted.empty()) {
        Report(
            "phones that arrived while the station took phones, and stayed until the stop "
            "without waiting, never started:" +
            neverStarted);
    }
}

// The engine writes only to a phone it started, and only while the station runs; a jump after a
// complete flash is the phone's final one.
void StationRun::NoteItem(PhoneSlot& slot, const WireItem& item) {
    if (!writeReported_ && (!slot.started || host_.stationEnds > 0)) {
        writeReported_ = true;
        Report(Fmt("the engine wrote to %s, %s", Name(slot).c_str(),
                   slot.started ? "after the station ended" : "which it never started"));
    }
    if (item.kind == WireItem::Kind::Request && item.Code() == REQ_JUMP &&
        slot.phone->FlashComplete() && slot.finalJumpMs < 0) {
        slot.finalJumpMs = clock_.NowMs();
    }
}

void StationRun::AfterEvent() {
    TakeRecords();
    CheckInvariants();
}

// The phones started and ended since the last look, as the host was told, matched to the phones
// of the scenario.
void StationRun::TakeRecords() {
    for (; startsTaken_ < host_.started.size() && !failed_; ++startsTaken_) {
        const StationHost::Started& record = host_.started[startsTaken_];
        if (record.phone != static_cast<int>(startsTaken_) + 1) {
            Fail(Fmt("PhoneStarted(%d) number %zu holds phone number %d", record.entry,
                     startsTaken_ + 1, record.phone));
            return;
        }
        if (stopRequested_ && startsTaken_ >= startsBeforeStop_) {
            Fail(Fmt("phone %d started on COM%d after the stop", record.phone, record.port));
            return;
        }
        PhoneSlot* slot = nullptr;
        for (const Socket& socket : sockets_) {
            if (socket.com == record.port) {
                slot = socket.last;
            }
        }
        if (slot == nullptr) {
            Fail(Fmt("phone %d started on COM%d, a socket no phone was put in", record.phone,
                     record.port));
            return;
        }
        if (slot->started || slot->returnExpected) {
            Fail(Fmt("phone %d started on %s, which %s", record.phone, Name(*slot).c_str(),
                     slot->started ? Fmt("had started as phone %d", slot->stationPhone).c_str()
                                   : "came back after its final jump"));
            return;
        }
        slot->started = true;
        slot->entry = record.entry;
        slot->stationPhone = record.phone;
        ++stats_["started"];
        Log(Fmt("phone %d starts on entry %d: %s", record.phone, record.entry,
                Name(*slot).c_str()));
    }
    for (; endsTaken_ < host_.ended.size() && !failed_; ++endsTaken_) {
        const StationHost::Ended& record = host_.ended[endsTaken_];
        PhoneSlot* slot = SlotOfPhone(record.phone);
        if (slot == nullptr || slot->ended || slot->entry != record.entry) {
            Fail(Fmt("PhoneEnded(%d) for phone %d, which %s", record.entry, record.phone,
                     slot == nullptr ? "never started"
                     : slot->ended   ? "had ended"
                                     : "started on another entry"));
            return;
        }
        slot->ended = true;
        slot->outcome = record.outcome;
        slot->log = record.log;
        ++stats_[OutcomeName(record.outcome)];
        Log(Fmt("phone %d ends %s", record.phone, OutcomeName(record.outcome)));
        if (record.outcome != EntryOutcome::Completed && record.outcome != EntryOutcome::Failed &&
            record.outcome != EntryOutcome::Interrupted) {
            Fail(Fmt("phone %d ended %s", record.phone, OutcomeName(record.outcome)));
            return;
        }
        if (!record.linkReleased || record.textsWaiting != 0) {
            Fail(Fmt("phone %d ended with its link %s and %zu texts still queued", record.phone,
                     record.linkReleased ? "released" : "still held", record.textsWaiting));
            return;
        }
        const int refused = CountText(record.log, kModelMismatchRefusedText);
        if (refused > 0 && (options_.acceptModelMismatch || !slot->mismatchSent)) {
            Fail(Fmt("phone %d was refused for a model mismatch, but %s", record.phone,
                     options_.acceptModelMismatch ? "the station accepts one"
                                                  : "it never reported one"));
            return;
        }
        AfterEnd(*slot);
    }
}

// Whether entry i could take a waiting port now: free, and not kept for a socket that has a
// phone of its own.
bool StationRun::EntryCouldTake(int i) const {
    const EntryRecord& e = engine_.entries[i];
    if (e.comPort != 0 || e.phoneActive) {
        return false;
    }
    const std::vector<int>& waiting = engine_.WaitingPorts();
    return e.socketPort == 0 || reported_.count(e.socketPort) == 0 ||
           std::find(waiting.begin(), waiting.end(), e.socketPort) != waiting.end();
}

void StationRun::CheckInvariants() {
    if (failed_) {
        return;
    }
    const StationCounts& c = engine_.Counts();
    int completed = 0;
    int failedCount = 0;
    int interrupted = 0;
    for (const auto& record : host_.ended) {
        completed += record.outcome == EntryOutcome::Completed ? 1 : 0;
        failedCount += record.outcome == EntryOutcome::Failed ? 1 : 0;
        interrupted += record.outcome == EntryOutcome::Interrupted ? 1 : 0;
    }
    int active = 0;
    for (const auto& e : engine_.entries) {
        active += e.phoneActive ? 1 : 0;
    }
    if (c.started != static_cast<int>(host_.started.size()) || c.completed != completed ||
        c.failed != failedCount || c.interrupted != interrupted || c.Running() != active) {
        Fail(
            Fmt("Counts() started %d completed %d failed %d interrupted %d running %d, where the "
                "host saw %zu starts, %d completed, %d failed, %d interrupted and %d entries "
                "have a phone active",
                c.started, c.completed, c.failed, c.interrupted, c.Running(), host_.started.size(),
                completed, failedCount, interrupted, active));
        return;
    }
    if (options_.phoneLimit > 0 && c.started > options_.phoneLimit) {
        Fail(Fmt("%d phones started, past the limit of %d", c.started, options_.phoneLimit));
        return;
    }
    for (int i = 0; i < kEntryCount; ++i) {
        const EntryRecord& e = engine_.entries[i];
        const bool running = e.outcome == EntryOutcome::Running;
        const bool armed = loop_.TimerArmed(static_cast<uint32_t>(i));
        if (running && !armed) {
            Fail(Fmt("entry %d runs phone %d without a timer: it would wait for ever", i, e.phone));
            return;
        }
        if (!running && armed) {
            Fail(Fmt("entry %d is %s, but its timer is armed", i, OutcomeName(e.outcome)));
            return;
        }
        if (running && (!e.phoneActive || e.comPort == 0 || !e.linkOpen)) {
            Fail(Fmt("entry %d runs with phone %s, COM%d and link %s", i,
                     e.phoneActive ? "active" : "inactive", e.comPort,
                     e.linkOpen ? "open" : "closed"));
            return;
        }
        // A refusal, or an answer to a Retry Packet, names the entry whose answer is judged;
        // any other "Unknown Error!" is the lock-step straggler rule dropping a phone.
        const int unknown = CountText(e.textQueue.Log(), kUnknownError);
        if (unknownErrorsPhone_[i] != e.phone) {
            unknownErrorsPhone_[i] = e.phone;
            unknownErrors_[i] = 0;
        }
        if (unknown > unknownErrors_[i] && i != answeringEntry_) {
            Fail(
                Fmt("\"%s\" for phone %d on entry %d with no answer of its own judged: dropped "
                    "as a straggler",
                    kUnknownError.c_str(), e.phone, i));
            return;
        }
        unknownErrors_[i] = unknown;
    }
    if (host_.stragglerTimerArmed) {
        Fail("the lock-step straggler timer was armed in station mode");
        return;
    }
    if (host_.questions.size() > questionsAtStart_) {
        Fail("the station asked: \"" + host_.questions.back() + "\"");
        return;
    }
    const bool ended = host_.stationEnds > 0;
    if (host_.stationEnds > 1) {
        Fail(Fmt("StationEnded raised %d times", host_.stationEnds));
        return;
    }
    if (engine_.StationMode() == ended || engine_.DownloadRunning() == ended) {
        Fail(Fmt("StationEnded %s, but StationMode() %d and DownloadRunning() %d",
                 ended ? "raised" : "not raised", engine_.StationMode() ? 1 : 0,
                 engine_.DownloadRunning() ? 1 : 0));
        return;
    }
    const bool limitReached = options_.phoneLimit > 0 && c.started >= options_.phoneLimit;
    if (ended && c.Running() != 0) {
        Fail(Fmt("the station ended with %d phones running", c.Running()));
        return;
    }
    if (!ended && (stopRequested_ || limitReached) && c.Running() == 0) {
        Fail(limitReached ? "the phone limit is reached and no phone runs, but the station goes on"
                          : "the station was stopped and no phone runs, but it goes on");
        return;
    }
    if (ended) {
        return;
    }
    const std::vector<int>& waiting = engine_.WaitingPorts();
    if ((stopRequested_ || limitReached) && !waiting.empty()) {
        Fail(Fmt("%zu ports wait although no phone may start", waiting.size()));
        return;
    }
    for (size_t k = 0; k < waiting.size(); ++k) {
        const int port = waiting[k];
        const bool held = std::any_of(engine_.entries.begin(), engine_.entries.end(),
                                      [port](const EntryRecord& e) { return e.comPort == port; });
        if (held || std::count(waiting.begin(), waiting.end(), port) != 1 ||
            reported_.count(port) == 0) {
            Fail(Fmt("COM%d waits, though it is %s", port,
                     held ? "held by an entry" : "listed twice or gone"));
            return;
        }
    }
    if (!waiting.empty()) {
        for (int i = 0; i < kEntryCount; ++i) {
            if (EntryCouldTake(i)) {
                Fail(Fmt("COM%d waits while entry %d is free", waiting.front(), i));
                return;
            }
        }
    }
}

std::string StationRun::State() {
    const StationCounts& c = engine_.Counts();
    std::string text =
        Fmt("station: mode %d stopping %d, started %d completed %d failed %d "
            "interrupted %d, waiting",
            engine_.StationMode() ? 1 : 0, engine_.StationStopping() ? 1 : 0, c.started,
            c.completed, c.failed, c.interrupted);
    for (const int port : engine_.WaitingPorts()) {
        text += Fmt(" COM%d", port);
    }
    text += "\n";
    for (int i = 0; i < kEntryCount; ++i) {
        const EntryRecord& e = engine_.entries[i];
        const bool armed = loop_.TimerArmed(static_cast<uint32_t>(i));
        if (e.socketPort == 0 && e.comPort == 0 && e.outcome == EntryOutcome::None && !armed) {
            continue;
        }
        text +=
            Fmt("  entry %2d: socket COM%d port COM%d phone %d%s%s %-11s step %d link %d "
                "block %d timer %s\n",
                i, e.socketPort, e.comPort, e.phone, e.phoneActive ? " active" : "",
                engine_.AwaitingRemoval(i) ? " awaiting removal" : "", OutcomeName(e.outcome),
                e.step, e.linkOpen, e.blockIndex,
                armed ? Fmt("%lld", static_cast<long long>(loop_.TimerInterval(i))).c_str() : "-");
    }
    return text;
}

class EngineStationScenario : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EngineStationScenario, Run) {
    SCOPED_TRACE("seed " + std::to_string(GetParam()));
    StationRun scenario(GetParam());
    scenario.Run();
}

INSTANTIATE_TEST_SUITE_P(StationScenario, EngineStationScenario,
                         SeedRange("TARNFLOW_STATION_SCENARIO_SEEDS", kDefaultSeeds), SeedName);

}  // namespace
}  // namespace tarnflow
