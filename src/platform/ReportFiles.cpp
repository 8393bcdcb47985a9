// SPDX-License-Identifier: Apache-2.0
#include "platform/ReportFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace tarnflow {

namespace {

namespace fs = std::filesystem;

// What CanWriteFile writes: enough to need space on the disk.
constexpr char kProbe[] = "tarnflow\n";

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file a write to `path` replaces: the file a symbolic link names, else `path` itself.
fs::path ReplacedFile(const std::string& path) {
    std::error_code ignored;
    fs::path target(path);
    if (fs::is_symlink(target, ignored)) {
        target = fs::weakly_canonical(target, ignored);
    }
    return target;
}

fs::path FolderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// A rename or removal in `folder` reaches the disk.
void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A new file beside `target`, opened for writing; -1 with errno set on failure.
int OpenTemporaryBeside(const fs::path& target, std::string& temporary) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary =
            target.string() + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;  // errno is EEXIST: no free temporary name
}

// Writes `content` to a new file beside `target`, with `mode` when given, and fsyncs and closes
// it: 0 with `temporary` naming the file, else the errno of the first failure and nothing left.
// Errors a disk reports late (a full disk under delayed allocation, a quota on a network file
// system) come from fsync or close, so both are checked.
int WriteBeside(const fs::path& target, const std::string& content, std::optional<mode_t> mode,
                std::string& temporary) {
    const int fd = OpenTemporaryBeside(target, temporary);
    if (fd < 0) {
        return errno;
    }
    if (mode) {
        ::fchmod(fd, *mode);
    }
    int failure = WriteAll(fd, content) && ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.c_str());
    }
    return failure;
}

// After `target` could not be written: removes the regular file there, so that an earlier
// report is not read as the record of the run that failed, and says so in `error`. Anything
// else there (a folder, a device) is left alone.
void RemoveEarlierFile(const fs::path& target, std::string& error) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return;
    }
    if (::unlink(target.c_str()) == 0) {
        SyncFolder(FolderOf(target));
        error += "; the earlier report there was removed";
    } else {
        error += "; the earlier report there could not be removed: ";
        error += std::strerror(errno);
    }
}

bool IsFolder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// AppendLine once the file is open and locked.
bool AppendWhole(int fd, const std::string& line, const std::string& what, std::string& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = SystemError(what);
        return false;
    }
    const off_t before = info.st_size;
    char last = '\n';
    if (before > 0 && ::pread(fd, &last, 1, before - 1) != 1) {
        error = SystemError(what);
        return false;
    }
    std::string whole = last == '\n' ? "" : "\n";
    whole += line;
    whole += '\n';
    const ssize_t n = ::write(fd, whole.data(), whole.size());
    if (n == static_cast<ssize_t>(whole.size())) {
        return true;
    }
    if (n < 0) {
        error = SystemError(what);  // nothing was written
        return false;
    }
    error = what + ": only " + std::to_string(n) + " of " + std::to_string(whole.size()) +
            " bytes could be written";
    if (::ftruncate(fd, before) == 0) {
        error += "; the cut line was taken back";
    } else {
        error += "; a cut line remains: ";
        error += std::strerror(errno);
    }
    return false;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error,
                         IfWriteFails ifFails) {
    const fs::path target = ReplacedFile(path);
    const fs::path folder = FolderOf(target);
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    std::optional<mode_t> mode;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;  // a file kept private stays private
    }
    std::string temporary;
    int failure = WriteBeside(target, content, mode, temporary);
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = errno;
        ::unlink(temporary.c_str());
    }
    if (failure != 0) {
        error = "Cannot write " + path + ": " + std::strerror(failure);
        if (ifFails == IfWriteFails::RemoveOld) {
            RemoveEarlierFile(target, error);
        }
        return false;
    }
    SyncFolder(folder);  // the rename itself reaches the disk
    return true;
}

bool CanWriteFile(const std::string& path, std::string& error) {
    const fs::path target = ReplacedFile(path);
    if (path.empty() || IsFolder(target)) {
        error = "Cannot write " + path + ": it is a folder";
        return false;
    }
    std::string temporary;
    const int failure = WriteBeside(target, kProbe, std::nullopt, temporary);
    if (failure != 0) {
        error = "Cannot write " + path + ": " + std::strerror(failure);
        RemoveEarlierFile(target, error);
        return false;
    }
    ::unlink(temporary.c_str());
    return true;
}

std::string HistoryFilePath() {
    if (const char* named = std::getenv("TARNFLOW_HISTORY")) {
        return named;
    }
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/tarnflow/history.jsonl";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        return "";
    }
    return std::string(home) + "/.local/state/tarnflow/history.jsonl";
}

bool AppendLine(const std::string& path, const std::string& line, std::string& error) {
    std::error_code ignored;
    fs::create_directories(fs::path(path).parent_path(), ignored);
    const std::string what = "Cannot write the history file " + path;
    // Read as well: the last byte tells whether the file ends in a newline.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = SystemError(what);
        return false;
    }
    // The lock is advisory: where the file system has none, the line is appended all the same.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const bool appended = AppendWhole(fd, line, what, error);
    ::close(fd);  // releases the lock
    return appended;
}

}  // namespace tarnflow
