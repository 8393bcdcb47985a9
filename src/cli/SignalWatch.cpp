// SPDX-License-Identifier: Apache-2.0
#include "cli/SignalWatch.h"

#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

#include "cli/RunSupport.h"

namespace tarnflow::cli {

namespace {

// The three signals that end a run.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

bool SignalWatch::Start(std::function<void(int)> onSignal, int taken) {
    // Stored before the thread exists, so the thread reads them without locking.
    onSignal_ = std::move(onSignal);
    taken_ = taken;
    const sigset_t set = StopSignals();
    // Blocks the signals in the calling thread; threads created afterwards inherit the mask.
    // oldMask_ is kept for the destructor.
    if (pthread_sigmask(SIG_BLOCK, &set, &oldMask_) != 0) {
        return false;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe_);
    // Set as soon as the mask and SIGPIPE have changed, so the destructor restores them even if a
    // descriptor below cannot be created.
    started_ = true;
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    // No thread is started on failure. The destructor closes whichever descriptor was opened.
    if (signalFd_ < 0 || stopFd_ < 0) {
        return false;
    }
    thread_ = std::thread([this] { Watch(); });
    return true;
}

void SignalWatch::Watch() {
    for (int count = 0; WaitReadableOrStop(signalFd_, stopFd_);) {
        signalfd_siginfo info{};
        // A short or failed read is skipped and the loop waits again.
        if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            continue;
        }
        int expected = 0;
        const int number = static_cast<int>(info.ssi_signo);
        // Succeeds only while received_ is still 0, so only the first signal number is kept.
        received_.compare_exchange_strong(expected, number);
        // count counts every signal read. With taken = 2, the first two reach onSignal_ and any
        // later ones are dropped.
        if (count++ < taken_ && onSignal_) {
            onSignal_(number);
        }
    }
}

SignalWatch::~SignalWatch() {
    if (thread_.joinable()) {
        // Writing 1 to the eventfd makes stopFd_ readable; WaitReadableOrStop then returns false
        // and the thread ends. It is joined before its descriptors are closed.
        const uint64_t one = 1;
        (void)!write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (signalFd_ >= 0) {
        close(signalFd_);
    }
    if (stopFd_ >= 0) {
        close(stopFd_);
    }
    if (started_) {
        // A signal still pending (a second Ctrl-C while closing) is delivered now, as usual.
        pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        sigaction(SIGPIPE, &oldPipe_, nullptr);
    }
}

}  // namespace tarnflow::cli
