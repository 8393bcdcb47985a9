// SPDX-License-Identifier: Apache-2.0
#include "ToolPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "comm/Checksums.h"
#include "comm/FrameCodec.h"

namespace tarnflow::phonesim::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Turns a deadline into a timeout for poll(), which takes whole milliseconds as an int. Rounding
// up means 0.4 ms left becomes 1 ms, so poll still waits instead of returning at once. A deadline
// already past gives a negative count, which is clamped to 0 so poll returns immediately; a
// negative timeout would make poll wait with no limit.
int MillisecondsLeft(SteadyClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

}  // namespace

// On any failure the descriptor is closed and fd_ stays -1, so Valid() reports false and every
// later call works on an invalid port.
ToolPort::ToolPort(const std::string& path, bool flowControl) {
    // O_NONBLOCK keeps read and write from blocking. Send and Fill wait with poll() against their
    // own deadlines instead.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    if (fd < 0 || ::tcgetattr(fd, &settings) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    ::cfmakeraw(&settings);
    // XON/XOFF is added on top of raw mode, which would otherwise leave software flow control off.
    if (flowControl) {
        settings.c_iflag |= IXON | IXOFF;
    }
    ::cfsetspeed(&settings, B57600);
    // TCSANOW applies the settings at once, before any byte is sent.
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

ToolPort::~ToolPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Writes until every byte has gone or the safety deadline passes. The deadline covers the whole
// buffer, not each write. With an invalid port, only an empty buffer reports success.
bool ToolPort::Send(const Bytes& bytes) {
    const auto deadline = SteadyClock::now() + kSafetyLimit;
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            // sent_ counts bytes actually written, even if a later write fails. Bench::WaitHandled
            // compares it with the phone's handled count.
            sent_ += static_cast<uint64_t>(n);
            continue;
        }
        // EAGAIN, EINTR and a zero-byte write all fall through to waiting for the line to accept
        // more. Any other error ends the send.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        // A poll timeout or error gives false. The bytes already written stay counted in sent_.
        pollfd pfd{fd_, POLLOUT, 0};
        if (::poll(&pfd, 1, MillisecondsLeft(deadline)) <= 0) {
            return false;
        }
    }
    return done == bytes.size();
}

// EncodeFrame fills the fixed work buffer and returns the encoded length. Only that many bytes are
// sent.
bool ToolPort::SendRequest(const Bytes& request, bool frameMode) {
    uint8_t frame[kFrameWorkSize];
    const size_t length = EncodeFrame(request.data(), request.size(), frameMode, frame);
    return Send(Bytes(frame, frame + length));
}

// Bytes after the returned frame stay in buffer_ for the next ReadAnswer or ReadRaw. A partial
// frame left when time runs out is kept too.
std::optional<Bytes> ToolPort::ReadAnswer(std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
        // A frame is a 0x7E, at least one other byte and the next 0x7E.
        const auto start = std::find(buffer_.begin(), buffer_.end(), kFrameFlag);
        // Drops any noise before the first flag. If no flag is buffered, this empties buffer_.
        buffer_.erase(buffer_.begin(), start);
        // Two flags in a row hold no frame between them, so the first is dropped and the second
        // opens the frame. For example, 7E 7E 01 02 7E becomes 7E 01 02 7E.
        if (buffer_.size() >= 2 && buffer_[1] == kFrameFlag) {
            buffer_.erase(buffer_.begin());
            continue;
        }
        // The closing flag is searched for from the second byte, so the opening flag cannot also
        // close the frame. With fewer than two bytes there can be no closing flag yet.
        const auto end = buffer_.size() < 2
                             ? buffer_.end()
                             : std::find(buffer_.begin() + 1, buffer_.end(), kFrameFlag);
        if (end != buffer_.end()) {
            // The frame handed to the receiver includes both flags.
            const Bytes frame(buffer_.begin(), end + 1);
            buffer_.erase(buffer_.begin(), end + 1);
            // A fresh receiver for each frame, so nothing from an earlier frame affects this one.
            FrameReceiver receiver;
            if (receiver.Feed(frame.data(), frame.size(), true) !=
                FrameReceiver::Outcome::Accepted) {
                // An empty result means a frame came but was rejected. nullopt is kept for no
                // frame at all.
                return Bytes{};
            }
            return Bytes(receiver.Packet(), receiver.Packet() + 3);
        }
        // Only a timeout, end of file or read error ends the wait. Each successful Fill sends the
        // loop back to look for a frame again.
        if (!Fill(deadline)) {
            return std::nullopt;
        }
    }
}

// Takes bytes already buffered (for instance left over by ReadAnswer) before reading the line. On
// timeout it returns fewer than count bytes; a count of 0 returns empty without reading.
Bytes ToolPort::ReadRaw(size_t count, std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    while (buffer_.size() < count && Fill(deadline)) {
    }
    const size_t n = std::min(count, buffer_.size());
    Bytes out(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(n));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(n));
    return out;
}

// Buffered bytes count as input without touching the line. Otherwise poll is given a zero timeout,
// so it only checks and never waits.
bool ToolPort::HasInput() {
    pollfd pfd{fd_, POLLIN, 0};
    return !buffer_.empty() || (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0);
}

// Any bytes read while waiting are discarded, and buffer_ is not touched. A timeout or poll error
// gives false.
bool ToolPort::WaitHangUp(std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, MillisecondsLeft(deadline)) <= 0) {
            return false;
        }
        // POLLHUP can be reported on its own, without POLLIN, so it is checked before reading.
        if ((pfd.revents & POLLHUP) != 0) {
            return true;
        }
        uint8_t byte = 0;
        const ssize_t n = ::read(fd_, &byte, 1);
        // End of file or EIO on read also count as the other side having closed.
        if (n == 0 || (n < 0 && errno == EIO)) {
            return true;
        }
    }
}

// Returns true after the first successful read, with up to 512 new bytes appended. Callers loop
// until they have what they need. End of file, a read error or a timeout returns false.
bool ToolPort::Fill(SteadyClock::time_point deadline) {
    for (;;) {
        uint8_t chunk[512];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.insert(buffer_.end(), chunk, chunk + n);
            return true;
        }
        // A read of 0 is end of file. Only EAGAIN and EINTR lead to waiting.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        pollfd pfd{fd_, POLLIN, 0};
        // A wakeup without POLLIN, such as a bare hang-up, ends the fill rather than reading
        // again.
        if (::poll(&pfd, 1, MillisecondsLeft(deadline)) <= 0 || (pfd.revents & POLLIN) == 0) {
            return false;
        }
    }
}

// Deterministic: the same seed always gives the same block.
Bytes MakeBlock(uint32_t seed) {
    Bytes block(kBlock);
    // The seed is first spread by a multiplication. The +1 makes seed 0 start at state 1.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : block) {
        state = state * 1664525u + 1013904223u;
        // Each byte is the top eight bits of the state after one linear congruential step.
        byte = static_cast<uint8_t>(state >> 24);
    }
    return block;
}

// Tries seeds from `from` upward, building and checking each block in turn, until the check value
// has `byte` in either half. For example, with byte 0x31 a check value of 0x7E31 matches on its
// low byte.
Bytes BlockWithCheckByte(uint8_t byte, uint32_t from) {
    for (uint32_t seed = from;; ++seed) {
        Bytes block = MakeBlock(seed);
        const uint16_t check = BlockCheckValue(block.data(), block.size());
        if ((check >> 8) == byte || (check & 0xFF) == byte) {
            return block;
        }
    }
}

Bytes AckFor(const Bytes& block) {
    const uint16_t check = BlockCheckValue(block.data(), block.size());
    // High byte first. A check value of 0x1234 gives {02, 12, 34}.
    return {0x02, static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check & 0xFF)};
}

// For example, code 0xEE, first 0x00010000 and length 0x400 give the nine bytes EE 00 00 01 00 00
// 04 00 00.
Bytes EraseRequest(uint8_t code, uint32_t first, uint32_t length) {
    Bytes request{code};
    // Each value goes out lowest byte first, four bytes each, first before length.
    for (const uint32_t value : {first, length}) {
        for (int shift = 0; shift < 32; shift += 8) {
            request.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return request;
}

// A full kBlock-sized packet: the eight signature bytes, then zeros.
Bytes RetryPacket() {
    Bytes packet(kBlock, 0x00);
    const uint8_t signature[] = {0x01, 0x12, 0x73, 0x80, 0x40, 0x67, 0x24, 0x01};
    std::copy(std::begin(signature), std::end(signature), packet.begin());
    return packet;
}

// Joins the parts in order. An empty list gives an empty result.
Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

}  // namespace tarnflow::phonesim::testing
