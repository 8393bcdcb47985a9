// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/DloadFile.h"
#include "engine/DownloadSelection.h"
#include "platform/OwnerWindow.h"

namespace tarnflow {

inline constexpr int kMaxRuns = 128;
inline constexpr uint32_t kCompareWindow = 0x20000;

// A run of changed 128 KiB windows found by Compare: its first window and how many.
struct CompareRun {
    int start = 0;
    int count = 0;
};

// One image of a download, read once when the download starts.
struct PlannedImage {
    int kind = 0;
    std::unique_ptr<CDloadFile> file;
    std::string sha256;  // of the file's bytes as they were read, which are the bytes sent
};

// What one download writes, fixed when it starts: the selection as it stood then, the compare
// runs, and every image to download, each read once. Nothing the operator changes afterwards,
// and nothing that happens to the files on disk, reaches a running download; block records
// point into these images.
struct DownloadPlan {
    DownloadSelection selection;
    std::vector<CompareRun> runs;
    std::vector<PlannedImage> images;  // in download order

    bool IsCompare() const;
    bool IsBootChange(int kind) const;
    // The image a phase of `kind` writes (compare: the new code image whatever the kind); null
    // when the plan holds none.
    const PlannedImage* ImageFor(int kind) const;
};

// How reading the images went: all read, one refused by the loader (its message already
// shown, naming the file), or the operator answered No to the loader's question.
enum class PlanLoad { Loaded, Refused, Declined };

// The image kinds a download of `selection` writes, in the order it writes them: the new code
// image alone in compare mode, else every selected kind but the old code image.
std::vector<int> DownloadKinds(const DownloadSelection& selection);

// Reads every image the selection downloads into `plan`, with `runs` for a compare download.
// Questions and refusals go to `host`. On anything but Loaded the plan holds no image.
PlanLoad LoadPlan(const DownloadSelection& selection, const std::vector<CompareRun>& runs,
                  IOwnerWindow* host, DownloadPlan& plan);

}  // namespace tarnflow
