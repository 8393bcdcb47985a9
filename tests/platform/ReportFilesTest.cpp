// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/FileDigest.h"
#include "platform/ReportFiles.h"
#include "support/FileText.h"
#include "support/ScopedEnv.h"
#include "support/SmallDisk.h"

namespace tarnflow {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory under /tmp, removed with everything in it afterwards.
class ReportFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnflow-files-XXXXXX";
        // mkdtemp overwrites the XXXXXX part of the array in place, which is why the pattern is a
        // writable array and why root_ is read from it after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::string Read(const fs::path& path) { return testing::ReadFileText(path); }
    static void Write(const fs::path& path, const std::string& content) {
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the next line reads it. Binary mode keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << content;
    }

    fs::path root_;
};

// These are the SHA-256 digests of "abc" and of empty input. A null pointer with length 0 is
// accepted as empty input.
TEST(Sha256, PublishedCheckValues) {
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// DigestFile gives the size and SHA-256 of a regular file. For anything else it gives size 0 and
// no digest.
TEST_F(ReportFiles, DigestReadsRegularFilesOnly) {
    Write(root_ / "image.bin", "abc");
    const FileDigest file = DigestFile((root_ / "image.bin").string());
    EXPECT_EQ(file.size, 3u);
    EXPECT_EQ(file.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // A FIFO without a writer would block a plain open and read: it is not read at all.
    ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
    for (const fs::path& path : {root_ / "fifo", root_, root_ / "missing"}) {
        const FileDigest other = DigestFile(path.string());
        EXPECT_EQ(other.size, 0u) << path;
        EXPECT_FALSE(other.sha256.has_value()) << path;
    }
}

TEST_F(ReportFiles, AtomicWriteReplacesTheWholeFileOrNothing) {
    const fs::path report = root_ / "report.json";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(report.string(), "first", error)) << error;
    ASSERT_TRUE(WriteFileAtomically(report.string(), "second", error)) << error;
    EXPECT_EQ(Read(report), "second");
    // After two writes the directory holds only the report, so no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);

    // A folder in the way: the write fails, says why, and leaves no temporary file behind.
    fs::create_directory(root_ / "taken");
    // The file inside keeps the folder non-empty.
    Write(root_ / "taken" / "inside", "x");
    EXPECT_FALSE(WriteFileAtomically((root_ / "taken").string(), "third", error));
    EXPECT_NE(error.find(root_.string() + "/taken"), std::string::npos) << error;
    // Only the folder and the earlier report remain, so no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
}

// CanWriteFile answers by probing and leaves no file behind, whether it succeeds or not.
TEST_F(ReportFiles, CanWriteFileTellsWithoutLeavingAnything) {
    std::string error;
    EXPECT_TRUE(CanWriteFile((root_ / "new.json").string(), error)) << error;
    EXPECT_FALSE(fs::exists(root_ / "new.json"));
    EXPECT_FALSE(CanWriteFile((root_ / "no-such-folder" / "r.json").string(), error));
    // The error carries the system's text for a missing parent folder.
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // A directory path cannot be written as a report.
    EXPECT_FALSE(CanWriteFile(root_.string(), error));
    EXPECT_TRUE(fs::is_empty(root_));
}

// From the cases: TARNFLOW_HISTORY wins whenever it is set, and an empty value means no history
// file. Otherwise XDG_STATE_HOME is used only when it is an absolute path, then HOME/.local/state.
// With neither, the result is empty.
TEST(HistoryFilePath, FromTheEnvironment) {
    struct Case {
        const char* history;
        const char* state;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/tmp/h.jsonl", "/state", "/home/tech", "/tmp/h.jsonl"},
        {"", "/state", "/home/tech", ""},  // named but empty: no history
        {nullptr, "/state", "/home/tech", "/state/tarnflow/history.jsonl"},
        {nullptr, "relative", "/home/tech", "/home/tech/.local/state/tarnflow/history.jsonl"},
        {nullptr, nullptr, "/home/tech", "/home/tech/.local/state/tarnflow/history.jsonl"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        testing::ScopedEnv history("TARNFLOW_HISTORY", c.history);
        testing::ScopedEnv state("XDG_STATE_HOME", c.state);
        testing::ScopedEnv home("HOME", c.home);
        // Null cases are printed as "-", since streaming a null char pointer is undefined.
        EXPECT_EQ(HistoryFilePath(), c.expected)
            << (c.history ? c.history : "-") << " " << (c.state ? c.state : "-");
    }
}

// AppendLine creates the missing state/tarnflow folders and ends each line with a newline.
TEST_F(ReportFiles, AppendLineCreatesTheFolderAndAddsWholeLines) {
    const fs::path history = root_ / "state" / "tarnflow" / "history.jsonl";
    std::string error;
    ASSERT_TRUE(AppendLine(history.string(), "{\"a\":1}", error)) << error;
    ASSERT_TRUE(AppendLine(history.string(), "{\"b\":2}", error)) << error;
    EXPECT_EQ(Read(history), "{\"a\":1}\n{\"b\":2}\n");

    // Here the target path is a folder, and the error names the history file.
    EXPECT_FALSE(AppendLine((root_ / "state").string(), "x", error));
    EXPECT_NE(error.find("history file"), std::string::npos) << error;

    // A line cut by an older program: the next line still starts on a line of its own.
    std::ofstream(history, std::ios::binary | std::ios::app) << "{\"c\":";
    ASSERT_TRUE(AppendLine(history.string(), "{\"d\":4}", error)) << error;
    // The cut "{\"c\":" is left as it is, but a newline is written before the new line so that it
    // starts a line of its own.
    EXPECT_EQ(Read(history), "{\"a\":1}\n{\"b\":2}\n{\"c\":\n{\"d\":4}\n");
}

// Files may grow to `bytes` while it lives; past that a write is cut short or refused, as on a
// full disk, without a mount. SIGXFSZ is ignored so the write returns instead of ending us.
class FileSizeLimit {
  public:
    // The old limit is saved before it is lowered so that the destructor can restore it. SIGXFSZ
    // is ignored first, so a write past the limit fails instead of ending the process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        // The soft limit is lowered and the hard limit is kept as it was, which a process may do
        // without privileges.
        const rlimit limit{bytes, old_.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0) << std::strerror(errno);
    }
    // The limit is restored before the signal handler comes back, so no later write can raise
    // SIGXFSZ while it is still fatal.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// The line "{\"b\":2}" plus its newline is 8 bytes. A limit of first.size() + 4 lets 4 of them
// through. A limit of exactly first.size() refuses the write with EFBIG, "File too large".
TEST_F(ReportFiles, AppendLineAddsAWholeLineOrNothing) {
    const fs::path history = root_ / "history.jsonl";
    const std::string first = "{\"a\":1}\n";
    struct Case {
        rlim_t limit;
        const char* reason;
    };
    const Case cases[] = {
        {first.size() + 4, "only 4 of 8 bytes could be written; the cut line was taken back"},
        {first.size(), "File too large"},
    };
    for (const Case& c : cases) {
        Write(history, first);
        std::string error;
        {
            // The limit lives only in this block, so the later read and the next append run
            // without it.
            FileSizeLimit limit(c.limit);
            EXPECT_FALSE(AppendLine(history.string(), "{\"b\":2}", error));
        }
        EXPECT_EQ(error, "Cannot write the history file " + history.string() + ": " + c.reason);
        // Either way the file is back to exactly the first line.
        EXPECT_EQ(Read(history), first) << c.limit;
        // The next run's line is whole and on its own line.
        ASSERT_TRUE(AppendLine(history.string(), "{\"c\":3}", error)) << error;
        EXPECT_EQ(Read(history), first + "{\"c\":3}\n") << c.limit;
    }
}

// A 64 KiB tmpfs at root_/disk, filled when a test wants a full disk; skipped where it cannot
// be mounted.
class ReportFilesFullDisk : public ReportFiles {
  protected:
    void SetUp() override {
        ReportFiles::SetUp();
        disk_ = root_ / "disk";
        // The small disk is mounted inside root_, at root_/disk.
        small_ = std::make_unique<testing::SmallDisk>(disk_.string());
        if (!small_->Mounted()) {
            GTEST_SKIP() << small_->Error();
        }
    }
    void TearDown() override {
        // The disk is released before the base class removes root_, which contains it.
        small_.reset();
        ReportFiles::TearDown();
    }
    void Fill(unsigned long pagesFree = 0) { ASSERT_TRUE(small_->Fill(pagesFree)); }

    fs::path disk_;
    std::unique_ptr<testing::SmallDisk> small_;
};

TEST_F(ReportFilesFullDisk, CanWriteFileFindsNoRoomAndRemovesAnEarlierReport) {
    const fs::path report = disk_ / "report.json";
    const fs::path linked = disk_ / "linked.json";
    // The link lives outside the small disk and points into it.
    const fs::path link = root_ / "latest.json";  // on a disk with room: its target's counts
    Write(report, "an earlier run's report");
    Write(linked, "an earlier run's report");
    fs::create_symlink(linked, link);

    std::string error;
    // With one page left, the probe succeeds and leaves the earlier report as it was.
    Fill(1);
    EXPECT_TRUE(CanWriteFile(report.string(), error)) << error;
    EXPECT_EQ(Read(report), "an earlier run's report");

    // Each pass fills the disk again. Probing the report, or the link to the other report, fails
    // and removes that earlier report.
    for (const fs::path& path : {report, link}) {
        Fill();
        EXPECT_FALSE(CanWriteFile(path.string(), error)) << path;
        EXPECT_EQ(error, "Cannot write " + path.string() +
                             ": No space left on device; the earlier report there was removed");
    }
    EXPECT_FALSE(fs::exists(report));
    EXPECT_FALSE(fs::exists(linked));
    // Only the link's target was removed: the link itself stays.
    EXPECT_TRUE(fs::is_symlink(link));
    // Only the filler is left on the small disk.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk_), fs::directory_iterator()), 1);
}

TEST_F(ReportFilesFullDisk, FailedWriteRemovesTheEarlierReportOrKeepsSettingsWhenAsked) {
    const fs::path report = disk_ / "report.json";
    const fs::path link = root_ / "latest.json";
    const fs::path settings = disk_ / "registry.ini";
    Write(report, "an earlier run's report");
    Write(settings, "[PORTS]\n");
    fs::create_symlink(report, link);

    std::string error;
    Fill();
    // By default a failed write removes the earlier report, here reached through the link.
    EXPECT_FALSE(WriteFileAtomically(link.string(), "this run's report", error));
    EXPECT_EQ(error, "Cannot write " + link.string() +
                         ": No space left on device; the earlier report there was removed");
    EXPECT_FALSE(fs::exists(report));
    EXPECT_TRUE(fs::is_symlink(link));

    Fill();
    EXPECT_FALSE(
        WriteFileAtomically(settings.string(), "[PORTS]\nx=1\n", error, IfWriteFails::KeepOld));
    EXPECT_EQ(error, "Cannot write " + settings.string() + ": No space left on device");
    EXPECT_EQ(Read(settings), "[PORTS]\n");
    // No temporary file is left: the filler and the settings.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk_), fs::directory_iterator()), 2);
}

TEST_F(ReportFilesFullDisk, AppendLineTakesBackWhatTheFullDiskCut) {
    // The page size sets how much of the disk the earlier history uses.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const fs::path history = disk_ / "history.jsonl";
    // With a 4096-byte page: 4091 x's plus a newline make 4092 bytes, leaving 4 bytes free in that
    // page.
    const std::string earlier = std::string(page - 5, 'x') + "\n";  // 4 bytes left in its page
    const std::string line = "{\"run\":\"cut by the full disk\"}";
    Write(history, earlier);
    Fill();
    std::string error;
    // The disk is full, so only 4 of the line's 31 bytes (30 plus the newline) fit.
    EXPECT_FALSE(AppendLine(history.string(), line, error));
    EXPECT_NE(error.find(": only 4 of " + std::to_string(line.size() + 1) +
                         " bytes could be written; the cut line was taken back"),
              std::string::npos)
        << error;
    // The 4 bytes that were written are taken back, so the earlier history is left exactly as it
    // was.
    EXPECT_EQ(Read(history), earlier);
}

}  // namespace
}  // namespace tarnflow
