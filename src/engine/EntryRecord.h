// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "comm/BlockRecord.h"
#include "comm/QTextQ.h"
#include "comm/bsscomm.h"
#include "engine/Thrdrx.h"

namespace tarnflow {

// Download steps of an entry.
inline constexpr int DL_START = 0;
inline constexpr int DL_VERSION_SET = 1;
inline constexpr int DL_COPY = 2;
inline constexpr int DL_BAUD_SET = 3;
inline constexpr int DL_JUMP = 5;
inline constexpr int DL_START2 = 6;
inline constexpr int DL_BOOT_ERASE = 7;
inline constexpr int DL_BOOT_PROGRAM = 8;
inline constexpr int DL_ERASE = 9;
inline constexpr int DL_PROGRAM = 10;
inline constexpr int DL_WAIT = 11;
inline constexpr int DL_RESET = 12;
inline constexpr int DL_RUN_END = 13;

// Kinds of entry timer.
inline constexpr int TIMER_COMMAND = 0;
inline constexpr int TIMER_TRANSFER = 2;
inline constexpr int TIMER_ERASE = 4;

// Window timers besides the entry timers 0 to 19.
inline constexpr unsigned ID_TIMER_CPU = 424;
inline constexpr unsigned ID_TIMER_UPDATE = 425;
inline constexpr unsigned ID_TIMER_ELAPSED = 426;
// Lets go of the entries still starting a while after the first entry finished an image.
inline constexpr unsigned ID_TIMER_STRAGGLERS = 427;
// How long entries still waiting for the answer to the start request or the jump may take to
// get going once another entry has finished the image: as long as a start request may take to
// be answered. Without it a phone a few milliseconds behind a fast one would be let go.
inline constexpr int kStragglerGraceMs = 3000;

// Display stages of an entry.
inline constexpr int PROG_ERROR = 0;
inline constexpr int PROG_ERASING = 1;
inline constexpr int PROG_PREPARING = 2;
inline constexpr int PROG_NEXT_STEP = 3;
inline constexpr int PROG_PERCENT = 4;
inline constexpr int PROG_COMPLETED = 5;

inline constexpr int DOWNLOAD_COMPARE = 2;

// An erase may take minutes, but a phone that never answers it must not hold the download for
// ever: after this long the entry gives up as after an unanswered request.
inline constexpr int kEraseLimitMs = 10 * 60 * 1000;

// Output the phone has not taken within a transfer time-out is taken as never to be taken: the
// line is held (XOFF) or stuck, and the entry ends rather than count the bytes as sent.
inline constexpr int kOutputWaitLimitMs = 5000;

// Damaged or refused answers are asked for again, but a phone that never answers sensibly must
// not be asked for ever: after this many retransmissions in a row without progress the entry
// gives up as at the last time-out of a transfer.
inline constexpr int kMaxResendsWithoutProgress = 10;

// How an entry's part in the current download ended. Not a field of the original record: it
// lets the engine end a download when no entry can still finish, and tells the front ends
// which phones completed.
enum class EntryOutcome {
    None,        // not part of a download (yet)
    Running,     // downloading, or waiting for the others at a phase end
    Completed,   // the final jump was acknowledged
    Failed,      // dropped, closed, refused or given up
    Interrupted  // still downloading when the run was stopped (a signal to the command line)
};

class CDloadFile;

// Where an entry stands in the download's plan: the image it writes, the compare run, and where
// that image or run goes. In lock-step every entry holds the same position; in station mode
// each phone moves through the plan on its own.
struct EntryPosition {
    int kind = 0;  // image kind (KIND_*)
    int run = 0;   // compare run
    const CDloadFile* image = nullptr;
    uint32_t imageSize = 0;
    uint32_t blockBase = 0;
    uint32_t eraseStart = 0;
    uint32_t byteCount = 0;
    int blockCount = 0;
};

struct EntryRecord {
    int linkOpen = 0;
    int rxRunning = 0;
    int comPort = 0;
    int step = DL_START;
    int blockIndex = 0;
    int noResponseCount = 0;
    uint8_t jumpSent = 0;
    CBssComm link;
    BlockRecord blockRecord;
    const CBssComm* response = nullptr;
    int retryPending = 0;
    std::unique_ptr<CThreadRX> rxThread;
    CTextQ textQueue;
    int timerKind = TIMER_COMMAND;
    int timerInterval = 0;
    int flashing = 0;

    int eraseWaitMs = 0;  // how long the current erase has been waited for
    int resendCount = 0;  // retransmissions after bad answers since the last accepted answer
    EntryOutcome outcome = EntryOutcome::None;
    int retries = 0;            // time-outs and re-sends, for the reports of the front ends
    uint64_t bytesWritten = 0;  // image bytes acknowledged by the phone
    int64_t startMs = 0;
    int64_t endMs = 0;
    // The port of the phone whose texts the entry's log shows last; 0 before any.
    int logPort = 0;
    // The last text shown in the log, and how often it came again since without being shown.
    CTextQItem lastShown;
    int heldRepeats = 0;
    // Why the port could not be opened, for the command line's standard error; empty once an
    // open succeeds.
    std::string openFailure;

    EntryPosition pos;
    // Counts the links opened on the entry: each serves one phone, and a notice posted for an
    // earlier one is dropped.
    uint32_t generation = 0;

    // Station mode. The socket (COM number) the entry serves for the whole station; 0 before
    // its first phone.
    int socketPort = 0;
    // The station's number of the phone in (or last in) the entry, from 1; 0 for none.
    int phone = 0;
    // The phone started and its end has not yet been recorded.
    bool phoneActive = false;
    // The phone's identity as the front end gave it (socket and USB serial number), and when
    // its final jump was sent: a phone that comes back on the same socket with the same
    // identity soon after is the same phone starting its new code.
    std::string identity;
    int64_t finalJumpMs = -1;
    std::chrono::system_clock::time_point phoneStart{};
    std::chrono::system_clock::time_point phoneEnd{};
};

}  // namespace tarnflow
