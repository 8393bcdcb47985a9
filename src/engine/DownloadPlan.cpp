// SPDX-License-Identifier: Apache-2.0
#include "engine/DownloadPlan.h"

#include "engine/EntryRecord.h"
#include "platform/FileDigest.h"
#include "platform/FormatText.h"

namespace tarnflow {

// In compare mode every kind maps to the new code image, because DownloadKinds then loads only
// that one. ImageFor returns the first image whose kind matches, or null. DownloadKinds skips the
// old code image and walks kinds in ascending number, so download order is kind order. LoadPlan
// resets the plan and reads each image once, refusing a new code image whose start address lies
// beyond its size. It records a SHA-256 of the bytes read, and clears the images on any failure so
// only a fully loaded plan holds images.
bool DownloadPlan::IsCompare() const {
    return selection.m_nDloadType == DOWNLOAD_COMPARE;
}

bool DownloadPlan::IsBootChange(int kind) const {
    return kind == KIND_CODE_NEW && selection.m_bChangeBootArea;
}

const PlannedImage* DownloadPlan::ImageFor(int kind) const {
    const int wanted = IsCompare() ? KIND_CODE_NEW : kind;
    for (const auto& image : images) {
        if (image.kind == wanted) {
            return &image;
        }
    }
    return nullptr;
}

std::vector<int> DownloadKinds(const DownloadSelection& selection) {
    if (selection.m_nDloadType == DOWNLOAD_COMPARE) {
        return {KIND_CODE_NEW};
    }
    std::vector<int> kinds;
    for (int kind = 0; kind < kImageKindCount; ++kind) {
        if (kind != KIND_CODE_OLD && selection.check[kind]) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

PlanLoad LoadPlan(const DownloadSelection& selection, const std::vector<CompareRun>& runs,
                  IOwnerWindow* host, DownloadPlan& plan) {
    plan = DownloadPlan{};
    plan.selection = selection;
    plan.runs = runs;
    for (const int kind : DownloadKinds(selection)) {
        PlannedImage image;
        image.kind = kind;
        image.file = std::make_unique<CDloadFile>(host);
        CDloadFile& file = *image.file;
        if (!file.Load(selection.imagePath[kind], static_cast<ImageKind>(kind))) {
            const bool declined = file.DeclinedByOperator();
            plan.images.clear();
            return declined ? PlanLoad::Declined : PlanLoad::Refused;
        }
        // The code starts behind the boot area; an image that ends before it has no code.
        if (kind == KIND_CODE_NEW && !plan.IsCompare() && !plan.IsBootChange(kind) &&
            file.GetStartAddress() > file.GetSize()) {
            if (host != nullptr) {
                host->MessageBox(FormatText("Application 다운로딩 시작 주소가 0x%X 입니다.",
                                            file.GetStartAddress()) +
                                     "\nThe image ends before this address.\n" +
                                     selection.imagePath[kind],
                                 MessageBoxStyle::Ok);
            }
            plan.images.clear();
            return PlanLoad::Refused;
        }
        image.sha256 = Sha256Hex(file.Data(), static_cast<size_t>(file.FileLength()));
        plan.images.push_back(std::move(image));
    }
    return PlanLoad::Loaded;
}

}  // namespace tarnflow
