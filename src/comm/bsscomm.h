// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/BlockRecord.h"
#include "comm/Checksums.h"
#include "comm/FrameCodec.h"
#include "comm/QTextQ.h"
#include "platform/OwnerWindow.h"
#include "platform/SerialPort.h"

namespace tarnflow {

// Request codes sent to the boot loader.
inline constexpr uint8_t REQ_DL_START = 0xA0;
inline constexpr uint8_t REQ_JUMP = 0xC0;
inline constexpr uint8_t REQ_FLASH_ERASE = 0xEE;
inline constexpr uint8_t REQ_FLASH_ERASE2 = 0xEF;

// Response codes; the two bytes after ACK to a request are the FCS of the packet 02.
inline constexpr uint8_t ACK = 0x02;
inline constexpr uint8_t RETRY_ACK = 0x03;
inline constexpr uint8_t NAK_RESEND = 0xA1;
inline constexpr uint8_t NAK_MODEL_MISMATCH = 0xA2;
inline constexpr uint8_t NAK_INVALID_CMD = 0xA3;
inline constexpr uint8_t NAK_FAILED = 0xA4;
inline constexpr uint8_t ACK_FCS_LOW = 0x6A;
inline constexpr uint8_t ACK_FCS_HIGH = 0xD3;

inline constexpr size_t kResponseBufferSize = 500;
inline constexpr size_t kReadChunkMax = 512;

// The link object of one entry: its serial port, the framing of requests and the decoding of
// responses, and the requests of the download protocol.
//
// Output never blocks the caller: Write hands the port what it takes at once and keeps the rest,
// in order, for the link's transmit thread, which writes it as soon as the port takes it (the
// phone sent XON, or the output queue drained). A later Write queues behind what is pending.
//
// Block gap: with SetBlockGapMs(n > 0), every raw block (SendRawBlock: image blocks and the
// Retry Packet) is held back until n ms after it was handed over, for phones that need a pause
// between a block's acknowledgement and the next block. It counts as pending output meanwhile,
// and what is written after it queues behind it.
//
// Threads: everything runs on the user-interface thread (Write and the requests,
// SetBlockGapMs, OutputPending, OutputFailed, Open, Close) except
//   - Read, ProcessReceived, BeginBurst, RxCount and WaitForInput, which belong to the entry's
//     receive thread;
//   - the transmit thread, the link's own: Open starts it, Close (and Shutdown) wakes it, joins
//     it and drops what was still pending, a block waiting out its gap included. It sleeps
//     until output is pending and then only until the port takes output or a held block's
//     time comes, so an idle link costs no processor time.
// The threads share frameMode and the line texts' mute (atomics), responseBuffer (behind its own
// lock; read it with CopyResponse), the text queue (locked itself) and the pending output with its
// holds and state (behind txLock_; every write to the port is made under it, so the two writers
// never interleave). Open and Close must not run while a receive thread of an earlier open is still
// using the port.
class CBssComm {
  public:
    CBssComm();
    virtual ~CBssComm();
    CBssComm(const CBssComm&) = delete;
    CBssComm& operator=(const CBssComm&) = delete;

    // Port side.
    void SetPortNumber(uint8_t number) { portNumber = number; }
    int Attach(IOwnerWindow* owner, CTextQ* queue);
    // Which phone of its entry the link serves now. Every packet notice carries it (lParam), so
    // that the owner can drop a notice posted for a phone that has since left the entry. Set
    // before the receive thread starts; 0 until then.
    void SetGeneration(uint32_t generation) { generation_.store(generation); }
    uint32_t Generation() const { return generation_.load(); }
    // Opens and configures the port and starts the transmit thread; 0 when any of it fails, or
    // when the link is open already (it stays as it is). Returns without waiting: what is
    // written in the first 100 ms is held until the line has settled.
    int Open();
    // When the line opened last has settled; output written before then is held until then.
    std::chrono::steady_clock::time_point SettledAt() const { return settleUntil_; }
    // Why the last Open failed (None after one that succeeded) and the device node it tried
    // (empty when the port number has none), so that the operator can be told what to fix.
    SerialError LastOpenError() const { return openError_; }
    const std::string& LastOpenNode() const { return openNode_; }
    // Stops the transmit thread and drops output still pending, then closes the port (which
    // ends the receive thread's wait). 0 when the link was not open.
    int Close();
    int Shutdown();
    int Read(uint8_t* buffer, int maximum);
    // Writes the bytes behind any output still pending, without waiting: what the port takes
    // now is written at once, the rest is kept for the transmit thread. Returns 1 when every
    // byte was written or queued; 0 when the port is not open or the output has failed
    // (nothing of the bytes is written or kept then).
    int Write(const uint8_t* bytes, int count);
    // True while bytes handed to Write are not all accepted by the port yet, a block held for
    // its gap included.
    bool OutputPending() const;
    // True once a write to the port failed (I/O error, hang-up) since the last Open: what was
    // pending is dropped and Write returns 0 until the link is opened again.
    bool OutputFailed() const;

    // Receive-thread side of the port: ArmReceiveWait is the thread's check that the port can
    // be waited on; WaitForInput ends when a byte arrives or the port is being closed, or with
    // TimedOut after timeoutMs when that is not negative.
    bool ArmReceiveWait();
    WaitResult WaitForInput(int timeoutMs = -1);
    void BeginBurst();
    // Bytes gathered towards a frame that is not complete yet (rxCount).
    size_t RxCount();

    // Framing.
    int SendFrame(const uint8_t* request, uint16_t length);
    int ProcessReceived(const uint8_t* bytes, int length, int entry);
    void DeliverPacket(const uint8_t* packet, int length, int entry);
    // The receive path's texts (bad frames); dropped while the line's texts are muted.
    void PostErrorText(const std::string& text);
    // Mutes the texts that come from the line: while muted, what the receive path would queue
    // (PostErrorText, bad frames) goes nowhere, so a phone that keeps sending garbage adds
    // nothing to an entry whose download has ended. The engine mutes when an entry's download
    // ends and unmutes when it starts again. Texts of the requests (PostProgressText) are not
    // affected, nor are packets. Any thread; not muted until called, and Open leaves it as is.
    void MuteLineTexts(bool muted) { lineTextsMuted_.store(muted); }
    bool LineTextsMuted() const { return lineTextsMuted_.load(); }

    // Requests and blocks.
    void RequestDownloadStart();
    void RequestJump();
    void RequestFlashErase(uint32_t startAddress, uint32_t length);
    void RequestFlashErase2(uint32_t area, uint32_t length);
    void SendImageBlock(const BlockRecord& record);
    void SendImageBlockExpecting(const BlockRecord& record, uint16_t checkValue);
    void SendRawBlock(const BlockRecord& record);
    // The pause before each raw block, in milliseconds; 0 (the default, and for anything below)
    // sends blocks at once. Applies to blocks handed over from now on.
    void SetBlockGapMs(int ms) { blockGapMs_ = ms > 0 ? ms : 0; }
    int BlockGapMs() const { return blockGapMs_; }
    bool CheckBlockAck(uint8_t byte1, uint8_t byte2) const;
    void ResendLastRequest();
    void PostProgressText(const std::string& text);

    // Copies the first `count` (at most kResponseBufferSize) bytes of responseBuffer.
    void CopyResponse(uint8_t* out, size_t count) const;

    static uint16_t Fcs16(const uint8_t* bytes, size_t length) {
        return tarnflow::Fcs16(bytes, length);
    }
    static uint16_t BlockCheckValue(const uint8_t* bytes, size_t length) {
        return tarnflow::BlockCheckValue(bytes, length);
    }
    static uint32_t Crc30(const uint8_t* bytes, size_t count) {
        return tarnflow::Crc30(bytes, count);
    }

    // Fields keep the system's names. portOpen and the request state belong to the
    // user-interface thread.
    int portOpen = 0;
    std::atomic<int> entryIndex{0};
    std::atomic<uint32_t> generation_{0};
    IOwnerWindow* ownerWnd = nullptr;
    CTextQ* textQueue = nullptr;
    uint8_t portNumber = 1;
    uint8_t byteSize = 8;
    int baudRate = 57600;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
    std::atomic<int> frameMode{0};
    uint16_t lastRequestLength = 0;
    uint8_t lastRequest[kMaxRequestLength] = {};
    uint8_t expectedAck[2] = {0, 0};  // high, low

    SerialPort& Port() { return port_; }

  private:
    int Configure();
    int FailOpen(SerialError error);
    void PostText(int type, const std::string& text);
    void SendRequest(const uint8_t* request, uint16_t length, const char* text);
    // Queues the bytes to reach the port no earlier than `due`; returns as Write does.
    int WriteHeld(const uint8_t* bytes, int count, std::chrono::steady_clock::time_point due);
    void TransmitLoop();
    void FailOutput();  // with txLock_ held

    SerialPort port_;
    SerialError openError_ = SerialError::None;  // user-interface thread, like portOpen
    std::string openNode_;
    int blockGapMs_ = 0;  // user-interface thread
    // Output waits until then after Open, for the line to settle (set by Open, read by Write).
    std::chrono::steady_clock::time_point settleUntil_{};
    std::atomic<bool> lineTextsMuted_{false};
    std::mutex rxLock;  // held around each read and each ProcessReceived
    FrameReceiver receiver_;
    mutable std::mutex responseLock_;
    uint8_t responseBuffer_[kResponseBufferSize] = {};

    // Pending output and the transmit thread. txPending_ holds the bytes not yet taken by the
    // port, oldest first; txTaken_ counts the bytes the port took since Open, so txPending_
    // starts at that position of the link's output. txHolds_ are the held blocks and the first
    // output after Open while the line settles, oldest first: nothing from a hold's position on
    // is written before its time. txFailed_ and txStop_ are the output's failure and the
    // thread's stop.
    struct Hold {
        uint64_t at;  // position of the block's first byte
        std::chrono::steady_clock::time_point due;
    };
    mutable std::mutex txLock_;
    std::condition_variable txWake_;  // output became pending, or the thread is to stop
    std::vector<uint8_t> txPending_;
    std::deque<Hold> txHolds_;
    uint64_t txTaken_ = 0;
    bool txFailed_ = false;
    bool txStop_ = false;
    std::thread txThread_;  // user-interface thread only
};

}  // namespace tarnflow
