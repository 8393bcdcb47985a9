// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ImageKind.h"
#include "engine/WholeNumber.h"

namespace tarnflow {

// The longest pause between a block's acknowledgement and the next block. The link counts a
// held block as pending output, and a transfer time-out (the shortest is 3000 ms) that finds
// output pending ends the entry as lost output; 1000 ms leaves the block time to go out.
inline constexpr int kMaxBlockGapMs = 1000;

// Reads a block gap the way both front ends take it: whole milliseconds, 0 to kMaxBlockGapMs.
inline bool ParseBlockGapMs(std::string_view text, int& ms) {
    return ParseWholeNumber(text, 0, kMaxBlockGapMs, ms);
}

// What the operator chose, as the front end's controls hold it. The window copies its controls
// in here (data exchange); the command line fills it from its options.
struct DownloadSelection {
    std::array<int, kImageKindCount> check{};  // m_bCodeNew, m_bCodeOld, m_bFont, m_bVpx...
    std::array<std::string, kImageKindCount> imagePath;
    std::string m_strFontAddress;
    uint32_t fontStartAddress = 0;
    int m_bChangeBootArea = 0;
    int m_nDloadType = 0;
    int blockGapMs = 0;  // pause before each image block, 0 to kMaxBlockGapMs

    bool IsPhoneImageChosen() const { return check[KIND_CODE_NEW] || check[KIND_FONT]; }
    bool IsVpxImageChosen() const {
        for (int kind = KIND_VPX_BOOT; kind <= KIND_VPX_FACTORYFS; ++kind) {
            if (check[kind]) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace tarnflow
