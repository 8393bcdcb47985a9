// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarnflow {

// What a read of a LineFile found.
enum class LineFileStatus {
    Read,      // the lines were read (perhaps none)
    Missing,   // there is no file at the path: an empty file, not an error
    Replaced,  // the file shrank or another file took its place: read it again from the end
    Failed,    // the file is there but cannot be read; Error() says why
};

// A file of lines that grows only at its end (a log, the history), read without reading it
// whole: first backwards from its end, as far back as the caller wants, then, on each later
// read, only what was appended since. Only complete lines (ending in a newline) are handed on;
// a line still being written is read once its newline is there. Blank lines are handed on too.
// Each read opens the file anew, so a file replaced between reads is noticed (by its inode).
class LineFile {
  public:
    explicit LineFile(std::string path, size_t chunkBytes = 64 * 1024);

    // Reads the complete lines from the end of the file backwards, newest first, handing each to
    // `take` until it returns false or the start of the file is reached. Starts the file anew:
    // whatever was read before is forgotten, and later appends are counted from the file's end
    // as it is now.
    LineFileStatus ReadBackward(const std::function<bool(std::string_view)>& take);

    // Hands the complete lines appended since the last read to `take`, oldest first. Replaced
    // when the file is no longer the one read before (or appeared after being missing), Missing
    // when it went away; the caller then starts again with ReadBackward.
    LineFileStatus ReadAppended(const std::function<void(std::string_view)>& take);

    // Bytes read from the file since this object was made, all reads together.
    uint64_t BytesRead() const { return bytesRead_; }
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    size_t chunkBytes_;
    bool known_ = false;  // a file was read and the fields below describe it
    dev_t device_ = 0;
    ino_t inode_ = 0;
    uint64_t end_ = 0;  // the offset just past the last complete line read
    uint64_t bytesRead_ = 0;
    std::string error_;
};

}  // namespace tarnflow
