// SPDX-License-Identifier: Apache-2.0
// The mechanics of the randomized scenarios, lock-step download and station alike: the engine on
// a virtual clock, the phones on pseudo-terminals taking what it writes and answering at their
// own pace and with their own faults, the answers handed to the engine in an order drawn from
// the seed, and the event log a failure shows. A run derives from PhoneRig and says what differs
// through the hooks: what a phone's arrival, removal or other happening does, what is checked
// after each event, how an item written to a phone and an answer finishing an image are noted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "EngineHarness.h"
#include "ScenarioParts.h"
#include "ScenarioPhone.h"
#include "platform/PortNames.h"

namespace tarnflow::testing::scenario {

// What a phone is and does, whatever the run makes of it.
struct RigSlot {
    int number = 0;  // P<number> in the log
    int com = 0;
    Profile profile = Profile::Sound;
    Fault refusal = Fault::None;  // Refusing: the one it gives
    std::unique_ptr<ScenarioPhone> phone;
    std::deque<Action> actions;  // by due time
    int64_t busyUntilMs = 0;     // the loader handles one item after the other
    int64_t paceMs = 100;        // how quickly it answers a request
    bool xoffHeld = false;
    bool sound = true;  // answered everything soundly and in time so far
    int items = 0;
    int answers = 0;
    int faultsFrom = 0;  // Damaging, Refusing, Silent: the first answer that goes wrong
    std::optional<int> unplugAfterItems;
    int64_t unplugDelayMs = 0;
    bool mismatchSent = false;  // answered with a model mismatch
    int entry = -1;             // the entry it runs on; -1: none
};

struct WeightedFault {
    Fault fault;
    int weight;  // out of 100
};

// What a run sets for the rig.
struct RigRules {
    const char* folder;  // the temporary folder is /tmp/tarnflow-<folder>-XXXXXX
    size_t logLength;    // how many events a failure shows
    Fault mismatch;      // the model mismatch a flaky or refusing phone answers with
    std::span<const WeightedFault> flakyFaults;  // a flaky phone's faulty answer, by weight
};

// Which block of `regions` differs in the phone's flash, or what else keeps it from starting
// the images; empty when it holds them all and was told to start them.
inline std::string FlashProblem(const ScenarioPhone& phone, const std::vector<Region>& regions) {
    for (const Region& region : regions) {
        for (size_t at = 0; at < region.bytes.size(); at += kBlockSize) {
            const Bytes expected = testing::BlockAt(region.bytes, at);
            const auto address = static_cast<uint32_t>(region.address + at);
            const Bytes* held = phone.FlashBlock(address);
            if (held != nullptr && *held == expected) {
                continue;
            }
            std::string found = "nothing (erased)";
            if (held != nullptr) {
                found = "other data";
                for (const Region& other : regions) {
                    for (size_t k = 0; k < other.bytes.size(); k += kBlockSize) {
                        if (testing::BlockAt(other.bytes, k) == *held) {
                            found = Fmt("block %zu of the %s", k / kBlockSize, other.name.c_str());
                        }
                    }
                }
            }
            return Fmt("holds %s at 0x%X, where block %zu of the %s belongs", found.c_str(),
                       address, at / kBlockSize, region.name.c_str());
        }
    }
    if (!phone.JumpedAfterFlash()) {
        return "was never told to start its new flash (no jump after the last block)";
    }
    return {};
}

// The seeds a scenario suite runs: 1 to the count in `variable` from the environment, else to
// `fallback`.
inline auto SeedRange(const char* variable, int fallback) {
    const char* text = std::getenv(variable);
    int count = text != nullptr ? std::atoi(text) : 0;
    if (count <= 0) {
        count = fallback;
    }
    return ::testing::Range<uint32_t>(1, static_cast<uint32_t>(count) + 1);
}

inline std::string SeedName(const ::testing::TestParamInfo<uint32_t>& info) {
    return "Seed" + std::to_string(info.param);
}

// `Slot` derives from RigSlot, `Host` from ScenarioHost.
template <typename Slot, typename Host>
class PhoneRig {
    static_assert(std::is_base_of_v<RigSlot, Slot> && std::is_base_of_v<ScenarioHost, Host>);

  public:
    PhoneRig(uint32_t seed, const RigRules& rules);
    virtual ~PhoneRig();
    PhoneRig(const PhoneRig&) = delete;
    PhoneRig& operator=(const PhoneRig&) = delete;

  protected:
    // Randomness from the seed only, the same on every platform.
    int Uniform(int lo, int hi) { return lo + static_cast<int>(rng_() % (hi - lo + 1)); }
    bool Chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }

    virtual std::string Name(const Slot& slot) const = 0;
    // The engine's state for a failure's report.
    virtual std::string State() = 0;
    // The checks after every event.
    virtual void AfterEvent() = 0;
    // When the next happening of the run (not a timer, not a phone's action) is due, and
    // carrying it out.
    virtual int64_t NextHappeningDue() const = 0;
    virtual void HappenNext() = 0;
    virtual void Unplug(Slot& slot) = 0;
    // The engine wrote `item` to the phone, before the phone takes it.
    virtual void NoteItem(Slot& slot, const WireItem& item) = 0;
    // The phone's answer is about to reach the engine.
    virtual void BeforeAnswer(const Slot& /*slot*/, const Action& /*action*/) {}
    // What a failure names between the seed and the event.
    virtual std::string ReportContext() const { return {}; }
    virtual std::string TimerLabel(int entry) const { return Fmt(" %d", entry); }
    virtual void AdvanceTo(int64_t ms) {
        loop_.AdvanceBy(std::max<int64_t>(ms - clock_.NowMs(), 0));
    }

    void OnLoopMessage(const Message& message);
    void Settle() { loop_.DispatchPosted(); }
    int ListeningEntry(int com);
    int PresentCount() const;
    bool PhonesPending() const;

    // A new phone's profile, refusal and pace; the faults it will show.
    void DrawBehaviour(Slot& slot);
    void DrawFaults(Slot& slot);

    void ClearSelection();
    Plan ComparePlan(int blocks, uint8_t codeSeed, const std::string& prefix);
    Plan CodePlan(bool bootChange, int blocks, uint8_t codeSeed, const std::string& prefix);

    // One event; false when nothing is left to happen. `downloadRuns`: an entry downloads, so
    // an entry timer, a phone's action or a happening must be pending, else it waits for ever.
    bool Step(bool downloadRuns);
    void PhoneBatch(int64_t due);
    bool AwaitReceiverEnd(int entry, int threadEndsBefore);
    std::vector<DeviceMapEntry> SearchPorts();

    void DrainAll();
    void WaitOutputFlushed();
    void TakeItem(Slot& slot, const WireItem& item);
    Fault ChooseFault(Slot& slot);
    int64_t AnswerDelay(const Slot& slot, const WireItem& item, bool erase);
    void ScheduleAction(Slot& slot, Action action);

    void Fail(const std::string& text);
    void Report(const std::string& text);
    void Log(const std::string& text);

    const RigRules rules_;
    uint32_t seed_;
    std::mt19937 rng_;
    std::string dir_;
    std::string statPath_;
    bool failed_ = false;
    int events_ = 0;
    int xoffLeft_ = 0;
    int nextNumber_ = 1;
    int answeringEntry_ = -1;  // the entry whose answer the engine is judging now
    std::deque<std::string> log_;
    std::deque<Message> heldPackets_;
    std::array<int, kEntryCount> threadEnds_{};
    std::map<std::string, int> stats_;  // what the scenario did, for TARNFLOW_SCENARIO_VERBOSE

    VirtualClock clock_;
    MessageLoop loop_{clock_, &clock_};
    Host host_{loop_, clock_};
    std::vector<std::unique_ptr<Slot>> slots_;
    // Last, so that it goes first: its links and threads stop before the phones go.
    CDloadEngine engine_{host_, clock_};
};

template <typename Slot, typename Host>
PhoneRig<Slot, Host>::PhoneRig(uint32_t seed, const RigRules& rules)
    : rules_(rules), seed_(seed), rng_(seed) {
    PortNames::ResetForTesting();
    std::string pattern = std::string("/tmp/tarnflow-") + rules.folder + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no temp folder";
    }
    dir_ = pattern;
    statPath_ = dir_ + "/stat";
    std::ofstream(statPath_) << "cpu  100 0 0 100 0 0 0 0\ncpu0 100 0 0 100 0 0 0 0\n";
    loop_.SetHandlers([this](const Message& message) { OnLoopMessage(message); },
                      [this](uint32_t id) { engine_.OnTimer(id); });
    engine_.OnInitDialog(statPath_);
}

template <typename Slot, typename Host>
PhoneRig<Slot, Host>::~PhoneRig() {
    engine_.OnClose();
    loop_.DispatchPosted();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Answers are held back and handed to the engine in the order the scenario chose; every other
// message goes through at once.
template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::OnLoopMessage(const Message& message) {
    if (message.message == WM_RX_PACKET) {
        heldPackets_.push_back(message);
        return;
    }
    engine_.OnMessage(message);
    if (message.message == WM_RX_THREAD_END && message.wParam < kEntryCount) {
        ++threadEnds_[message.wParam];
    }
}

// The entry whose receive thread reads this port now; -1 when nobody listens (an answer then
// goes nowhere).
template <typename Slot, typename Host>
int PhoneRig<Slot, Host>::ListeningEntry(int com) {
    for (int i = 0; i < kEntryCount; ++i) {
        EntryRecord& e = engine_.entries[i];
        if (e.rxThread && rxStopFlag[i].load() == 0 && e.link.portNumber == com &&
            e.link.Port().IsOpen()) {
            return i;
        }
    }
    return -1;
}

template <typename Slot, typename Host>
int PhoneRig<Slot, Host>::PresentCount() const {
    int count = 0;
    for (const auto& slot : slots_) {
        count += slot->phone->Present() ? 1 : 0;
    }
    return count;
}

template <typename Slot, typename Host>
bool PhoneRig<Slot, Host>::PhonesPending() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const auto& slot) {
        return slot->phone->Present() && !slot->actions.empty();
    });
}

template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::DrawBehaviour(Slot& slot) {
    const int roll = Uniform(0, 99);
    slot.profile = roll < 45   ? Profile::Sound
                   : roll < 60 ? Profile::Slow
                   : roll < 88 ? Profile::Flaky
                   : roll < 92 ? Profile::Damaging
                   : roll < 96 ? Profile::Refusing
                               : Profile::Silent;
    const Fault refusals[] = {Fault::NakResend, Fault::InvalidCmdDamaged, Fault::FailedDamaged,
                              Fault::Unknown, rules_.mismatch};
    slot.refusal = refusals[Uniform(0, 4)];
    slot.paceMs = Uniform(1, 5) * 50;
    slot.busyUntilMs = clock_.NowMs();
}

template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::DrawFaults(Slot& slot) {
    slot.faultsFrom = Uniform(0, 8);
    slot.unplugAfterItems.reset();
    if (Chance(10)) {
        slot.unplugAfterItems = Uniform(1, 14);
        slot.unplugDelayMs = Uniform(0, 60) * 100;
    }
}

template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::ClearSelection() {
    DownloadSelection& s = engine_.selection;
    s.check.fill(0);
    for (auto& path : s.imagePath) {
        path.clear();
    }
    s.m_strFontAddress.clear();
    s.m_bChangeBootArea = 0;
    s.m_nDloadType = 0;
}

// Compare: NEW differs from OLD in its only window, so the one run is the whole image.
template <typename Slot, typename Host>
Plan PhoneRig<Slot, Host>::ComparePlan(int blocks, uint8_t codeSeed, const std::string& prefix) {
    Plan plan;
    DownloadSelection& s = engine_.selection;
    const Bytes code = testing::PhoneCodeImage(blocks * kBlockSize, 0, codeSeed);
    Bytes old = code;
    old[static_cast<size_t>(Uniform(1, 900))] ^= 0x5A;
    s.check[KIND_CODE_NEW] = 1;
    s.m_nDloadType = DOWNLOAD_COMPARE;
    s.imagePath[KIND_CODE_NEW] = prefix + "new.bin";
    s.imagePath[KIND_CODE_OLD] = prefix + "old.bin";
    WriteImage(s.imagePath[KIND_CODE_NEW], code);
    WriteImage(s.imagePath[KIND_CODE_OLD], old);
    plan.compare = true;
    plan.regions.push_back({"code", 0, code});
    plan.text = Fmt("compare, %d blocks", blocks);
    return plan;
}

// The code image, sometimes with a font.
template <typename Slot, typename Host>
Plan PhoneRig<Slot, Host>::CodePlan(bool bootChange, int blocks, uint8_t codeSeed,
                                    const std::string& prefix) {
    Plan plan;
    DownloadSelection& s = engine_.selection;
    s.check[KIND_CODE_NEW] = 1;
    Bytes code;
    if (bootChange) {
        // Boot Change: the whole image from address 0, its boot area ending at the start
        // address, which is not one the loader accepts without asking.
        const uint32_t start = blocks >= 2 && Chance(50) ? 0x800 : 0x400;
        code = testing::PhoneCodeImage(blocks * kBlockSize, start, codeSeed);
        s.m_bChangeBootArea = 1;
        plan.needsYes = true;
        plan.regions.push_back({"code", 0, code});
        plan.text = Fmt("boot change at 0x%X, %d blocks", start, blocks);
    } else {
        const uint32_t start = Chance(50) ? 0 : 0x4000;
        code = testing::PhoneCodeImage(start + blocks * kBlockSize, start, codeSeed);
        plan.regions.push_back(
            {"code", start, Bytes(code.begin() + static_cast<long>(start), code.end())});
        plan.text = Fmt("code at 0x%X, %d blocks", start, blocks);
    }
    s.imagePath[KIND_CODE_NEW] = prefix + "code.bin";
    WriteImage(s.imagePath[KIND_CODE_NEW], code);
    if (Chance(40)) {
        static constexpr uint32_t kFontAddresses[] = {0x200000, 0x380000, 0x60000};
        const uint32_t address = kFontAddresses[Uniform(0, 2)];
        const int fontBlocks = Uniform(1, 4);
        // Sometimes not a whole number of blocks: the engine pads the last one with FF.
        const size_t size = static_cast<size_t>(fontBlocks) * kBlockSize -
                            static_cast<size_t>(Chance(30) ? Uniform(1, 700) : 0);
        Bytes font = testing::PatternImage(size, static_cast<uint8_t>(codeSeed + 128));
        s.check[KIND_FONT] = 1;
        s.imagePath[KIND_FONT] = prefix + "font.bin";
        WriteImage(s.imagePath[KIND_FONT], font);
        // The field holds the hex digits; the window shows the 0X in front of it.
        s.m_strFontAddress = Fmt("%X", address);
        font.resize(static_cast<size_t>(fontBlocks) * kBlockSize, 0xFF);
        plan.regions.push_back({"font", address, font});
        plan.text += Fmt(", font at 0x%X, %zu bytes", address, size);
    }
    return plan;
}

// One event: the next timer, the next phone actions or the next happening, whichever comes
// first.
template <typename Slot, typename Host>
bool PhoneRig<Slot, Host>::Step(bool downloadRuns) {
    const int64_t timer = host_.NextDue(false);
    int64_t phone = INT64_MAX;
    for (const auto& slot : slots_) {
        if (slot->phone->Present() && !slot->actions.empty()) {
            phone = std::min(phone, slot->actions.front().dueMs);
        }
    }
    const int64_t happening = NextHappeningDue();
    if (downloadRuns && host_.NextDue(true) == INT64_MAX && phone == INT64_MAX &&
        happening == INT64_MAX) {
        Fail("the download waits for ever: no entry timer is armed and no phone will act");
        return false;
    }
    if (timer == INT64_MAX && phone == INT64_MAX && happening == INT64_MAX) {
        return false;
    }
    ++events_;
    if (timer <= phone && timer <= happening) {
        std::string fired;
        for (int i = 0; i < kEntryCount; ++i) {
            if (host_.NextDueOf(static_cast<uint32_t>(i)) == timer) {
                fired += TimerLabel(i);
            }
        }
        AdvanceTo(timer);
        Settle();
        if (!fired.empty()) {
            Log("time-out of entry" + fired);
        }
        AfterEvent();
        DrainAll();
        return !failed_;
    }
    if (happening <= phone) {
        AdvanceTo(happening);
        HappenNext();
        return !failed_;
    }
    AdvanceTo(phone);
    PhoneBatch(phone);
    return !failed_;
}

// The phones whose next action is due now act together, one action each; the engine receives
// their answers in an order drawn from the seed.
template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::PhoneBatch(int64_t due) {
    std::vector<Slot*> ready;
    for (auto& slot : slots_) {
        if (slot->phone->Present() && !slot->actions.empty() &&
            slot->actions.front().dueMs <= due) {
            ready.push_back(slot.get());
        }
    }
    for (size_t k = ready.size(); k > 1; --k) {
        std::swap(ready[k - 1], ready[static_cast<size_t>(Uniform(0, static_cast<int>(k) - 1))]);
    }
    for (Slot* slot : ready) {
        if (slot->actions.front().kind == Action::Kind::Unplug) {
            slot->actions.pop_front();
            Unplug(*slot);
            return;
        }
    }
    struct Sent {
        Slot* slot;
        int entry;
        Action action;
    };
    std::vector<Sent> sent;
    for (Slot* slot : ready) {
        Action action = std::move(slot->actions.front());
        slot->actions.pop_front();
        if (action.kind == Action::Kind::Xon) {
            slot->phone->SendRaw(kXon);
            slot->xoffHeld = false;
            Log(Name(*slot) + " sends XON");
            continue;
        }
        const int entry = ListeningEntry(slot->com);
        if (entry < 0) {
            Log(Name(*slot) + " answers " + action.what + " to nobody");
            continue;
        }
        if (!slot->phone->SendAnswer(action.payload, action.xoffFirst)) {
            Fail("cannot write to " + Name(*slot));
            return;
        }
        if (action.xoffFirst) {
            slot->xoffHeld = true;
        }
        sent.push_back(Sent{slot, entry, std::move(action)});
    }
    // Every answer of the batch is on its way; all must have arrived before the first is
    // handled, since handling one may close the entry of another.
    const auto deadline = std::chrono::steady_clock::now() + kRealLimit;
    for (;;) {
        std::array<int, kEntryCount> held{};
        for (const Message& message : heldPackets_) {
            ++held[message.wParam];
        }
        const auto missing = std::find_if(sent.begin(), sent.end(),
                                          [&](const Sent& s) { return held[s.entry]-- <= 0; });
        if (missing == sent.end()) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            Fail(Fmt("%s answered, but entry %d never received it", Name(*missing->slot).c_str(),
                     missing->entry));
            return;
        }
        loop_.WaitAndDispatch(std::chrono::milliseconds(5));
    }
    // The engine gets the answers in the order drawn above.
    for (Sent& s : sent) {
        const auto held = std::find_if(
            heldPackets_.begin(), heldPackets_.end(),
            [&](const Message& m) { return m.wParam == static_cast<uintptr_t>(s.entry); });
        const Message message = *held;
        heldPackets_.erase(held);
        ++events_;
        Log(Fmt("%s -> entry %d: %s", Name(*s.slot).c_str(), s.entry, s.action.what.c_str()));
        BeforeAnswer(*s.slot, s.action);
        answeringEntry_ = s.entry;
        host_.yesNo = s.action.operatorAnswer;
        engine_.OnMessage(message);
        host_.yesNo.reset();
        Settle();
        AfterEvent();
        answeringEntry_ = -1;
        DrainAll();
        if (failed_) {
            return;
        }
    }
    // Nothing else answers in this batch; a packet nobody expected is a test fault.
    loop_.DispatchPosted();
    if (!heldPackets_.empty()) {
        Fail(Fmt("a packet for entry %d came from no phone answer",
                 static_cast<int>(heldPackets_.front().wParam)));
    }
}

// A phone was pulled out: the receive thread of the entry that listened to it must end.
template <typename Slot, typename Host>
bool PhoneRig<Slot, Host>::AwaitReceiverEnd(int entry, int threadEndsBefore) {
    const auto deadline = std::chrono::steady_clock::now() + kRealLimit;
    while (threadEnds_[entry] == threadEndsBefore) {
        if (std::chrono::steady_clock::now() > deadline) {
            Fail(Fmt("the receive thread of entry %d did not end after its phone left", entry));
            return false;
        }
        loop_.WaitAndDispatch(std::chrono::milliseconds(5));
    }
    return true;
}

// Port Search over the phones present (and now and then a device that is not one of ours);
// returns the device map the engine was given.
template <typename Slot, typename Host>
std::vector<DeviceMapEntry> PhoneRig<Slot, Host>::SearchPorts() {
    std::vector<DeviceMapEntry> map;
    for (const auto& slot : slots_) {
        if (slot->phone->Present()) {
            map.push_back({kDeviceTag + Fmt(":%03d", slot->com), PortNames::PortName(slot->com)});
        }
    }
    if (Chance(30)) {
        map.push_back({"cdc_acm:1004:633e:ttyACM9", "COM254"});
    }
    std::sort(map.begin(), map.end(),
              [](const auto& a, const auto& b) { return a.deviceName < b.deviceName; });
    ++events_;
    Log(Fmt("Port Search: %zu devices", map.size()));
    engine_.OnPortSearch(map, kDeviceTag);
    Settle();
    return map;
}

// What the engine wrote reaches the phones: each takes its items and schedules its answers.
template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::DrainAll() {
    WaitOutputFlushed();
    for (auto& slot : slots_) {
        if (failed_) {
            return;
        }
        if (!slot->phone->Present()) {
            continue;
        }
        for (const WireItem& item : slot->phone->DrainItems()) {
            TakeItem(*slot, item);
        }
    }
}

// Output the engine handed its links reaches the line at once unless the phone holds it with
// XOFF (or the line is still settling after the open); after XON the link's own thread writes
// the rest. The phone must see it before time moves on.
template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::WaitOutputFlushed() {
    for (auto& slot : slots_) {
        if (!slot->phone->Present() || slot->xoffHeld) {
            continue;
        }
        const int entry = ListeningEntry(slot->com);
        if (entry < 0) {
            continue;
        }
        const CBssComm& link = engine_.entries[entry].link;
        const auto deadline = std::chrono::steady_clock::now() + kRealLimit;
        while (link.OutputPending() && !link.OutputFailed()) {
            if (std::chrono::steady_clock::now() > deadline) {
                Fail("output to " + Name(*slot) + " stays pending although the line is free");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::TakeItem(Slot& slot, const WireItem& item) {
    const int64_t now = clock_.NowMs();
    NoteItem(slot, item);
    ++slot.items;
    if (slot.unplugAfterItems && slot.items == *slot.unplugAfterItems) {
        Action unplug;
        unplug.kind = Action::Kind::Unplug;
        unplug.dueMs = now + slot.unplugDelayMs;
        unplug.what = "unplug";
        ScheduleAction(slot, std::move(unplug));
    }
    const Fault fault = ChooseFault(slot);
    const ScenarioPhone::Answer answer = slot.phone->Take(item, !Refuses(fault));
    if (!answer.payload) {
        Log(Name(slot) + " takes " + answer.what + ", no answer");
        return;
    }
    const bool erase = answer.what.rfind("REQ_FLASH_ERASE", 0) == 0;
    const int64_t start = std::max(now, slot.busyUntilMs);
    Action action;
    action.dueMs = start + AnswerDelay(slot, item, erase);
    action.payload = *answer.payload;
    switch (fault) {
        case Fault::None:
            break;
        case Fault::Lose:
            slot.busyUntilMs = action.dueMs;
            slot.sound = false;
            ++stats_[FaultName(fault)];
            Log(Name(slot) + " takes " + answer.what + ", answer LOST");
            return;
        case Fault::Damage:
            action.payload.back() ^= static_cast<uint8_t>(Uniform(1, 255));
            break;
        case Fault::Late:
            action.dueMs = start + Uniform(52, 90) * 100;
            break;
        case Fault::Xoff:
            action.xoffFirst = true;
            if (Chance(75)) {
                Action xon;
                xon.kind = Action::Kind::Xon;
                xon.dueMs = action.dueMs + Uniform(1, 60) * 100;
                xon.what = "XON";
                ScheduleAction(slot, std::move(xon));
            }
            break;
        case Fault::NakResend:
            action.payload = {NAK_RESEND, 0x00, 0x00};
            break;
        case Fault::MismatchYes:
        case Fault::MismatchNo:
        case Fault::Mismatch:
            action.payload = {NAK_MODEL_MISMATCH, 0x00, 0x00};
            // The operator answers the question it raises, unless a station's start decided.
            if (fault != Fault::Mismatch) {
                action.operatorAnswer = fault == Fault::MismatchYes ? IDYES : IDNO;
            }
            slot.mismatchSent = true;
            break;
        case Fault::InvalidCmd:
            action.payload = {NAK_INVALID_CMD, 0x9E, 0x4C};
            break;
        case Fault::InvalidCmdDamaged:
            action.payload = {NAK_INVALID_CMD, 0x9E, static_cast<uint8_t>(0x4C ^ Uniform(1, 255))};
            break;
        case Fault::Failed:
            action.payload = {NAK_FAILED, 0x00, 0x00};
            break;
        case Fault::FailedDamaged:
            action.payload = {NAK_FAILED, static_cast<uint8_t>(Uniform(0, 255)),
                              static_cast<uint8_t>(Uniform(1, 255))};
            break;
        case Fault::Unknown: {
            static constexpr uint8_t kCodes[] = {0x00, 0x05, 0x55, 0xB0, 0xFF};
            action.payload = {kCodes[Uniform(0, 4)], 0x00, 0x00};
            break;
        }
    }
    // A sound answer comes well within the shortest time-out (3 s) unless it is an erase's.
    if (fault != Fault::None) {
        ++stats_[FaultName(fault)];
    }
    if (fault != Fault::None || (!erase && action.dueMs - now >= 2900)) {
        slot.sound = false;
    }
    action.finishesImage =
        fault == Fault::None && item.kind == WireItem::Kind::Block && slot.phone->FlashComplete();
    slot.busyUntilMs = action.dueMs;
    ++slot.answers;
    action.what = answer.what + " => " + Describe(action.payload) +
                  (fault == Fault::None ? "" : std::string(" [") + FaultName(fault) + "]");
    ScheduleAction(slot, std::move(action));
}

template <typename Slot, typename Host>
Fault PhoneRig<Slot, Host>::ChooseFault(Slot& slot) {
    switch (slot.profile) {
        case Profile::Sound:
        case Profile::Slow:
            return Fault::None;
        case Profile::Damaging:
            return slot.answers >= slot.faultsFrom ? Fault::Damage : Fault::None;
        case Profile::Refusing:
            return slot.answers >= slot.faultsFrom ? slot.refusal : Fault::None;
        case Profile::Silent:
            return slot.answers >= slot.faultsFrom ? Fault::Lose : Fault::None;
        case Profile::Flaky:
            break;
    }
    if (!Chance(12)) {
        return Fault::None;
    }
    int roll = Uniform(0, 99);
    Fault fault = Fault::Lose;
    for (const auto& [candidate, weight] : rules_.flakyFaults) {
        if (roll < weight) {
            fault = candidate;
            break;
        }
        roll -= weight;
    }
    if (fault == Fault::Xoff) {
        if (xoffLeft_ == 0 || slot.xoffHeld) {
            return Fault::Lose;
        }
        --xoffLeft_;
    }
    return fault;
}

// Each phone answers at its own pace with some jitter, a block taking its line time (1024 bytes
// at 57600 bit/s, about 180 ms) on top; an erase takes from a tenth of a second to several
// seconds. A slow phone stays within the 3 s time-outs. Multiples of 50 ms, so that phones
// often answer at the same moment.
template <typename Slot, typename Host>
int64_t PhoneRig<Slot, Host>::AnswerDelay(const Slot& slot, const WireItem& item, bool erase) {
    if (erase) {
        return slot.profile == Profile::Slow || Chance(15) ? Uniform(20, 80) * 100
                                                           : Uniform(1, 10) * 100;
    }
    const int64_t line = item.kind == WireItem::Kind::Request ? 0 : 150;
    if (slot.profile == Profile::Slow) {
        return Uniform(20, 40) * 50 + line;
    }
    return slot.paceMs * Uniform(1, 3) / 2 / 50 * 50 + line;
}

template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::ScheduleAction(Slot& slot, Action action) {
    const auto at =
        std::upper_bound(slot.actions.begin(), slot.actions.end(), action.dueMs,
                         [](int64_t due, const Action& queued) { return due < queued.dueMs; });
    slot.actions.insert(at, std::move(action));
}

// A broken promise after which the scenario cannot go on meaningfully.
template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::Fail(const std::string& text) {
    if (failed_) {
        return;
    }
    Report(text);
    failed_ = true;
}

template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::Report(const std::string& text) {
    std::string events;
    for (const auto& line : log_) {
        events += "  " + line + "\n";
    }
    ADD_FAILURE() << "seed " << seed_ << ReportContext() << ", event " << events_
                  << ", t=" << clock_.NowMs() << " ms: " << text << "\n"
                  << State() << "last events:\n"
                  << events;
}

template <typename Slot, typename Host>
void PhoneRig<Slot, Host>::Log(const std::string& text) {
    log_.push_back(Fmt("#%d t=%lld ", events_, static_cast<long long>(clock_.NowMs())) + text);
    if (log_.size() > rules_.logLength) {
        log_.pop_front();
    }
}

}  // namespace tarnflow::testing::scenario
