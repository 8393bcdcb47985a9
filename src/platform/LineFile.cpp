// SPDX-License-Identifier: Apache-2.0
#include "platform/LineFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarnflow {

namespace {

// A descriptor closed when it goes out of scope.
class OpenFile {
  public:
    explicit OpenFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

LineFile::LineFile(std::string path, size_t chunkBytes)
    : path_(std::move(path)), chunkBytes_(chunkBytes > 0 ? chunkBytes : 1) {}

LineFileStatus LineFile::ReadBackward(const std::function<bool(std::string_view)>& take) {
    known_ = false;
    error_.clear();
    const OpenFile file(path_);
    struct stat info {};
    if (file.fd() < 0 || fstat(file.fd(), &info) != 0) {
        if (errno == ENOENT) {
            return LineFileStatus::Missing;
        }
        error_ = path_ + ": " + std::strerror(errno);
        return LineFileStatus::Failed;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    end_ = 0;
    bool endFound = false;  // the newline that ends the last complete line was seen
    // The bytes of the line that began before the chunk just read: they wait for its start.
    std::string carry;
    std::vector<char> chunk(chunkBytes_);
    uint64_t pos = static_cast<uint64_t>(info.st_size);
    while (pos > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(pos, chunkBytes_));
        const ssize_t got = pread(file.fd(), chunk.data(), want, static_cast<off_t>(pos - want));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(want)) {
            error_ = path_ + ": " + (got < 0 ? std::strerror(errno) : "the file shrank while read");
            return LineFileStatus::Failed;
        }
        bytesRead_ += want;
        pos -= want;
        carry.insert(0, chunk.data(), want);
        // Every newline in the carry but the first ends a line whose start is now known.
        size_t lineEnd = carry.size();
        for (size_t at = carry.rfind('\n'); at != std::string::npos;
             at = at == 0 ? std::string::npos : carry.rfind('\n', at - 1)) {
            if (!endFound) {
                endFound = true;
                end_ = pos + at + 1;  // what follows is a line still being written
            } else if (!take(std::string_view(carry).substr(at + 1, lineEnd - at - 1))) {
                known_ = true;
                return LineFileStatus::Read;
            }
            lineEnd = at;
        }
        carry.resize(lineEnd);
    }
    if (endFound) {
        take(carry);  // the file's first line
    }
    known_ = true;
    return LineFileStatus::Read;
}

LineFileStatus LineFile::ReadAppended(const std::function<void(std::string_view)>& take) {
    error_.clear();
    const OpenFile file(path_);
    struct stat info {};
    if (file.fd() < 0 || fstat(file.fd(), &info) != 0) {
        if (errno == ENOENT) {
            const bool wasThere = known_;
            known_ = false;
            return wasThere ? LineFileStatus::Replaced : LineFileStatus::Missing;
        }
        error_ = path_ + ": " + std::strerror(errno);
        return LineFileStatus::Failed;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (!known_ || info.st_dev != device_ || info.st_ino != inode_ || size < end_) {
        known_ = false;
        return LineFileStatus::Replaced;
    }
    if (size == end_) {
        return LineFileStatus::Read;
    }
    // One byte before the new part, to see that the line read last still ends where it did: a
    // file cut and written again past its old length keeps its inode but not that newline.
    const uint64_t from = end_ > 0 ? end_ - 1 : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t got = pread(file.fd(), text.data() + have, text.size() - have,
                                  static_cast<off_t>(from + have));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error_ = path_ + ": " + (got < 0 ? std::strerror(errno) : "the file shrank while read");
            return LineFileStatus::Failed;
        }
        have += static_cast<size_t>(got);
    }
    bytesRead_ += text.size();
    size_t start = 0;
    if (end_ > 0) {
        if (text[0] != '\n') {
            known_ = false;
            return LineFileStatus::Replaced;
        }
        start = 1;
    }
    for (size_t at = text.find('\n', start); at != std::string::npos; at = text.find('\n', start)) {
        take(std::string_view(text).substr(start, at - start));
        start = at + 1;
    }
    end_ = from + start;
    return LineFileStatus::Read;
}

}  // namespace tarnflow
