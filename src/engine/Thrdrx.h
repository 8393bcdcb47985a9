// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "comm/QTextQ.h"
#include "comm/bsscomm.h"
#include "engine/ThrdBase.h"
#include "platform/OwnerWindow.h"

namespace tarnflow {

inline constexpr int kEntryCount = 20;

// A receive burst ends when no byte has arrived for this long.
inline constexpr int kBurstQuietMs = 10;

// One flag per entry: 0 while a receive thread may run, 1 once the entry's receive thread ended.
extern std::atomic<int> rxStopFlag[kEntryCount];

// The receive thread of one open entry: waits for input on the entry's port, reads it in chunks
// of at most 512 bytes as soon as it arrives, hands every chunk to the link's frame decoder (so a
// frame is delivered the moment its last byte is read) and reports its own end with
// WM_RX_THREAD_END. It never writes to the port and never touches the engine's state. Between
// bursts it sleeps in the port's wait and costs no processor time.
//
// Life: construct, Start (parameters), Resume (thread runs). The thread ends when the port is
// closed or fails; the owner then joins it (Join or destruction) before it reuses the link.
class CThreadRX : public CThreadBase {
  public:
    static constexpr int kChunkMax = 512;

    ~CThreadRX() override;

    // User-interface thread, before Resume: stores the parameters, takes the link's generation
    // for its end notice and clears the entry's stop flag.
    void Start(IOwnerWindow* owner, CBssComm* link, CTextQ* queue, int entry);

    // Queues a TEXT_PROGRESS item and posts WM_TEXT_QUEUED; empty texts are ignored.
    void PostThreadText(const std::string& text);

    int EntryIndex() const { return entryIndex; }

    // Before Resume: the silence that ends a burst (kBurstQuietMs unless changed). Tests that
    // must not depend on the machine's pace set it long, so that only they decide when the line
    // falls silent.
    void SetBurstQuiet(int ms) { burstQuietMs = ms; }
    // Bursts read to their end so far; any thread may ask (diagnostics, and tests that must
    // know the line has been found silent before they write again).
    uint64_t BurstsEnded() const { return burstsEnded.load(); }

  protected:
    int Run() override;
    void End() override;

  private:
    void ReadBurst();
    int ReadChunk(int held);

    uint8_t chunkBuffer[kChunkMax + 1] = {};
    IOwnerWindow* ownerWnd = nullptr;
    CTextQ* textQueue = nullptr;
    CBssComm* link = nullptr;
    int entryIndex = 0;
    uint32_t generation = 0;  // the link's when started; the end notice carries it
    int burstQuietMs = kBurstQuietMs;
    std::atomic<uint64_t> burstsEnded{0};
};

}  // namespace tarnflow
