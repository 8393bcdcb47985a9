// SPDX-License-Identifier: Apache-2.0
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "support/PtyPair.h"
#include "support/WaitUntil.h"

namespace tarnflow {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::PtyPair;
using namespace std::chrono_literals;
using testing::WaitUntil;

// Real-time safety net against hangs; nothing is measured against it.
constexpr auto kLimit = 5s;

// True once thread `tid` of this process sleeps in poll, as the kernel reports it.
bool BlockedInPoll(pid_t tid) {
    // Reads the kernel's per-thread syscall file, whose first field is the number of the system
    // call the thread is blocked in; when the thread is running instead, the field is not a
    // number, extraction fails, and the thread counts as not blocked.
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(file >> number)) {
        return false;
    }
#ifdef SYS_poll
    // SYS_poll is not defined on every architecture, so it is compared only where it exists; ppoll
    // is checked everywhere.
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

pid_t ThisThread() {
    // The /proc task path needs the kernel thread id, which std::this_thread::get_id does not
    // give, hence the raw gettid call.
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

size_t OpenDescriptors() {
    // Counts every entry under /proc/self/fd, including the one the iterator holds open while
    // walking; each comparison counts the same way twice, so that extra entry cancels out.
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Every byte value except the two the tty takes as flow control, starting with the ones a
// cooked line would translate or drop.
Bytes Pattern(size_t count) {
    // These nine come first so that even short patterns, such as Pattern(10) in the purge test,
    // carry all of them.
    Bytes bytes{0x0D, 0x0A, 0x00, 0xFF, 0x7E, 0x7D, 0x03, 0x1A, 0x7F};
    // After the head, values cycle 0 to 255 and wrap, skipping the two flow-control bytes, so each
    // cycle adds 254 bytes; Pattern(1 << 20) wraps many times.
    for (unsigned value = 0; bytes.size() < count; value = (value + 1) % 256) {
        if (value != 0x11 && value != 0x13) {
            bytes.push_back(static_cast<uint8_t>(value));
        }
    }
    // For a count below nine the loop never runs and this cuts the head down, so Pattern(3) keeps
    // only its first three bytes; otherwise the size already equals count.
    bytes.resize(count);
    return bytes;
}

// A slave descriptor of the test's own, opened before the port takes the line exclusively.
class SlaveView {
  public:
    // On failure fd_ holds -1, which each test checks through Fd() before relying on the view;
    // O_NOCTTY keeps the test process from taking the pty as its controlling terminal.
    explicit SlaveView(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~SlaveView() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SlaveView(const SlaveView&) = delete;
    SlaveView& operator=(const SlaveView&) = delete;

    int Fd() const { return fd_; }
    // Settings are read through this separate descriptor, so they show what the port actually
    // applied to the line.
    std::optional<termios> Settings() const {
        termios settings{};
        if (::tcgetattr(fd_, &settings) != 0) {
            return std::nullopt;
        }
        return settings;
    }
    // FIONREAD reports bytes in the slave's input queue; if the ioctl fails, -1 stays, which
    // matches no count the tests wait for.
    int Waiting() const {
        int waiting = -1;
        ::ioctl(fd_, FIONREAD, &waiting);
        return waiting;
    }

  private:
    int fd_;
};

class SerialPortPty : public ::testing::Test {
  protected:
    // Each fixture test needs a working pty, and an assertion in SetUp stops the test before its
    // body runs.
    void SetUp() override { ASSERT_TRUE(pty.Valid()) << pty.Error(); }

    // A fatal assertion in a void helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void OpenConfigured() {
        ASSERT_TRUE(port.Open(pty.SlavePath())) << SerialErrorText(port.LastError());
        ASSERT_TRUE(port.Configure(LineSettings{})) << SerialErrorText(port.LastError());
    }

    // Declared before port, so port is destroyed first and closes its slave descriptor while the
    // master still exists.
    PtyPair pty;
    SerialPort port;
};

TEST_F(SerialPortPty, ConfigureGivesRawLineWithSoftwareFlowControl) {
    // Opened before the port, because once the port sets exclusive mode a further non-root open of
    // the slave is refused.
    SlaveView slave(pty.SlavePath());
    ASSERT_GE(slave.Fd(), 0);
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());

    const auto settings = slave.Settings();
    ASSERT_TRUE(settings.has_value());
    const termios& t = *settings;
    // The default LineSettings must end as 57600 baud, 8 data bits, no parity, one stop bit, raw
    // in every direction, with XON/XOFF for both input and output.
    EXPECT_EQ(cfgetispeed(&t), B57600);
    EXPECT_EQ(cfgetospeed(&t), B57600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | BRKINT | IXANY | INPCK), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    // VMIN and VTIME of zero make a read return at once with whatever is queued, possibly nothing,
    // which the Read tests rely on.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    int exclusive = -1;
    // TIOCGEXCL, read through the test's own descriptor, shows the port set exclusive mode on open
    // and cleared it on close.
    ASSERT_EQ(::ioctl(slave.Fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    EXPECT_TRUE(port.Close());
    ASSERT_EQ(::ioctl(slave.Fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

TEST_F(SerialPortPty, ConfigureAppliesValidSettingsAndRefusesOthersUnchanged) {
    SlaveView slave(pty.SlavePath());
    ASSERT_GE(slave.Fd(), 0);
    // Configure before Open fails with NotOpen and leaves the line as it was.
    EXPECT_FALSE(port.Configure(LineSettings{}));
    EXPECT_EQ(port.LastError(), SerialError::NotOpen);
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());

    // Each case pairs the settings passed in with what the slave's termios must show afterwards.
    struct Good {
        LineSettings settings;
        speed_t speed;
        bool twoStops;
        bool parityCheck;
    };
    // A pty keeps speed, stop bits and input checks; it forces 8 bits without parity itself.
    const Good good[] = {
        {{115200, 8, 0, 2}, B115200, true, false},
        {{9600, 7, 2, 0}, B9600, false, true},
        {{4800, 8, 1, 0}, B4800, false, true},
        {{57600, 8, 0, 0}, B57600, false, false},
    };
    // All cases run one after another on the same open port; for {115200, 8, 0, 2}, stopBits 2
    // must set CSTOPB and parity 0 must leave INPCK clear.
    for (const auto& c : good) {
        SCOPED_TRACE(c.settings.baudRate);
        ASSERT_TRUE(port.Configure(c.settings)) << SerialErrorText(port.LastError());
        const auto t = slave.Settings();
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(cfgetospeed(&*t), c.speed);
        EXPECT_EQ(cfgetispeed(&*t), c.speed);
        EXPECT_EQ((t->c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ((t->c_iflag & INPCK) != 0, c.parityCheck);
    }

    // Each bad case differs from the default in exactly one field, so each refusal points at that
    // field's range check.
    const LineSettings bad[] = {
        {12345, 8, 0, 0}, {56000, 8, 0, 0}, {0, 8, 0, 0},     {57600, 4, 0, 0},
        {57600, 9, 0, 0}, {57600, 8, 3, 0}, {57600, 8, 0, 1}, {57600, 8, 0, 3},
    };
    for (const auto& settings : bad) {
        SCOPED_TRACE(::testing::Message()
                     << settings.baudRate << " " << int(settings.byteSize) << " "
                     << int(settings.parity) << " " << int(settings.stopBits));
        EXPECT_FALSE(port.Configure(settings));
        EXPECT_EQ(port.LastError(), SerialError::Config);
        const auto t = slave.Settings();
        ASSERT_TRUE(t.has_value());
        // The last good case left 57600, so an unchanged speed shows the refused call wrote
        // nothing to the line.
        EXPECT_EQ(cfgetospeed(&*t), B57600);
    }
}

TEST_F(SerialPortPty, SecondOpenIsRefusedUntilTheFirstCloses) {
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    // Taken after the first port is open, so a refused second Open must leave exactly this count,
    // proving it closed anything it opened.
    const size_t descriptors = OpenDescriptors();

    SerialPort second;
    EXPECT_FALSE(second.Open(pty.SlavePath()));
    EXPECT_EQ(second.LastError(), SerialError::Busy);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(OpenDescriptors(), descriptors);

    // Another process is refused too (as root, only the lock stops it).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child exits 0 when refused with Busy, 1 when it opened the line, 2 when refused for
    // another reason; _exit skips the child's copy of the test framework's exit handling.
    if (child == 0) {
        SerialPort other;
        const bool opened = other.Open(pty.SlavePath());
        ::_exit(opened ? 1 : other.LastError() == SerialError::Busy ? 0 : 2);
    }
    int status = 0;
    // Reaping the child here also makes sure it has exited before the parent goes on using the
    // line.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Opening again through the holder itself is refused and keeps its line.
    EXPECT_FALSE(port.Open(pty.SlavePath()));
    EXPECT_EQ(port.LastError(), SerialError::Busy);
    EXPECT_TRUE(port.IsOpen());

    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
    // Once Close has released the line, the object refused earlier can open it, and DevicePath
    // reports the path it was given.
    EXPECT_TRUE(second.Open(pty.SlavePath())) << SerialErrorText(second.LastError());
    EXPECT_TRUE(second.IsOpen());
    EXPECT_EQ(second.DevicePath(), pty.SlavePath());
}

TEST(SerialPortOpen, FailedOpenLeavesNothingOpen) {
    // The process id in the name keeps concurrent runs from sharing the file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("tarnflow-not-a-tty-" + std::to_string(::getpid()));
    std::ofstream(file) << "plain file";
    struct Case {
        std::string path;
        SerialError error;
    };
    // An empty path counts as NotFound, like a missing one; a plain file and /dev/null both exist
    // but are not terminals, so both give NotATty.
    const Case cases[] = {
        {"/nonexistent/ttyUSB0", SerialError::NotFound},
        {"", SerialError::NotFound},
        {file.string(), SerialError::NotATty},
        {"/dev/null", SerialError::NotATty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const size_t descriptors = OpenDescriptors();
        SerialPort port;
        EXPECT_FALSE(port.Open(c.path));
        EXPECT_EQ(port.LastError(), c.error);
        EXPECT_FALSE(port.IsOpen());
        // Counting descriptors around each failed Open shows that even a path that was opened and
        // then rejected left nothing open.
        EXPECT_EQ(OpenDescriptors(), descriptors);
        // Close on a port that never opened returns false and sets NotOpen.
        EXPECT_FALSE(port.Close());
        EXPECT_EQ(port.LastError(), SerialError::NotOpen);
    }
    std::filesystem::remove(file);
}

TEST_F(SerialPortPty, ReadReturnsWhatWaitsUpToTheMaximum) {
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    uint8_t buffer[1024];
    // With nothing queued, the read must return 0 at once, neither blocking nor failing.
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(port.BytesWaiting(), 0u);

    const Bytes sent = Pattern(700);
    ASSERT_TRUE(pty.WriteMaster(sent));
    // Bytes written to the master reach the slave's queue asynchronously, so the test waits until
    // all 700 are counted before reading.
    ASSERT_TRUE(WaitUntil([&] { return port.BytesWaiting() == 700; }));

    // Read takes at most the size asked for: 700 waiting and 512 asked gives 512 and leaves 188,
    // and asking for 512 again returns only those 188.
    EXPECT_EQ(port.Read(buffer, 512), 512);
    EXPECT_EQ(port.BytesWaiting(), 188u);
    EXPECT_EQ(port.Read(buffer + 512, 512), 188);
    // Comparing all 700 bytes shows every value, the pattern's head included, passed through
    // unchanged.
    EXPECT_EQ(Bytes(buffer, buffer + 700), sent);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
}

TEST_F(SerialPortPty, OpenAndPurgeDiscardWaitingInput) {
    // This view counts the 10 bytes already queued before the port exists, so the port's Open can
    // be shown to discard them.
    SlaveView slave(pty.SlavePath());
    ASSERT_GE(slave.Fd(), 0);
    ASSERT_TRUE(pty.WriteMaster(Pattern(10)));
    ASSERT_TRUE(WaitUntil([&] { return slave.Waiting() == 10; }));

    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    EXPECT_EQ(port.BytesWaiting(), 0u);

    ASSERT_TRUE(pty.WriteMaster(Pattern(10)));
    ASSERT_TRUE(WaitUntil([&] { return port.BytesWaiting() == 10; }));
    // Purge drops input that is already waiting on an open port, not only input left from before
    // Open.
    EXPECT_TRUE(port.Purge());
    EXPECT_EQ(port.BytesWaiting(), 0u);
}

TEST_F(SerialPortPty, WriteSendsEveryByteUnchanged) {
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    const Bytes sent = Pattern(600);
    // 600 bytes fit the pty without waiting, so one WriteSome call must take all of them.
    ASSERT_EQ(port.WriteSome(sent.data(), sent.size()), 600) << SerialErrorText(port.LastError());
    EXPECT_EQ(pty.ReadMaster(sent.size()), sent);
}

TEST_F(SerialPortPty, WriteOnClosedPortFailsAndSendsNothing) {
    const Bytes bytes{0x7E, 0x01, 0x7E};
    // Run both before Open and after Close: each state must give -1 with NotOpen, and a
    // WaitWritable that returns Closing at once instead of blocking.
    const auto expectRefused = [&] {
        EXPECT_EQ(port.WriteSome(bytes.data(), bytes.size()), -1);
        EXPECT_EQ(port.LastError(), SerialError::NotOpen);
        EXPECT_EQ(port.WaitWritable(), WaitResult::Closing);
    };
    expectRefused();

    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    ASSERT_TRUE(port.Close());
    expectRefused();
    // An empty result after the 100 ms limit shows no byte reached the master.
    EXPECT_TRUE(pty.ReadMaster(1, 100ms).empty());
}

// The phone's XOFF followed by a byte: once that byte is waiting, the tty has taken the XOFF in.
void HoldOutput(PtyPair& pty, SerialPort& port) {
    // Reading the following byte back also empties the input queue, so later BytesWaiting counts
    // start from zero.
    ASSERT_TRUE(pty.WriteMaster({0x13, 0x41}));
    ASSERT_TRUE(WaitUntil([&] { return port.BytesWaiting() == 1; }));
    uint8_t byte = 0;
    ASSERT_EQ(port.Read(&byte, 1), 1);
}

TEST_F(SerialPortPty, OpenRestartsOutputLeftStoppedByAnEarlierSession) {
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    ASSERT_NO_FATAL_FAILURE(HoldOutput(pty, port));
    const Bytes sent = Pattern(300);
    // While output is held, none of the 300 bytes are taken and WriteSome returns 0, not -1; the
    // port is then closed with output still stopped.
    ASSERT_EQ(port.WriteSome(sent.data(), sent.size()), 0);
    ASSERT_TRUE(port.Close());

    // No XON ever comes; the new session's output runs all the same.
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    // All 300 bytes taken in one call shows the new Open restarted output that the earlier
    // session's XOFF had stopped.
    ASSERT_EQ(port.WriteSome(sent.data(), sent.size()), static_cast<long>(sent.size()));
    EXPECT_EQ(pty.ReadMaster(sent.size()), sent);
}

TEST_F(SerialPortPty, WriteSomeWritesWhatTheLineTakesWithoutWaiting) {
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    const Bytes sent = Pattern(1024);
    ASSERT_EQ(port.WriteSome(sent.data(), 100), 100);
    // A zero-length write returns 0 and sends nothing, so the master sees exactly the first 100
    // bytes.
    EXPECT_EQ(port.WriteSome(sent.data(), 0), 0);
    EXPECT_EQ(pty.ReadMaster(100), Bytes(sent.begin(), sent.begin() + 100));

    // Held by XOFF: nothing is taken, and that is no failure.
    ASSERT_NO_FATAL_FAILURE(HoldOutput(pty, port));
    // The remaining 924 bytes are offered while output is held, and none are taken.
    EXPECT_EQ(port.WriteSome(sent.data() + 100, sent.size() - 100), 0);
    EXPECT_TRUE(pty.ReadMaster(1, 100ms).empty());
    ASSERT_TRUE(pty.WriteMaster({0x11}));
    // The XON byte releases output; the wait must then report Writable, and the whole 924 bytes go
    // in one call.
    ASSERT_EQ(port.WaitWritable(), WaitResult::Writable);
    EXPECT_EQ(port.WriteSome(sent.data() + 100, sent.size() - 100),
              static_cast<long>(sent.size() - 100));
    EXPECT_EQ(pty.ReadMaster(sent.size() - 100), Bytes(sent.begin() + 100, sent.end()));

    // A phone that reads nothing: the output queue fills up and then takes nothing, without
    // failing.
    const Bytes flood = Pattern(1 << 20);
    size_t taken = 0;
    long n = 0;
    // WaitUntil repeats the lambda; each call offers the rest of the flood, taken grows by each
    // positive return, and std::max keeps a -1 from shrinking it.
    EXPECT_TRUE(WaitUntil([&] {
        n = port.WriteSome(flood.data() + taken, flood.size() - taken);
        taken += static_cast<size_t>(std::max(n, 0L));
        return n <= 0;
    }));
    // A final 0 rather than -1 tells a full queue apart from a failed write.
    EXPECT_EQ(n, 0);
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, flood.size());
}

// Events that must end a WaitWritable held by XOFF.
enum class WriteEvent { Xon, Close, MasterCloses };

// One parameter set: the event to cause and the result the blocked wait must give.
struct WriteWaitCase {
    WriteEvent event;
    WaitResult expected;
};

class SerialPortWriteWait : public SerialPortPty,
                            public ::testing::WithParamInterface<WriteWaitCase> {};

TEST_P(SerialPortWriteWait, HeldOutputWaitEndsOnEvent) {
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    ASSERT_NO_FATAL_FAILURE(HoldOutput(pty, port));
    // 0 means the writer thread has not started; it stores its kernel thread id so the main thread
    // can watch it through /proc.
    std::atomic<pid_t> writerTid{0};
    std::promise<WaitResult> result;
    auto done = result.get_future();
    std::thread writer([&] {
        writerTid.store(ThisThread());
        result.set_value(port.WaitWritable());
    });
    // Acting before the writer sleeps in poll would test a wait that never blocked, so this waits
    // until the kernel shows the thread in poll or ppoll.
    EXPECT_TRUE(WaitUntil([&] { return writerTid.load() != 0 && BlockedInPoll(writerTid); }));

    switch (GetParam().event) {
        case WriteEvent::Xon:
            EXPECT_TRUE(pty.WriteMaster({0x11}));
            break;
        case WriteEvent::Close:
            EXPECT_TRUE(port.Close());
            break;
        case WriteEvent::MasterCloses:
            pty.CloseMaster();
            break;
    }
    // The wait is bounded by kLimit; if it ran out, closing the master ends the writer's wait so
    // the join below does not hang.
    const bool ended = done.wait_for(kLimit) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended) {
        pty.CloseMaster();  // frees the writer so the test can end
    }
    // Joined before get, since the thread still uses the promise and port, which live on this
    // frame.
    writer.join();
    EXPECT_EQ(done.get(), GetParam().expected);

    // The next write agrees with the wait.
    const Bytes sent = Pattern(16);
    // The next operation must agree with the wait's answer: Xon lets 16 bytes through, Close gives
    // NotOpen, and a hung-up line fails with Io.
    switch (GetParam().event) {
        case WriteEvent::Xon:
            EXPECT_EQ(port.WriteSome(sent.data(), sent.size()), 16);
            EXPECT_EQ(pty.ReadMaster(sent.size()), sent);
            break;
        case WriteEvent::Close:
            EXPECT_EQ(port.WriteSome(sent.data(), sent.size()), -1);
            EXPECT_EQ(port.LastError(), SerialError::NotOpen);
            break;
        case WriteEvent::MasterCloses:
            // A second wait on a hung-up line returns Failed at once rather than blocking again.
            EXPECT_EQ(port.WaitWritable(), WaitResult::Failed);
            EXPECT_EQ(port.WriteSome(sent.data(), sent.size()), -1);
            EXPECT_EQ(port.LastError(), SerialError::Io);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Events, SerialPortWriteWait,
                         ::testing::Values(WriteWaitCase{WriteEvent::Xon, WaitResult::Writable},
                                           WriteWaitCase{WriteEvent::Close, WaitResult::Closing},
                                           WriteWaitCase{WriteEvent::MasterCloses,
                                                         WaitResult::Failed}),
                         [](const auto& info) {
                             // Turns each case into the suffix of its test name; the final return
                             // only covers values outside the enum.
                             switch (info.param.event) {
                                 case WriteEvent::Xon:
                                     return "Xon";
                                 case WriteEvent::Close:
                                     return "Close";
                                 case WriteEvent::MasterCloses:
                                     return "MasterCloses";
                             }
                             return "Unknown";
                         });

// Events that must end a WaitForInput with no time limit.
enum class Event { Close, MasterWrites, MasterCloses };

struct WaitCase {
    Event event;
    WaitResult expected;
};

class SerialPortWait : public SerialPortPty, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(SerialPortWait, BlockedWaitEndsOnEvent) {
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    std::atomic<pid_t> readerTid{0};
    std::promise<WaitResult> result;
    auto done = result.get_future();
    // The reader waits with no limit; the promise carries its answer back to the main thread.
    std::thread reader([&] {
        readerTid.store(ThisThread());
        result.set_value(port.WaitForInput());
    });
    // As in the write test, the event is caused only after the kernel shows the reader asleep in
    // poll.
    EXPECT_TRUE(WaitUntil([&] { return readerTid.load() != 0 && BlockedInPoll(readerTid); }));

    switch (GetParam().event) {
        case Event::Close:
            EXPECT_TRUE(port.Close());
            break;
        case Event::MasterWrites:
            EXPECT_TRUE(pty.WriteMaster({0x7E}));
            break;
        case Event::MasterCloses:
            pty.CloseMaster();
            break;
    }
    const bool ended = done.wait_for(kLimit) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended) {
        pty.CloseMaster();  // frees the reader so the test can end
    }
    reader.join();
    EXPECT_EQ(done.get(), GetParam().expected);

    // A second wait gives the same answer at once: no spinning on a dead line.
    EXPECT_EQ(port.WaitForInput(), GetParam().expected);
    uint8_t byte = 0;
    switch (GetParam().event) {
        case Event::Close:
            EXPECT_EQ(port.Read(&byte, 1), -1);
            EXPECT_EQ(port.LastError(), SerialError::NotOpen);
            EXPECT_EQ(port.BytesWaiting(), 0u);
            break;
        case Event::MasterWrites:
            EXPECT_EQ(port.Read(&byte, 1), 1);
            EXPECT_EQ(byte, 0x7E);
            break;
        case Event::MasterCloses:
            EXPECT_EQ(port.Read(&byte, 1), -1);
            EXPECT_EQ(port.LastError(), SerialError::Io);
            // After a hang-up the port is still open, so Close succeeds and releases the line.
            EXPECT_TRUE(port.Close());
            break;
    }
}

// A wait with a time limit: silence gives TimedOut, a waiting byte or a closed port answer at
// once as an unlimited wait would.
TEST_F(SerialPortPty, TimedWaitEndsOnSilenceOrAsTheUnlimitedWait) {
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    // A zero limit checks once and gives TimedOut with nothing queued; 20 ms of silence gives the
    // same.
    EXPECT_EQ(port.WaitForInput(0), WaitResult::TimedOut);
    EXPECT_EQ(port.WaitForInput(20), WaitResult::TimedOut);
    ASSERT_TRUE(pty.WriteMaster({0x7E}));
    // The 60000 ms limit only bounds a wait that must end as soon as the written byte arrives.
    EXPECT_EQ(port.WaitForInput(60000), WaitResult::Data);
    uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1), 1);
    // Once the only byte is read, the queue is empty again and a zero-limit wait times out.
    EXPECT_EQ(port.WaitForInput(0), WaitResult::TimedOut);
    EXPECT_TRUE(port.Close());
    // A closed port answers Closing at once rather than after the 60 seconds.
    EXPECT_EQ(port.WaitForInput(60000), WaitResult::Closing);
}

INSTANTIATE_TEST_SUITE_P(Events, SerialPortWait,
                         ::testing::Values(WaitCase{Event::Close, WaitResult::Closing},
                                           WaitCase{Event::MasterWrites, WaitResult::Data},
                                           WaitCase{Event::MasterCloses, WaitResult::Failed}),
                         [](const auto& info) {
                             // Names each case for the test output; the final return only covers
                             // values outside the enum.
                             switch (info.param.event) {
                                 case Event::Close:
                                     return "Close";
                                 case Event::MasterWrites:
                                     return "MasterWrites";
                                 case Event::MasterCloses:
                                     return "MasterCloses";
                             }
                             return "Unknown";
                         });

}  // namespace
}  // namespace tarnflow
