// SPDX-License-Identifier: Apache-2.0
#include "engine/Thrdrx.h"

#include <thread>

#include "platform/Messages.h"
#include "platform/Trace.h"

namespace tarnflow {

std::atomic<int> rxStopFlag[kEntryCount] = {};

namespace {

constexpr uint8_t kFlag = 0x7E;

}  // namespace

CThreadRX::~CThreadRX() {
    Join();
}

void CThreadRX::Start(IOwnerWindow* owner, CBssComm* linkObject, CTextQ* queue, int entry) {
    ownerWnd = owner;
    link = linkObject;
    textQueue = queue;
    entryIndex = entry;
    generation = linkObject != nullptr ? linkObject->Generation() : 0;
    rxStopFlag[entry].store(0);
}

void CThreadRX::PostThreadText(const std::string& text) {
    if (text.empty() || textQueue == nullptr) {
        return;
    }
    textQueue->Add(TEXT_PROGRESS, text);
    if (ownerWnd != nullptr) {
        ownerWnd->PostMessage(WM_TEXT_QUEUED, static_cast<uintptr_t>(entryIndex), 0);
    }
}

int CThreadRX::Run() {
    if (link == nullptr || ownerWnd == nullptr || textQueue == nullptr || entryIndex < 0 ||
        entryIndex >= kEntryCount) {
        return 0;
    }
    if (!link->ArmReceiveWait()) {
        PostThreadText("\nFail to set Comm mask\n\n");
        return 0;
    }
    while (rxStopFlag[entryIndex].load() == 0) {
        // Anything but waiting input means the port is being closed or has gone away.
        const WaitResult result = link->WaitForInput();
        if (result != WaitResult::Data) {
            TraceF("RX wait ended: %s (%s)\n", result == WaitResult::Closing ? "closing" : "failed",
                   SerialErrorText(link->Port().LastError()));
            return 0;
        }
        ReadBurst();
    }
    Trace("\nOut of While");
    return 0;
}

// A burst lasts until no byte has arrived for burstQuietMs; after an overflow the rest of the
// burst is read and dropped. Every read hands on what has arrived at once, except a lone flag
// that would open a frame: on a line that delivers bytes one by one it is read before the rest
// of its frame, and on its own the frame test would take it for a complete, empty frame. It is
// kept for the next read of the burst, or handed on alone when the burst ends without more.
void CThreadRX::ReadBurst() {
    link->BeginBurst();
    int keepGoing = 1;
    int held = 0;
    for (;;) {
        const int length = ReadChunk(held);
        if (length > held) {
            held = 0;
            if (keepGoing != 1) {
                continue;
            }
            if (length == 1 && chunkBuffer[0] == kFlag && link->RxCount() == 0) {
                held = 1;
                continue;
            }
            keepGoing = link->ProcessReceived(chunkBuffer, length, entryIndex);
            continue;
        }
        // Nothing more waiting: the burst goes on if a byte comes within the quiet time. A port
        // being closed or gone ends the burst here and the thread at its next wait.
        if (link->WaitForInput(burstQuietMs) != WaitResult::Data) {
            break;
        }
    }
    if (held > 0 && keepGoing == 1) {
        link->ProcessReceived(chunkBuffer, held, entryIndex);
    }
    burstsEnded.fetch_add(1);
}

// Reads what is waiting behind the `held` bytes already at the start of chunkBuffer, so that a
// chunk never exceeds kChunkMax. Returns the chunk's length, held bytes included.
int CThreadRX::ReadChunk(int held) {
    const int n = link->Read(chunkBuffer + held, kChunkMax - held);
    return n > 0 ? held + n : held;
}

void CThreadRX::End() {
    std::this_thread::yield();
    // The flag goes up before the notice, so whoever handles the notice sees the thread as over.
    if (entryIndex >= 0 && entryIndex < kEntryCount) {
        rxStopFlag[entryIndex].store(1);
    }
    if (ownerWnd != nullptr) {
        ownerWnd->PostMessage(WM_RX_THREAD_END, static_cast<uintptr_t>(entryIndex),
                              static_cast<intptr_t>(generation));
    }
    Trace("END__RX\n");
}

}  // namespace tarnflow
