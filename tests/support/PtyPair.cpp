// SPDX-License-Identifier: Apache-2.0
#include "support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tarnflow::testing {

namespace {

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    // Rounds the time left up to whole milliseconds, so 0.4 ms left gives 1 rather than 0; past
    // the deadline it is 0, making poll return at once, and it is capped at INT_MAX for poll's int
    // argument.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

}  // namespace

PtyPair::PtyPair() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error_ = std::string("posix_openpt: ") + std::strerror(errno);
        return;
    }
    // grantpt and unlockpt must succeed before the slave can be opened, and ptsname_r gives its
    // path; any failure closes the master and leaves master_ at -1, so Valid() is false.
    char name[128];
    termios settings{};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0 || ::tcgetattr(master, &settings) != 0) {
        error_ = std::string("pty setup: ") + std::strerror(errno);
        ::close(master);
        return;
    }
    // On Linux termios calls on the master act on the slave's settings: the slave starts raw
    // too (no echo, no translation) until the code under test configures it.
    ::cfmakeraw(&settings);
    if (::tcsetattr(master, TCSANOW, &settings) != 0 ||
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
        error_ = std::string("pty raw mode: ") + std::strerror(errno);
        ::close(master);
        return;
    }
    // master_ is set only after every step succeeded, so a valid pair always has its slave path
    // and raw settings.
    master_ = master;
    slavePath_ = name;
}

PtyPair::~PtyPair() {
    CloseMaster();
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) {
        ::close(master_);
        // Reset to -1 so a second call and the destructor do nothing, and later WriteMaster and
        // ReadMaster calls fail instead of using a closed number.
        master_ = -1;
    }
}

bool PtyPair::WriteMaster(const uint8_t* bytes, size_t count, std::chrono::milliseconds limit) {
    // A null pointer with a zero count is allowed: nothing is written and the result is true.
    if (master_ < 0 || (bytes == nullptr && count > 0)) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(master_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EINTR and EAGAIN fall through to poll, as a zero-byte write does; any other error ends
        // the write at once.
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
        pollfd fd{master_, POLLOUT, 0};
        const int ready = ::poll(&fd, 1, MillisecondsLeft(deadline));
        // Running out of time returns false even when some bytes have already been written.
        if (ready == 0 || (ready < 0 && errno != EINTR)) {
            return false;
        }
    }
    return true;
}

bool PtyPair::WriteMaster(const std::vector<uint8_t>& bytes, std::chrono::milliseconds limit) {
    return WriteMaster(bytes.data(), bytes.size(), limit);
}

std::vector<uint8_t> PtyPair::ReadMaster(size_t count, std::chrono::milliseconds limit) {
    std::vector<uint8_t> got;
    if (master_ < 0) {
        return got;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < count) {
        pollfd fd{master_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, MillisecondsLeft(deadline));
        // An interrupted poll is retried with whatever time remains.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        uint8_t chunk[4096];
        // Reads no more than is still needed, so bytes past count stay on the master for a later
        // call.
        const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - got.size()));
        if (n > 0) {
            got.insert(got.end(), chunk, chunk + n);
            continue;
        }
        // EIO or end of file: no slave holds the line; EAGAIN: the wake-up was spurious.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    return got;
}

}  // namespace tarnflow::testing
