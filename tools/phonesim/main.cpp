// SPDX-License-Identifier: Apache-2.0
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "phonesim/CommandLine.h"
#include "phonesim/DeviceLink.h"
#include "phonesim/FlashFiles.h"
#include "phonesim/Phone.h"
#include "platform/Version.h"

using namespace tarnflow::phonesim;

namespace {

// Stops each phone started so far; used both when a start fails and at shutdown.
void StopAll(std::vector<std::unique_ptr<Phone>>& phones) {
    for (auto& phone : phones) {
        phone->Stop();
    }
}

// Nanoseconds from the clock's epoch to the time point, the number printed at the end of every
// event line.
long long MonotonicNanos(TimePoint at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

void PrintEvent(unsigned phone, const char* event, TimePoint at) {
    std::printf("phone %u: %s %lld\n", phone, event, MonotonicNanos(at));
    // Flushed at once so a process reading stdout through a pipe sees each event as it happens.
    std::fflush(stdout);
}

// What has been said of one phone, and whether it has left.
struct Watched {
    // Each flag remembers what has already been printed for this phone, so each event line appears
    // only once.
    bool firstInput = false;
    bool finalJump = false;
    // Set once the phone has been stopped; after that the loop skips the phone.
    bool left = false;
};

// Looks after the phones until a stop signal, or until every phone has left when phones leave
// after their final jump. Looks every 20 ms, which only delays leaving: the times printed are
// the ones each phone noted itself.
void WatchPhones(const ProgramOptions& options, std::vector<std::unique_ptr<Phone>>& phones,
                 const sigset_t& stopSignals) {
    constexpr auto kPoll = std::chrono::milliseconds(20);
    std::vector<Watched> watched(phones.size());
    for (;;) {
        const timespec pause{0, std::chrono::nanoseconds(kPoll).count()};
        // sigtimedwait returns the signal number when SIGINT or SIGTERM is pending, and -1 when
        // the 20 ms pass or the wait is interrupted, so the same call also serves as the poll
        // timer.
        if (sigtimedwait(&stopSignals, nullptr, &pause) > 0) {
            return;
        }
        bool allLeft = true;
        for (unsigned i = 0; i < phones.size(); ++i) {
            Phone& phone = *phones[i];
            Watched& w = watched[i];
            if (w.left) {
                continue;
            }
            const std::optional<TimePoint> firstInput = phone.FirstInputAt();
            if (firstInput && !w.firstInput && options.events) {
                PrintEvent(i, "first-input", *firstInput);
            }
            w.firstInput = firstInput.has_value();
            const std::optional<TimePoint> finalJump = phone.FinalJumpAt();
            if (finalJump && !w.finalJump && options.events) {
                PrintEvent(i, "final-jump", *finalJump);
            }
            w.finalJump = finalJump.has_value();
            if (options.leaveAfterJumpMs) {
                const auto stay = std::chrono::milliseconds(*options.leaveAfterJumpMs);
                const bool unplugged = phone.Stats().unplugged;
                // A phone leaves when it is unplugged, or once stay has passed since its final
                // jump. With leaveAfterJumpMs 500 and a jump at t, the first poll at or after
                // t+500 ms stops it.
                if (unplugged || (finalJump && Clock::now() >= *finalJump + stay)) {
                    phone.Stop();
                    w.left = true;
                    if (options.events) {
                        PrintEvent(i, "left", Clock::now());
                    }
                }
            }
            // Any phone not yet gone makes allLeft false for this round.
            allLeft = allLeft && w.left;
        }
        // Without leaveAfterJumpMs no phone ever leaves, so only a stop signal ends the loop.
        if (options.leaveAfterJumpMs && allLeft) {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    ProgramOptions options;
    std::string error;
    // Bad usage exits with 2 before anything is created.
    if (!ParseCommandLine(args, options, error)) {
        std::fprintf(stderr, "tarnflow-phonesim: %s (see tarnflow-phonesim --help)\n",
                     error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tarnflow-phonesim %s\n", tarnflow::kTarnflowVersion);
        return 0;
    }

    // Blocked before any phone thread starts, so only sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::error_code ec;
    // The device link folder is made if missing, since every phone's link path lies in it.
    std::filesystem::create_directories(options.deviceMap, ec);
    if (ec) {
        std::fprintf(stderr, "tarnflow-phonesim: %s: %s\n", options.deviceMap.c_str(),
                     ec.message().c_str());
        return 1;
    }
    std::vector<std::unique_ptr<Phone>> phones;
    for (unsigned i = 0; i < options.phones; ++i) {
        const std::string name = options.link.empty() ? DeviceLinkName(i) : options.link;
        PhoneOptions phoneOptions{options.baud, options.faults[i],
                                  (std::filesystem::path(options.deviceMap) / name).string()};
        auto phone = std::make_unique<Phone>();
        if (options.events) {
            PrintEvent(i, "linked", Clock::now());
        }
        // If a phone fails to start, the phones already running are stopped and the program ends
        // with 1.
        if (!phone->Start(phoneOptions)) {
            std::fprintf(stderr, "tarnflow-phonesim: phone %u: %s\n", i, phone->Error().c_str());
            StopAll(phones);
            return 1;
        }
        // Prints the slave path and the link made to it, one line per phone.
        std::printf("phone %u: %s -> %s\n", i, phone->SlavePath().c_str(),
                    phone->DeviceLink().c_str());
        phones.push_back(std::move(phone));
    }
    std::fflush(stdout);

    // Polling is needed only to print events or to let phones leave. Otherwise the main thread
    // just blocks until a stop signal.
    if (options.events || options.leaveAfterJumpMs) {
        WatchPhones(options, phones, stopSignals);
    } else {
        int signal = 0;
        sigwait(&stopSignals, &signal);
    }
    // Every phone is stopped before its memory is written out.
    StopAll(phones);

    int status = 0;
    if (!options.flashOut.empty()) {
        for (unsigned i = 0; i < phones.size(); ++i) {
            // A phone whose files fail does not keep the others from being written, but the exit
            // status becomes 1.
            if (!WriteFlashFiles(options.flashOut, i, phones[i]->Memory(), error)) {
                std::fprintf(stderr, "tarnflow-phonesim: %s\n", error.c_str());
                status = 1;
            }
        }
    }
    return status;
}
