// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

#include "engine/DloadEngine.h"

namespace tarnflow {

// One socket of a station: the entry that serves it and the phone in it, or last in it.
struct SocketView {
    int entry = 0;  // 1-20
    int com = 0;
    int phone = 0;          // the station's number of the phone; 0 before the first
    bool running = false;   // the phone is being written
    bool occupied = false;  // a port is in the socket now
    std::string progress;   // running: "25%  0x400 / 0x1000", "Erasing Flash..."
    std::string outcome;    // ended: "completed", "failed" or "interrupted"
    std::string reason;     // ended and not completed: why
};

// Socket, phone, and for an ended phone its outcome and reason, of entry i; the progress of a
// running phone is the front end's to fill, from what it was last shown. An entry that has served
// no socket has `com` 0.
SocketView SocketViewOf(const CDloadEngine& engine, int i);

// A socket's row: "Entry 3 (COM7): Phone 12  25%  0x400 / 0x1000", "Entry 3 (COM7): Phone 12
// failed (Invalid command!!)" while that phone is still in it, "Entry 3 (COM7): waiting for a
// phone (Phone 12 completed)" once it was taken out.
std::string SocketRow(const SocketView& view);

// "12.0 phones/h": phones that ended (completed or failed) per hour; "--" while no time passed.
std::string PhonesPerHourText(int phones, int64_t elapsedMs);

// The station's counts in a few words: "Station: 12 completed, 1 failed, 45.3 phones/h", with
// ", 2 interrupted" when any were and ", stopping" once no new phone starts.
std::string StationCountsText(const StationCounts& counts, int64_t elapsedMs, bool stopping);

}  // namespace tarnflow
