// SPDX-License-Identifier: Apache-2.0
// What the randomized scenarios of the download and of the station share: the host with its
// timers, the phones' profiles and faults, what a phone does and what its flash must hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EngineHarness.h"

namespace tarnflow::testing::scenario {

// Real-time safety net for the engine's threads to deliver what the test already put on a line.
inline constexpr auto kRealLimit = std::chrono::seconds(5);
inline constexpr uint8_t kXon = 0x11;
inline const std::string kDeviceTag = "tfusbmd";

inline __attribute__((format(printf, 1, 2))) std::string Fmt(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

inline const char* OutcomeName(EntryOutcome outcome) {
    switch (outcome) {
        case EntryOutcome::None:
            return "None";
        case EntryOutcome::Running:
            return "Running";
        case EntryOutcome::Completed:
            return "Completed";
        case EntryOutcome::Failed:
            return "Failed";
        case EntryOutcome::Interrupted:
            return "Interrupted";
    }
    return "?";
}

// The window as the engine sees it (TestHost), plus what the scenario needs: when each timer
// fires next, so that the clock can be moved to exactly the next timer, and the operator's
// answer to the one Yes/No question being asked now (none: No).
class ScenarioHost : public testing::TestHost {
  public:
    ScenarioHost(MessageLoop& loop, IClock& clock) : TestHost(loop), clock_(clock) {}

    void SetTimer(uint32_t id, int intervalMs) override {
        TestHost::SetTimer(id, intervalMs);
        timers_[id] = Timer{clock_.NowMs(), std::max(intervalMs, 1)};
    }
    void KillTimer(uint32_t id) override {
        TestHost::KillTimer(id);
        timers_.erase(id);
    }
    int MessageBox(const std::string& text, MessageBoxStyle style) override {
        const bool question =
            style == MessageBoxStyle::YesNo || style == MessageBoxStyle::YesNoExclamationModal;
        if (question && yesNo) {
            boxes.push_back(Box{text, style});
            return *yesNo;
        }
        return TestHost::MessageBox(text, style);
    }

    // When timer `id` fires next (timers are periodic from the moment they were set);
    // INT64_MAX when it is not armed.
    int64_t NextDueOf(uint32_t id) const {
        const auto it = timers_.find(id);
        if (it == timers_.end()) {
            return INT64_MAX;
        }
        const int64_t periods = (clock_.NowMs() - it->second.setMs) / it->second.intervalMs + 1;
        return it->second.setMs + periods * it->second.intervalMs;
    }
    // When the next timer fires: entry timers only, or all.
    int64_t NextDue(bool entriesOnly) const {
        int64_t next = INT64_MAX;
        for (const auto& [id, timer] : timers_) {
            if (!entriesOnly || id < static_cast<uint32_t>(kEntryCount)) {
                next = std::min(next, NextDueOf(id));
            }
        }
        return next;
    }

    std::optional<int> yesNo;

  private:
    struct Timer {
        int64_t setMs;
        int64_t intervalMs;
    };
    IClock& clock_;
    std::map<uint32_t, Timer> timers_;
};

// How a phone behaves for the whole scenario (a station: for its whole stay).
enum class Profile {
    Sound,     // quick, never a fault
    Slow,      // slow answers (within the time-outs) and slow erases, never a fault
    Flaky,     // now and then a fault of any kind
    Damaging,  // every answer damaged, from the start or after a few
    Refusing,  // every answer one refusal, from the start or after a few
    Silent     // answers a few items, then nothing
};

inline const char* ProfileName(Profile profile) {
    switch (profile) {
        case Profile::Sound:
            return "sound";
        case Profile::Slow:
            return "slow";
        case Profile::Flaky:
            return "flaky";
        case Profile::Damaging:
            return "damaging";
        case Profile::Refusing:
            return "refusing";
        case Profile::Silent:
            return "silent";
    }
    return "?";
}

// What happens to one answer on its way out of the phone.
enum class Fault {
    None,
    Lose,               // carried out, the answer never sent
    Damage,             // carried out, the answer's last byte altered
    Late,               // carried out, answered after the engine's time-out
    Xoff,               // carried out, XOFF in front of the answer; XON later or never
    NakResend,          // A1 00 00, refused
    MismatchYes,        // A2 00 00, carried out; the operator goes on
    MismatchNo,         // A2 00 00, carried out; the operator stops
    Mismatch,           // A2 00 00, carried out; a station's start decided the answer
    InvalidCmd,         // A3 9E 4C, refused
    InvalidCmdDamaged,  // A3 with other bytes, refused
    Failed,             // A4 00 00, refused
    FailedDamaged,      // A4 with other bytes, refused
    Unknown             // a code the engine does not know, refused
};

inline const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "";
        case Fault::Lose:
            return "LOST";
        case Fault::Damage:
            return "DAMAGED";
        case Fault::Late:
            return "LATE";
        case Fault::Xoff:
            return "XOFF+";
        case Fault::NakResend:
            return "A1 00 00";
        case Fault::MismatchYes:
            return "A2 00 00 (Yes)";
        case Fault::MismatchNo:
            return "A2 00 00 (No)";
        case Fault::Mismatch:
            return "A2 00 00";
        case Fault::InvalidCmd:
            return "A3 9E 4C";
        case Fault::InvalidCmdDamaged:
            return "A3 damaged";
        case Fault::Failed:
            return "A4 00 00";
        case Fault::FailedDamaged:
            return "A4 damaged";
        case Fault::Unknown:
            return "unknown code";
    }
    return "?";
}

inline bool Refuses(Fault fault) {
    switch (fault) {
        case Fault::NakResend:
        case Fault::InvalidCmd:
        case Fault::InvalidCmdDamaged:
        case Fault::Failed:
        case Fault::FailedDamaged:
        case Fault::Unknown:
            return true;
        default:
            return false;
    }
}

inline void WriteImage(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    EXPECT_TRUE(file.good()) << path;
}

inline std::string Describe(const Bytes& payload) {
    std::string text;
    for (uint8_t byte : payload) {
        text += Fmt("%s%02X", text.empty() ? "" : " ", byte);
    }
    return text;
}

// Something a phone does at a moment of virtual time.
struct Action {
    enum class Kind { Answer, Xon, Unplug };
    Kind kind = Kind::Answer;
    int64_t dueMs = 0;
    Bytes payload;
    bool xoffFirst = false;
    std::optional<int> operatorAnswer;  // to the model-mismatch question this answer raises
    bool finishesImage = false;         // the sound answer to the last block of an image
    std::string what;
};

// One image as it must end up in a phone's flash.
struct Region {
    std::string name;
    uint32_t address = 0;
    Bytes bytes;  // whole blocks
};

// The images of a run and what the operator must be asked for them.
struct Plan {
    std::string text;
    bool needsYes = false;  // the code's start address raises a question at load
    bool compare = false;
    std::vector<Region> regions;
};

}  // namespace tarnflow::testing::scenario
