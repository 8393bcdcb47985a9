// SPDX-License-Identifier: Apache-2.0
#include "engine/StationView.h"

#include <cstdio>

#include "engine/DownloadReport.h"
#include "engine/DownloadVerdict.h"

namespace tarnflow {

SocketView SocketViewOf(const CDloadEngine& engine, int i) {
    const EntryRecord& e = engine.entries[i];
    SocketView view;
    // Entries are numbered from 1 for display, while `i` counts from 0.
    view.entry = i + 1;
    view.com = e.socketPort;
    view.phone = e.phone;
    view.running = e.phoneActive;
    // `com` comes from the socket and stays after the phone is taken out, while `occupied` follows
    // the live port, which is 0 once it is gone.
    view.occupied = e.comPort != 0;
    // Only an ended phone gets an outcome; an entry that never had a phone (phone 0) leaves both
    // texts empty.
    if (!view.running && e.phone != 0) {
        view.outcome = OutcomeName(e.outcome);
        // Interrupted phones share the engine's single reason, other failures take the ending of
        // their own log, and a completed phone gets no reason.
        if (e.outcome == EntryOutcome::Interrupted) {
            view.reason = engine.InterruptionReason();
        } else if (e.outcome != EntryOutcome::Completed) {
            view.reason = EndingText(e.textQueue.Log());
        }
    }
    return view;
}

std::string SocketRow(const SocketView& view) {
    const std::string head =
        "Entry " + std::to_string(view.entry) + " (COM" + std::to_string(view.com) + "): ";
    if (view.phone == 0) {
        return head + "waiting for a phone";
    }
    const std::string phone = "Phone " + std::to_string(view.phone);
    if (view.running) {
        // A running phone with no progress text yet shows "starting".
        return head + phone + (view.progress.empty() ? "  starting" : "  " + view.progress);
    }
    const std::string verdict =
        phone + " " + view.outcome + (view.reason.empty() ? "" : " (" + view.reason + ")");
    // A removed phone's verdict is kept in parentheses after "waiting for a phone".
    return head + (view.occupied ? verdict : "waiting for a phone (" + verdict + ")");
}

std::string PhonesPerHourText(int phones, int64_t elapsedMs) {
    // This guard also keeps the division below from dividing by zero.
    if (elapsedMs <= 0) {
        return "-- phones/h";
    }
    char text[48];
    // 12 phones in 960000 ms give 12 * 3600000 / 960000 = "45.0 phones/h".
    std::snprintf(text, sizeof text, "%.1f phones/h",
                  static_cast<double>(phones) * 3600000.0 / static_cast<double>(elapsedMs));
    return text;
}

std::string StationCountsText(const StationCounts& counts, int64_t elapsedMs, bool stopping) {
    std::string text = "Station: " + std::to_string(counts.completed) + " completed, " +
                       std::to_string(counts.failed) + " failed";
    if (counts.interrupted > 0) {
        text += ", " + std::to_string(counts.interrupted) + " interrupted";
    }
    // Interrupted phones count in the totals but not in the rate.
    text += ", " + PhonesPerHourText(counts.completed + counts.failed, elapsedMs);
    if (stopping) {
        text += ", stopping";
    }
    return text;
}

}  // namespace tarnflow
