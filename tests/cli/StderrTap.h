// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace tarnflow::cli {

// Standard error while a test runs, read as it is written: a test waits for the command line to
// say it is waiting before it plugs phones in, so that they arrive during the wait.
class StderrTap {
  public:
    StderrTap() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        readFd_ = fds[0];
        reader_ = std::thread([this] { Read(); });
    }
    ~StderrTap() {
        if (readFd_ < 0) {
            return;
        }
        dup2(saved_, STDERR_FILENO);  // drops the pipe's last writer: the reader sees its end
        close(saved_);
        reader_.join();
        close(readFd_);
    }
    StderrTap(const StderrTap&) = delete;
    StderrTap& operator=(const StderrTap&) = delete;

    bool Open() const { return readFd_ >= 0; }

    bool WaitFor(const std::string& text) {
        std::unique_lock lock(mutex_);
        return grown_.wait_for(lock, std::chrono::seconds(60),
                               [&] { return text_.find(text) != std::string::npos; });
    }
    // All written so far: a mark written now comes through the pipe after it.
    std::string Text() {
        const std::string mark = "<mark " + std::to_string(++marks_) + ">";
        if (write(STDERR_FILENO, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size()) ||
            !WaitFor(mark)) {
            return "(standard error not read: " + Unmarked(mark) + ")";
        }
        return Unmarked(mark);
    }

  private:
    void Read() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(readFd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            std::lock_guard lock(mutex_);
            text_.append(buffer, static_cast<size_t>(n));
            grown_.notify_all();
        }
    }

    std::string Unmarked(const std::string& mark) {
        std::lock_guard lock(mutex_);
        const auto at = text_.find(mark);
        if (at != std::string::npos) {
            text_.erase(at, mark.size());
        }
        return text_;
    }

    int marks_ = 0;
    int saved_ = -1;
    int readFd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable grown_;
    std::string text_;
};

}  // namespace tarnflow::cli
