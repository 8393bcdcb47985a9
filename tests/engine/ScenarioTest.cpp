// SPDX-License-Identifier: Apache-2.0
// Randomized scenarios of the download engine: 3 to 20 phones on pseudo-terminals, each played
// by a boot loader model (ScenarioPhone) with its own timing and faults, one to three downloads
// in the same engine, phones leaving and arriving, Port Search between downloads. Time runs on
// the virtual clock only; the answers travel through the real receive threads.
//
// The promises checked:
//   - after every event: an entry still downloading and not waiting for the others has its
//     timer armed (else it would wait for ever), an entry that is not downloading has none, every
//     downloading entry holds a port and an open link, phaseDoneCount() <= activeCount(), and
//     DownloadRunning() is true exactly while an entry downloads;
//   - every download ends (bounded in events, virtual time and in what one phone is sent);
//   - an entry that completed belongs to a phone whose flash holds every block of every image
//     at its place, and that phone was told to start it;
//   - a phone that answered everything soundly and in time, and stayed, completed, unless the
//     system's rule for stragglers let it go: it had not been sent the image's erase yet when
//     the grace after the first phone finished the image ran out (docs/reliability.md).
//
// Seeds: a fixed list of TARNFLOW_SCENARIO_SEEDS (default kDefaultSeeds) seeds, one test each
// (Scenario/EngineScenario.Run/SeedN); run one with --gtest_filter='*/SeedN'. A failure names
// the seed, the download, the event and shows the engine's entries and the last events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScenarioRig.h"
#include "platform/PortNames.h"

namespace tarnflow {
namespace {

using testing::ScenarioPhone;
using testing::WireItem;
using namespace testing::scenario;

constexpr int kDefaultSeeds = 12;
constexpr int kMaxPhones = 20;
// A download that has not ended after this much virtual time or this many events never will:
// the longest legitimate one (three unanswered jumps, a ten-minute erase, per image) is far
// shorter.
constexpr int64_t kDownloadLimitMs = 2 * 60 * 60 * 1000;
constexpr int kEventLimit = 100000;
// What the engine may send one phone in one download: a few dozen items with every retry the
// engine is allowed; more means it asks again and again without end.
constexpr int kItemLimit = 300;
constexpr size_t kLogLength = 40;

// What a flaky phone's faulty answer is; the operator answers a model mismatch.
constexpr WeightedFault kFlakyFaults[] = {
    {Fault::Lose, 20},      {Fault::Damage, 14},       {Fault::Late, 10},
    {Fault::Xoff, 10},      {Fault::NakResend, 10},    {Fault::MismatchYes, 6},
    {Fault::MismatchNo, 4}, {Fault::InvalidCmd, 4},    {Fault::InvalidCmdDamaged, 6},
    {Fault::Failed, 4},     {Fault::FailedDamaged, 6}, {Fault::Unknown, 6},
};

const char* StepName(int step) {
    switch (step) {
        case DL_START:
            return "DL_START";
        case DL_START2:
            return "DL_START2";
        case DL_BOOT_ERASE:
            return "DL_BOOT_ERASE";
        case DL_BOOT_PROGRAM:
            return "DL_BOOT_PROGRAM";
        case DL_ERASE:
            return "DL_ERASE";
        case DL_PROGRAM:
            return "DL_PROGRAM";
        case DL_WAIT:
            return "DL_WAIT";
        case DL_RESET:
            return "DL_RESET";
        case DL_RUN_END:
            return "DL_RUN_END";
        default:
            return "step?";
    }
}

// A phone as the current download sees it.
struct PhoneSlot : RigSlot {
    bool erasing = false;    // has the erase of the current image (or run)
    bool straggler = false;  // had not got that far when the grace after the first finish ended
};

class ScenarioRun : public PhoneRig<PhoneSlot, ScenarioHost> {
  public:
    explicit ScenarioRun(uint32_t seed)
        : PhoneRig(seed, RigRules{"scenario", kLogLength, Fault::MismatchYes, kFlakyFaults}) {}

    void Run();

  private:
    std::string Name(const PhoneSlot& slot) const override {
        return slot.com == slot.number ? Fmt("P%d", slot.number)
                                       : Fmt("P%d(COM%d)", slot.number, slot.com);
    }
    std::string State() override;
    void AfterEvent() override { CheckInvariants(); }
    int64_t NextHappeningDue() const override {
        return arrivals_.empty() ? INT64_MAX : arrivals_.front();
    }
    void HappenNext() override;
    void Unplug(PhoneSlot& slot) override;
    void NoteItem(PhoneSlot& slot, const WireItem& item) override;
    void BeforeAnswer(const PhoneSlot& slot, const Action& action) override;
    std::string ReportContext() const override { return Fmt(", download %d", download_); }
    std::string TimerLabel(int entry) const override {
        return Fmt(" %d (%s)", entry, StepName(engine_.entries[entry].step));
    }
    void AdvanceTo(int64_t ms) override;

    PhoneSlot* AddPhone();
    PhoneSlot* SlotByCom(int com);

    Plan MakePlan(int download);
    void RunDownload(int download);
    void StartParticipants();
    void CheckRefusal(size_t boxesBefore);
    void CheckEnd(const Plan& plan);
    std::string LastTexts(int entry);
    void Aftermath();
    void BetweenDownloads();

    void Arrive();
    void Announce(PhoneSlot& slot);
    void PortSearch();

    void CheckInvariants();
    void NoteStragglers(const PhoneSlot& finisher);
    void MarkStragglers();

    int download_ = 0;
    std::vector<int64_t> arrivals_;  // virtual times of phones arriving during the download
    bool idleWriteReported_ = false;
    bool imageFinished_ = false;          // a phone has finished the current image (or run)
    std::optional<int64_t> graceEndsMs_;  // when the phones still starting are let go
};

PhoneSlot* ScenarioRun::AddPhone() {
    auto slot = std::make_unique<PhoneSlot>();
    slot->number = nextNumber_++;
    slot->phone = std::make_unique<ScenarioPhone>(dir_ + "/phone" + std::to_string(slot->number));
    if (!slot->phone->Valid()) {
        Fail("no phone: " + slot->phone->Error());
        return nullptr;
    }
    // COM<n> for P<n>: the same names on every run of the seed.
    slot->com = PortNames::NumberFor(slot->phone->DevicePath(), slot->number);
    if (slot->com == 0) {
        Fail("no port number for " + slot->phone->DevicePath());
        return nullptr;
    }
    DrawBehaviour(*slot);
    slots_.push_back(std::move(slot));
    return slots_.back().get();
}

PhoneSlot* ScenarioRun::SlotByCom(int com) {
    for (auto& slot : slots_) {
        if (slot->phone->Present() && slot->com == com) {
            return slot.get();
        }
    }
    return nullptr;
}

void ScenarioRun::Run() {
    // Every size from 3 to 20, the small ones more often: each port opened costs the engine's
    // 100 ms settling pause in real time.
    const int phones = Chance(25) ? Uniform(12, kMaxPhones) : Uniform(3, 11);
    xoffLeft_ = Uniform(1, 3);
    for (int k = 0; k < phones && !failed_; ++k) {
        AddPhone();
    }
    if (failed_) {
        return;
    }
    if (Chance(60)) {
        PortSearch();
    } else {
        for (size_t k = 0; k < slots_.size() && !failed_; ++k) {
            Announce(*slots_[k]);
        }
    }
    const int downloads = 1 + (Chance(60) ? 1 : 0) + (Chance(20) ? 1 : 0);
    for (download_ = 1; download_ <= downloads && !failed_; ++download_) {
        if (download_ > 1) {
            BetweenDownloads();
        }
        if (!failed_) {
            RunDownload(download_);
        }
    }
    if (std::getenv("TARNFLOW_SCENARIO_VERBOSE") != nullptr) {
        std::string text = Fmt("seed %u: %d phones at first, %d events", seed_, phones, events_);
        for (const auto& [name, count] : stats_) {
            text += Fmt(", %s %d", name.c_str(), count);
        }
        std::printf("%s\n", text.c_str());
    }
}

Plan ScenarioRun::MakePlan(int download) {
    ClearSelection();
    // Contents differ from one download to the next, so that a block left over from an
    // earlier download is not mistaken for the new one.
    const auto codeSeed = static_cast<uint8_t>(download * 40 + Uniform(0, 39));
    const int blocks = Uniform(1, 4);
    const std::string prefix = dir_ + "/d" + std::to_string(download) + "-";
    const int mode = Uniform(0, 99);
    if (mode < 12) {
        return ComparePlan(blocks, codeSeed, prefix);
    }
    return CodePlan(mode < 37, blocks, codeSeed, prefix);
}

void ScenarioRun::RunDownload(int download) {
    const Plan plan = MakePlan(download);
    imageFinished_ = false;
    graceEndsMs_.reset();
    if (plan.compare) {
        engine_.OnCompare();
        Settle();
    }
    for (auto& slot : slots_) {
        slot->entry = -1;
        slot->erasing = false;
        slot->straggler = false;
        slot->items = 0;
        slot->answers = 0;
        // A phone still holding the line at the start is not a sound one for this download.
        slot->sound = !slot->xoffHeld;
        DrawFaults(*slot);
    }
    arrivals_.clear();
    if (Chance(25) && PresentCount() < kMaxPhones) {
        arrivals_.push_back(clock_.NowMs() + Uniform(0, 100) * 100);
    }

    const size_t boxesBefore = host_.boxes.size();
    Log("download " + std::to_string(download) + ": " + plan.text + ", " +
        std::to_string(PresentCount()) + " phones present");
    host_.yesNo = plan.needsYes ? std::optional<int>(IDYES) : std::nullopt;
    engine_.OnDownload();
    host_.yesNo.reset();
    Settle();
    if (!engine_.DownloadRunning()) {
        CheckRefusal(boxesBefore);
        return;
    }
    StartParticipants();
    ++stats_["downloads"];
    CheckInvariants();
    DrainAll();

    const int64_t startMs = clock_.NowMs();
    const int startEvents = events_;
    while (!failed_ && engine_.DownloadRunning()) {
        if (clock_.NowMs() - startMs > kDownloadLimitMs || events_ - startEvents > kEventLimit) {
            Fail(Fmt("the download did not end: %lld ms of virtual time, %d events",
                     static_cast<long long>(clock_.NowMs() - startMs), events_ - startEvents));
            return;
        }
        for (auto& slot : slots_) {
            if (slot->items > kItemLimit) {
                Fail(Fmt("the engine sent %s %d items in one download: it asks again without end",
                         Name(*slot).c_str(), slot->items));
                return;
            }
        }
        if (!Step(true)) {
            return;
        }
    }
    if (failed_) {
        return;
    }
    Log("download " + std::to_string(download) + " ended");
    for (const auto& slot : slots_) {
        if (slot->entry >= 0) {
            ++stats_[OutcomeName(engine_.entries[slot->entry].outcome)];
            if (engine_.entries[slot->entry].outcome == EntryOutcome::Completed && !slot->sound) {
                ++stats_["completed after faults"];
            }
        }
    }
    CheckEnd(plan);
    Aftermath();
}

void ScenarioRun::StartParticipants() {
    for (int i = 0; i < kEntryCount && !failed_; ++i) {
        const EntryRecord& e = engine_.entries[i];
        if (e.outcome != EntryOutcome::Running) {
            continue;
        }
        PhoneSlot* slot = SlotByCom(e.comPort);
        if (slot == nullptr) {
            Fail(Fmt("entry %d downloads on COM%d, where no phone is", i, e.comPort));
            return;
        }
        slot->entry = i;
    }
}

// A download that did not start: only for a reason that holds.
void ScenarioRun::CheckRefusal(size_t boxesBefore) {
    std::string texts;
    bool noPhone = false;
    int openError = 0;  // the port named by "COM Port(COMM%d) Open Error"
    for (size_t k = boxesBefore; k < host_.boxes.size(); ++k) {
        const std::string& text = host_.boxes[k].text;
        texts += "\"" + text + "\" ";
        noPhone = noPhone || text == "No Phone is connected.";
        int com = 0;
        if (std::sscanf(text.c_str(), "COM Port(COMM%d) Open Error", &com) == 1) {
            openError = com;
        }
    }
    Log("download refused: " + texts);
    ++stats_["refused"];
    if (noPhone) {
        for (int i = 0; i < kEntryCount; ++i) {
            if (engine_.entries[i].comPort != 0) {
                Fail(Fmt("\"No Phone is connected.\" while entry %d holds COM%d", i,
                         engine_.entries[i].comPort));
                return;
            }
        }
        return;
    }
    if (openError > 0) {
        if (PhoneSlot* slot = SlotByCom(openError)) {
            Fail(Fmt("COM%d could not be opened, where %s is present", openError,
                     Name(*slot).c_str()));
        }
        return;
    }
    Fail("the download did not start: " + texts);
}

// The promises about how a download ended. Each broken one is reported; the scenario goes on,
// since the engine itself is still in a consistent state.
void ScenarioRun::CheckEnd(const Plan& plan) {
    std::string wrongFlash;
    std::string notCompleted;
    for (const auto& slotPtr : slots_) {
        const PhoneSlot& slot = *slotPtr;
        if (slot.entry < 0) {
            continue;
        }
        const EntryRecord& e = engine_.entries[slot.entry];
        if (e.outcome == EntryOutcome::Completed) {
            const std::string problem = FlashProblem(*slot.phone, plan.regions);
            if (!problem.empty()) {
                wrongFlash +=
                    Fmt("\n  entry %d Completed, but %s ", slot.entry, Name(slot).c_str()) +
                    problem;
            }
        }
        if (slot.sound && !slot.straggler && slot.phone->Present() &&
            e.outcome != EntryOutcome::Completed) {
            notCompleted +=
                Fmt("\n  %s (%s) -> entry %d ended %s; its last texts:", Name(slot).c_str(),
                    ProfileName(slot.profile), slot.entry, OutcomeName(e.outcome)) +
                LastTexts(slot.entry);
        }
    }
    if (!wrongFlash.empty()) {
        Report("completed phones do not hold the image:" + wrongFlash);
    }
    if (!notCompleted.empty()) {
        Report(
            "phones that answered everything soundly and in time, and were no stragglers, did "
            "not complete:" +
            notCompleted);
    }
}

// The entry's status texts, those still queued included, the last few.
std::string ScenarioRun::LastTexts(int entry) {
    auto& log = host_.log[static_cast<size_t>(entry)];
    CTextQItem item;
    while (engine_.entries[static_cast<size_t>(entry)].textQueue.RemoveHead(item)) {
        log.push_back(item);
    }
    std::string text;
    for (size_t k = log.size() > 3 ? log.size() - 3 : 0; k < log.size(); ++k) {
        text += " \"" + log[k].text + "\"";
    }
    return text;
}

// Answers still on their way after the end reach an engine that must stay where it is.
void ScenarioRun::Aftermath() {
    const int64_t endMs = clock_.NowMs() + 30000;
    while (!failed_ && clock_.NowMs() < endMs) {
        if ((arrivals_.empty() && !PhonesPending()) || !Step(false)) {
            break;
        }
        if (engine_.DownloadRunning()) {
            Fail("the download runs again after it ended");
            return;
        }
    }
    for (auto& slot : slots_) {
        slot->actions.clear();
        if (slot->phone->Present()) {
            slot->phone->DropInput();
            if (slot->xoffHeld && Chance(50)) {
                slot->phone->SendRaw(kXon);
                slot->xoffHeld = false;
                Log(Name(*slot) + " sends XON");
            }
        }
        slot->busyUntilMs = clock_.NowMs();
    }
    arrivals_.clear();
}

void ScenarioRun::BetweenDownloads() {
    for (auto& slot : slots_) {
        if (!failed_ && slot->phone->Present() && Chance(12)) {
            Unplug(*slot);
        }
    }
    const int arrivals = Chance(35) ? Uniform(1, 2) : 0;
    for (int k = 0; k < arrivals && !failed_ && PresentCount() < kMaxPhones; ++k) {
        Arrive();
    }
    if (!failed_ && Chance(75)) {
        PortSearch();
    }
}

void ScenarioRun::Unplug(PhoneSlot& slot) {
    const int entry = ListeningEntry(slot.com);
    const std::string port = PortNames::PortName(slot.com);
    // The hot-plug watch reports the removal too, before or after the receive thread notices
    // the hang-up, or (the command line) not at all.
    const int notice = Uniform(0, 9);
    ++events_;
    Log(Name(slot) + " unplugged" + (entry >= 0 ? Fmt(" (entry %d listening)", entry) : ""));
    slot.sound = false;
    slot.actions.clear();
    ++stats_["unplugs"];
    // The removal notice may end the receive thread itself (the engine lets go of every link
    // when no port is left), before the hang-up does.
    const int before = entry >= 0 ? threadEnds_[entry] : 0;
    if (notice < 2) {
        engine_.OnPortRemoval(port);
        Settle();
        CheckInvariants();
    }
    slot.phone->Unplug();
    if (entry >= 0 && !AwaitReceiverEnd(entry, before)) {
        return;
    }
    Settle();
    CheckInvariants();
    if (notice >= 2 && notice < 8) {
        engine_.OnPortRemoval(port);
        Settle();
        CheckInvariants();
    }
    DrainAll();
}

void ScenarioRun::Arrive() {
    if (PhoneSlot* slot = AddPhone()) {
        ++stats_["arrivals"];
        Announce(*slot);
        DrainAll();
    }
}

// The hot-plug watch reports a new port: an entry must take it while one is free.
void ScenarioRun::Announce(PhoneSlot& slot) {
    int used = 0;
    for (const auto& e : engine_.entries) {
        used += e.comPort != 0 ? 1 : 0;
    }
    ++events_;
    Log("arrival of " + Name(slot));
    engine_.OnPortArrival(PortNames::PortName(slot.com));
    Settle();
    bool placed = false;
    for (const auto& e : engine_.entries) {
        placed = placed || e.comPort == slot.com;
    }
    if (!placed && used < kEntryCount) {
        Fail(Fmt("%s arrived, but no entry took it although %d of %d hold a port",
                 Name(slot).c_str(), used, kEntryCount));
        return;
    }
    CheckInvariants();
}

// Every entry holds the port the device map names in its turn, phones of ours only.
void ScenarioRun::PortSearch() {
    const std::vector<DeviceMapEntry> map = SearchPorts();
    size_t next = 0;
    for (int i = 0; i < kEntryCount; ++i) {
        while (next < map.size() && map[next].deviceName.find(kDeviceTag) == std::string::npos) {
            ++next;
        }
        const std::string expected = next < map.size() ? map[next++].portName : "COM0";
        const int com = engine_.entries[i].comPort;
        if (PortNames::PortName(com) != expected) {
            Fail(Fmt("after Port Search entry %d holds COM%d, where the map says %s", i, com,
                     expected.c_str()));
            return;
        }
    }
    CheckInvariants();
}

// The system's rule for stragglers: when the first phone finishes an image, the phones still
// waiting for the answer to the start request or the jump are let go. Those are the phones that
// have not been sent the image's erase yet when the first acknowledgement of a last block
// reaches the engine.
void ScenarioRun::NoteStragglers(const PhoneSlot& finisher) {
    if (imageFinished_) {
        return;
    }
    imageFinished_ = true;
    graceEndsMs_ = clock_.NowMs() + kStragglerGraceMs;
    Log(Name(finisher) + " finished first");
}

// The grace is over: the phones that have not been sent the erase by now may be let go (those
// answering at this very moment too, since the engine's time-out comes first).
void ScenarioRun::MarkStragglers() {
    graceEndsMs_.reset();
    for (auto& slot : slots_) {
        if (slot->entry >= 0 && !slot->erasing && !slot->straggler) {
            slot->straggler = true;
            ++stats_["stragglers"];
            Log(Name(*slot) + " is a straggler");
        }
    }
}

void ScenarioRun::BeforeAnswer(const PhoneSlot& slot, const Action& action) {
    if (action.finishesImage) {
        NoteStragglers(slot);
    }
}

void ScenarioRun::AdvanceTo(int64_t ms) {
    if (graceEndsMs_ && ms >= *graceEndsMs_) {
        MarkStragglers();
    }
    PhoneRig::AdvanceTo(ms);
}

// A phone arrives during the download, while an entry is left for it.
void ScenarioRun::HappenNext() {
    arrivals_.erase(arrivals_.begin());
    if (PresentCount() < kMaxPhones) {
        Arrive();
    }
}

// The engine writes only while a download runs; an erase and the next start request mark
// where each phone stands in the current image (or run).
void ScenarioRun::NoteItem(PhoneSlot& slot, const WireItem& item) {
    if (!engine_.DownloadRunning() && !idleWriteReported_) {
        idleWriteReported_ = true;
        Report(Fmt("the engine wrote to %s while no download runs", Name(slot).c_str()));
    }
    if (item.kind == WireItem::Kind::Request && !item.bytes.empty()) {
        if (item.Code() == REQ_FLASH_ERASE) {
            slot.erasing = true;
        } else if (item.Code() == REQ_DL_START && slot.erasing) {
            slot.erasing = false;  // the next image or run begins
            imageFinished_ = false;
            graceEndsMs_.reset();
        }
    }
}

void ScenarioRun::CheckInvariants() {
    if (failed_) {
        return;
    }
    int running = 0;
    for (int i = 0; i < kEntryCount; ++i) {
        const EntryRecord& e = engine_.entries[i];
        const bool isRunning = e.outcome == EntryOutcome::Running;
        const bool armed = loop_.TimerArmed(static_cast<uint32_t>(i));
        running += isRunning ? 1 : 0;
        if (isRunning && e.step != DL_WAIT && !armed) {
            Fail(Fmt("entry %d downloads in %s without a timer: it would wait for ever", i,
                     StepName(e.step)));
            return;
        }
        if (!isRunning && armed) {
            Fail(Fmt("entry %d is %s, but its timer is armed", i, OutcomeName(e.outcome)));
            return;
        }
        if (isRunning && (e.comPort == 0 || !e.linkOpen)) {
            Fail(Fmt("entry %d downloads with COM%d and link %s", i, e.comPort,
                     e.linkOpen ? "open" : "closed"));
            return;
        }
    }
    if (engine_.phaseDoneCount() > engine_.activeCount()) {
        Fail(Fmt("phaseDoneCount() %d > activeCount() %d", engine_.phaseDoneCount(),
                 engine_.activeCount()));
        return;
    }
    if (engine_.DownloadRunning() != (running > 0)) {
        Fail(Fmt("DownloadRunning() is %s while %d entries download",
                 engine_.DownloadRunning() ? "true" : "false", running));
        return;
    }
}

std::string ScenarioRun::State() {
    std::string text = Fmt("engine: DownloadRunning %d, connected %d, active %d, phase done %d\n",
                           engine_.DownloadRunning() ? 1 : 0, engine_.connectedCount(),
                           engine_.activeCount(), engine_.phaseDoneCount());
    for (int i = 0; i < kEntryCount; ++i) {
        const EntryRecord& e = engine_.entries[i];
        const bool armed = loop_.TimerArmed(static_cast<uint32_t>(i));
        if (e.comPort == 0 && e.outcome == EntryOutcome::None && !e.linkOpen && !armed) {
            continue;
        }
        std::string phone = "-";
        for (const auto& slot : slots_) {
            if (slot->entry == i) {
                phone = Name(*slot) + " " + ProfileName(slot->profile) +
                        (slot->phone->Present() ? "" : " gone");
            }
        }
        text +=
            Fmt("  entry %2d: COM%d %-9s %-15s link %d block %d retry %d timer %s  [%s]\n", i,
                e.comPort, OutcomeName(e.outcome), StepName(e.step), e.linkOpen, e.blockIndex,
                e.retryPending,
                armed ? Fmt("%lld", static_cast<long long>(loop_.TimerInterval(i))).c_str() : "-",
                phone.c_str());
    }
    return text;
}

class EngineScenario : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EngineScenario, Run) {
    SCOPED_TRACE("seed " + std::to_string(GetParam()));
    ScenarioRun scenario(GetParam());
    scenario.Run();
}

INSTANTIATE_TEST_SUITE_P(Scenario, EngineScenario,
                         SeedRange("TARNFLOW_SCENARIO_SEEDS", kDefaultSeeds), SeedName);

// Seeds beyond the default range that caught faults of an earlier engine: counts that drifted
// (17, 20), healthy phones dropped as stragglers (69), damaged answers retried for ever (35, 70).
INSTANTIATE_TEST_SUITE_P(Regression, EngineScenario, ::testing::Values(17u, 20u, 35u, 69u, 70u),
                         SeedName);

}  // namespace
}  // namespace tarnflow
