// SPDX-License-Identifier: Apache-2.0
// Port Search over the device map, and ports arriving and leaving.
#include <cstdlib>

#include "engine/DloadEngine.h"
#include "platform/PortNames.h"

namespace tarnflow {

namespace {

// The number in a port name such as "COM12": the digits after its first three characters, read
// as atoi reads them.
int PortNumberOf(const std::string& portName) {
    if (portName.size() <= 3) {
        return 0;
    }
    return std::atoi(portName.c_str() + 3);
}

}  // namespace

// A different phone, or none, is in the entry now: the new phone starts without the old one's
// loader state, and the link that held the old port is let go (so that no refresh shows the
// old phone again). The entry then shows nothing of the phone before, except that a phone leaving
// in the middle of a download keeps its part of the download's picture (its Error, or its
// completion) until the download ends.
void CDloadEngine::EntryPortChanged(int i, int oldPort) {
    EntryRecord& e = entries[i];
    if (e.comPort == oldPort || e.outcome == EntryOutcome::Running) {
        return;
    }
    // A port other than the one of the phone the entry served is another phone. (A phone that
    // leaves its socket clears this where its leaving is seen.)
    const int served = oldPort != 0 ? oldPort : downloadPorts[i];
    if (e.comPort != 0 && e.comPort != served) {
        e.jumpSent = 0;
    }
    if (e.link.portOpen || e.linkOpen) {
        ReleaseLink(i);
    }
    if (downloadRunning_ && e.comPort == 0 && downloadPorts[i] != 0) {
        return;
    }
    host_.ResetEntryProgress(i);
}

void CDloadEngine::OnPortSearch(const std::vector<DeviceMapEntry>& deviceMap,
                                const std::string& tag) {
    // A station's entries belong to their sockets while it runs.
    if (station_) {
        return;
    }
    std::array<int, kEntryCount> before{};
    for (int i = 0; i < kEntryCount; ++i) {
        before[i] = entries[i].comPort;
        entries[i].comPort = 0;
        entries[i].identity.clear();  // the device map names no phone
    }
    int slot = 0;
    for (const auto& device : deviceMap) {
        if (device.deviceName.find(tag) == std::string::npos) {
            continue;
        }
        if (slot == kEntryCount) {
            break;
        }
        entries[slot++].comPort = PortNumberOf(device.portName);
    }
    for (int i = 0; i < kEntryCount; ++i) {
        EntryPortChanged(i, before[i]);
    }
    host_.UpdateEntryLabels();
}

void CDloadEngine::OnPortArrival(const std::string& portName, const std::string& identity) {
    if (station_) {
        if (const int n = PortNumberOf(portName); n != 0) {
            StationArrival(n, identity);
        }
        CheckDownloadProgress();
        return;
    }
    if (connectedCount() != kEntryCount) {
        const int n = PortNumberOf(portName);
        // A port one entry already holds must not be given to a second one.
        bool known = false;
        for (const auto& e : entries) {
            known = known || (n != 0 && e.comPort == n);
        }
        if (known) {
            host_.MessageBox("이미 사용중인 COM Port로 연결을 시도하셨습니다.",
                             MessageBoxStyle::Ok);
        } else {
            for (int i = 0; i < kEntryCount; ++i) {
                if (entries[i].comPort == 0) {
                    entries[i].comPort = n;
                    entries[i].identity = identity;
                    EntryPortChanged(i, 0);
                    break;
                }
            }
        }
        host_.UpdateEntryLabels();
    }
    OnKickIdle(0);
}

void CDloadEngine::OnPortRemoval(const std::string& portName) {
    const int n = PortNumberOf(portName);
    if (station_) {
        if (n != 0) {
            StationRemoval(n);
        }
        CheckDownloadProgress();
        return;
    }
    for (int i = 0; n != 0 && i < kEntryCount; ++i) {
        EntryRecord& e = entries[i];
        if (e.comPort != n) {
            continue;
        }
        if (e.outcome == EntryOutcome::Running) {
            QueueEntryText(i, TEXT_ERROR, PortGoneText(n, PortNames::NodeFor(n)));
        }
        e.jumpSent = 0;  // whatever comes next in the socket has not been jumped to
        e.comPort = 0;
        if (e.step != DL_START && e.step != DL_RESET) {
            MarkFailed(i);
            host_.ShowEntryProgress(i, PROG_ERROR, true);
            e.step = DL_START;
        }
        EntryPortChanged(i, n);
        host_.UpdateEntryLabels();
        break;
    }
    if (connectedCount() == 0) {
        ResetAllEntries();
    }
    OnKickIdle(0);
    CheckDownloadProgress();
}

}  // namespace tarnflow
