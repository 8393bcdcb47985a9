// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tarnflow::testing {

// A 64 KiB tmpfs mounted on a folder for as long as the object lives: a disk a test can fill.
// Mounting needs root (or the right capability); without it Mounted() is false and Error() says
// why, for the test to skip with.
class SmallDisk {
  public:
    // Makes `folder` when missing and mounts the tmpfs on it.
    explicit SmallDisk(const std::string& folder);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }
    const std::string& Folder() const { return folder_; }

    // Fills the disk with whole pages of a file "filler", then gives `pagesFree` of them back.
    ::testing::AssertionResult Fill(unsigned long pagesFree = 0) const;

  private:
    std::string folder_;
    std::string error_;
    bool mounted_ = false;
};

}  // namespace tarnflow::testing
