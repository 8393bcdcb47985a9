// SPDX-License-Identifier: Apache-2.0
#include "support/SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tarnflow::testing {

SmallDisk::SmallDisk(const std::string& folder) : folder_(folder) {
    std::error_code ignored;
    // Errors are ignored here; if the folder is still missing, mount fails and its error is
    // reported instead.
    std::filesystem::create_directories(folder_, ignored);
    // The size option caps the tmpfs at 64 KiB, so a few dozen pages fill it.
    if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") != 0) {
        error_ = std::string("cannot mount a small tmpfs for a full disk: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) {
        // MNT_DETACH detaches the mount even if a file on it is still open.
        umount2(folder_.c_str(), MNT_DETACH);
    }
}

::testing::AssertionResult SmallDisk::Fill(unsigned long pagesFree) const {
    const long page = sysconf(_SC_PAGESIZE);
    const std::string chunk(static_cast<size_t>(page), 'f');
    const std::string filler = folder_ + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return ::testing::AssertionFailure() << filler << ": " << std::strerror(errno);
    }
    off_t size = 0;
    // Stops at the first write that does not take a whole page; size counts only full pages
    // written.
    while (write(fd, chunk.data(), chunk.size()) == page) {
        size += page;
    }
    const int full = errno;
    // Shrinking the filler by pagesFree pages gives them back; with 4096-byte pages and pagesFree
    // 2, the file loses 8192 bytes.
    const bool cut = ftruncate(fd, size - static_cast<off_t>(pagesFree) * page) == 0;
    close(fd);
    if (full != ENOSPC || !cut) {
        return ::testing::AssertionFailure() << "the disk did not fill: " << std::strerror(full);
    }
    struct statvfs disk {};
    // Free space must come out as exactly pagesFree pages: available blocks times fragment size
    // against pagesFree times the page size.
    if (statvfs(folder_.c_str(), &disk) != 0 ||
        disk.f_bavail * disk.f_frsize != pagesFree * static_cast<unsigned long>(page)) {
        return ::testing::AssertionFailure() << "not " << pagesFree << " pages free";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tarnflow::testing
