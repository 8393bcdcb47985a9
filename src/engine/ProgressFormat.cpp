// SPDX-License-Identifier: Apache-2.0
#include "engine/ProgressFormat.h"

#include <cstdio>

#include "comm/QTextQ.h"
#include "engine/EntryRecord.h"

namespace tarnflow {

int ProgressPercent(int blockIndex, int blockCount) {
    if (blockCount <= 0) {
        return 0;
    }
    // The product is taken in 64 bits so a large blockIndex cannot overflow int; 1 of 3 blocks
    // gives (100 + 1) / 3 = 33, 2 of 3 gives 67. An index past the count is not clamped.
    const int64_t numerator = int64_t{blockIndex} * 100 + blockCount / 2;
    return static_cast<int>(numerator / blockCount);
}

ProgressView DescribeProgress(const ProgressInput& in) {
    ProgressView view;
    // Every stage but the percent stage shows a full bar.
    view.position = 100;
    switch (in.stage) {
        case PROG_ERROR:
            view.barColor = kDarkRed;
            view.buttonFaceBackground = true;
            view.stageText = "Error!";
            break;
        case PROG_ERASING:
            view.barColor = kGreen;
            view.stageText = "Erasing Flash...";
            break;
        case PROG_PREPARING:
            view.barColor = kYellow;
            view.stageText = "Preparing...";
            break;
        case PROG_NEXT_STEP:
            view.barColor = kYellow;
            view.stageText = "Preparing Next Step...";
            break;
        case PROG_PERCENT: {
            view.barColor = kNavy;
            view.position = ProgressPercent(in.blockIndex, in.blockCount);
            view.stageText = std::to_string(view.position) + "%";
            break;
        }
        // Any other stage, PROG_COMPLETED included, reads as completed.
        default:
            view.barColor = kNavy;
            view.stageText = "Download Completed.";
            break;
    }
    char head[48];
    if (in.comPort != 0) {
        std::snprintf(head, sizeof head, "Entry %d (COM%d): ", in.entry + 1, in.comPort);
    } else {
        std::snprintf(head, sizeof head, "Entry %d: ", in.entry + 1);
    }
    char where[48] = "";
    // The error label leaves out the address part and shows only the head and "(Error!)".
    if (in.stage != PROG_ERROR) {
        // Each block is 1024 bytes past blockBase, in 32-bit arithmetic: base 0 and block 1 give
        // 0x400, as in "0x400 / 0x1000".
        const uint32_t reached = in.blockBase + static_cast<uint32_t>(in.blockIndex) * 1024u;
        std::snprintf(where, sizeof where, "0x%lX / 0x%lX", static_cast<unsigned long>(reached),
                      static_cast<unsigned long>(in.imageSize));
    }
    view.label = std::string(head) + where + " (" + view.stageText + ")";
    return view;
}

// Steps that are not listed, the block transfer steps among them, show the percent stage.
int StageForStep(int step) {
    switch (step) {
        case DL_START2:
        case DL_ERASE:
            return PROG_ERASING;
        case DL_WAIT:
            return PROG_PREPARING;
        case DL_RESET:
            return PROG_COMPLETED;
        default:
            return PROG_PERCENT;
    }
}

// Types other than error and progress are drawn in blue.
Rgb ColorForTextType(int type) {
    switch (type) {
        case TEXT_ERROR:
            return kRed;
        case TEXT_PROGRESS:
            return kBlack;
        default:
            return kBlue;
    }
}

namespace {

// "COM7 (/dev/ttyACM0)", or "COM7" when the node is unknown.
std::string PortAndNode(int comPort, const std::string& node) {
    std::string text = "COM" + std::to_string(comPort);
    return node.empty() ? text : text + " (" + node + ")";
}

}  // namespace

std::string PhoneSeparator(int comPort, const std::string& node) {
    return "===== " + PortAndNode(comPort, node) + " =====";
}

std::string PortGoneText(int comPort, const std::string& node) {
    return PortAndNode(comPort, node) +
           " went away during the download: the phone was unplugged or its line closed.";
}

// The entry index is 0-based and is shown as 1-based, so entry 0 reads "Entry 1".
std::string EntryLabel(int entry, int comPort) {
    char text[32];
    if (comPort != 0) {
        std::snprintf(text, sizeof text, "Entry %d (COM%d)", entry + 1, comPort);
    } else {
        std::snprintf(text, sizeof text, "Entry %d", entry + 1);
    }
    return text;
}

}  // namespace tarnflow
