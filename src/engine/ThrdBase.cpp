// SPDX-License-Identifier: Apache-2.0
#include "engine/ThrdBase.h"

namespace tarnflow {

CThreadBase::~CThreadBase() {
    // Waits for the thread, so it never runs on after the object is gone.
    Join();
}

bool CThreadBase::Resume() {
    if (thread_.joinable()) {
        return false;
    }
    thread_ = std::thread([this] {
        Run();
        End();
    });
    return true;
}

void CThreadBase::Join() {
    // A thread that tries to join itself would deadlock, so End-time destruction skips it.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

}  // namespace tarnflow
