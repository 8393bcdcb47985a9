// SPDX-License-Identifier: Apache-2.0
#include "fuzz/FuzzTargets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "comm/bsscomm.h"
#include "engine/DloadFile.h"
#include "platform/OwnerWindow.h"

namespace tarnflow::fuzz {

namespace {

// Takes every notification and answers every question with Yes, so all paths are reached.
class SilentOwner : public IOwnerWindow {
  public:
    void PostMessage(uint32_t, uintptr_t, intptr_t) override {}
    int MessageBox(const std::string&, MessageBoxStyle style) override {
        // An Ok or Information box can only be acknowledged, so it gets IDOK; every other style, a
        // question included, gets IDYES.
        return style == MessageBoxStyle::Ok || style == MessageBoxStyle::Information ? IDOK : IDYES;
    }
};

}  // namespace

void ProcessReceivedInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    SilentOwner owner;
    CTextQ queue;
    CBssComm link;
    link.Attach(&owner, &queue);
    // Bit 0 of the first byte picks the frame mode; the remaining seven bits set the chunk size as
    // k * 4 + 1, capped at kReadChunkMax. For example, 0x07 gives frame mode 1 and k = 3, so the
    // chunk is 13 bytes unless the cap is lower.
    link.frameMode = data[0] & 1;
    const size_t chunk =
        std::max<size_t>(1, std::min<size_t>(kReadChunkMax, (data[0] >> 1) * 4 + 1));
    int keepGoing = 1;
    int chunks = 0;
    for (size_t at = 1; at < size; at += chunk) {
        // Chunks 0, 4, 8 and so on each open a new burst and reset keepGoing. A burst whose
        // ProcessReceived returned 0 therefore drops only its own remaining chunks, and the next
        // burst is fed again.
        if (chunks++ % 4 == 0) {
            link.BeginBurst();
            keepGoing = 1;
        }
        const size_t n = std::min(chunk, size - at);
        if (keepGoing) {
            keepGoing = link.ProcessReceived(data + at, static_cast<int>(n), 0);
        }
    }
    uint8_t response[kResponseBufferSize];
    // The response is copied out after every chunk has been fed, so the reply path runs on
    // whatever state the input left behind.
    link.CopyResponse(response, sizeof response);
}

void DloadFileInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    // An in-memory file lets Load take a real path, reached below through /proc/self/fd, without
    // touching the disk.
    const int fd = memfd_create("tarnflow-fuzz", 0);
    if (fd < 0) {
        return;
    }
    if (write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1)) {
        SilentOwner owner;
        CDloadFile file(&owner);
        // The first byte taken modulo kImageKindCount selects one of the image kinds; the image
        // bytes start after it.
        const auto kind = static_cast<ImageKind>(data[0] % kImageKindCount);
        if (file.Load("/proc/self/fd/" + std::to_string(fd), kind)) {
            BlockRecord record;
            // Block indexes are fetched in turn until GetBlock reports false.
            for (uint32_t index = 0; file.GetBlock(0, index, record); ++index) {
                // The volatile read cannot be optimized away, so each block's last byte is
                // actually accessed.
                volatile uint8_t last = record.data[record.length - 1];
                (void)last;
                (void)file.GetBlockCrc(0, index);
            }
            (void)file.GetBlockCrc(file.GetStartAddress(), 1);
        }
    }
    // The descriptor is closed whether or not the write succeeded.
    close(fd);
}

}  // namespace tarnflow::fuzz
