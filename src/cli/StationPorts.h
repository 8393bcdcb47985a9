// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "engine/StationSockets.h"
#include "platform/HotPlugWatch.h"
#include "platform/MessageLoop.h"

namespace tarnflow::cli {

// The tagged ports of a station, as Port Search and the hot-plug watch see them, handed to the
// engine as they come and go. The watch is read on the loop thread only: a watcher thread of
// its own polls the watch's descriptor, posts `kHotPlugMessage` when events wait, and polls
// again only once the loop has read them (OnHotPlug).
class StationPorts {
  public:
    StationPorts(CDloadEngine& engine, MessageLoop& loop);
    ~StationPorts();
    StationPorts(const StationPorts&) = delete;
    StationPorts& operator=(const StationPorts&) = delete;

    // Starts watching; false when arrivals cannot be watched. Before the station starts, so
    // that no port falls between the watch and the listing.
    bool Watch();
    // Hands every tagged port present now to the engine and starts the watcher thread.
    void Start();
    // Loop thread, for kHotPlugMessage: the waiting events go to the engine.
    void OnHotPlug();
    // Ends the watcher thread; no more events are read. Prompt, whatever the thread is doing.
    void Stop();

    // What is known of the device behind a COM number that is present now; else what the
    // system knows of that number's node.
    SerialDevice DeviceOf(int com) const { return sockets_.DeviceOf(com); }

  private:
    void WatchLoop();

    StationSockets sockets_;
    MessageLoop& loop_;
    HotPlugWatch watch_;

    int stopFd_ = -1;  // eventfd that ends the watcher thread's poll
    std::thread watcher_;
    std::mutex mutex_;
    std::condition_variable read_;
    bool posted_ = false;    // the loop has not yet read the events the watcher told it of
    bool stopping_ = false;  // guarded by mutex_
};

}  // namespace tarnflow::cli
