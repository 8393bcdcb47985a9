// SPDX-License-Identifier: Apache-2.0
#include "comm/QTextQ.h"

#include <climits>

namespace tarnflow {

namespace {

bool SameText(const CTextQItem& item, int type, const std::string& text) {
    return item.type == type && item.text == text;
}

void CountRepeat(CTextQItem& item) {
    // The count stops at INT_MAX instead of overflowing.
    if (item.repeat < INT_MAX) {
        ++item.repeat;
    }
}

CTextQItem LeftOutNotice(size_t texts) {
    return CTextQItem{TEXT_NOTICE, "... " + std::to_string(texts) + " texts left out ..."};
}

}  // namespace

// For example, "Done\r\n" with repeat 3 shows as "Done (x3)\r\n". A text made only of line breaks
// gets " (x3)" in front of them.
std::string ShownText(const CTextQItem& item) {
    if (item.repeat <= 1) {
        return item.text;
    }
    const size_t last = item.text.find_last_not_of("\r\n");
    const size_t end = last == std::string::npos ? 0 : last + 1;
    return item.text.substr(0, end) + " (x" + std::to_string(item.repeat) + ")" +
           item.text.substr(end);
}

int CTextQ::Add(int type, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    AddToLog(type, text);
    // While the newest item is a left-out notice, texts are not counted into it as repeats.
    if (waitingLeftOut_ == 0 && !items_.empty() && SameText(items_.back(), type, text)) {
        CountRepeat(items_.back());
        return 0;
    }
    // With the queue full, the newest item is turned into a notice. The first time, its repeat
    // count is carried over: repeat 3 plus this text gives "... 4 texts left out ...". It returns
    // 0 because the item count does not change.
    if (items_.size() >= kWaitingLimit) {
        if (waitingLeftOut_ == 0) {
            waitingLeftOut_ = static_cast<size_t>(items_.back().repeat);
        }
        ++waitingLeftOut_;
        items_.back() = LeftOutNotice(waitingLeftOut_);
        return 0;
    }
    items_.push_back(CTextQItem{type, text});
    waitingLeftOut_ = 0;
    return 1;
}

void CTextQ::AddToLog(int type, const std::string& text) {
    // The newest log item is the tail's last one, or the head's last one while the tail is still
    // empty.
    CTextQItem* newest = !logTail_.empty()   ? &logTail_.back()
                         : !logHead_.empty() ? &logHead_.back()
                                             : nullptr;
    if (newest != nullptr && SameText(*newest, type, text)) {
        CountRepeat(*newest);
        return;
    }
    if (logHead_.size() < kLogEndItems) {
        logHead_.push_back(CTextQItem{type, text});
        return;
    }
    logTail_.push_back(CTextQItem{type, text});
    // The oldest tail item that is pushed out adds its repeats to the left-out count.
    if (logTail_.size() > kLogEndItems) {
        logLeftOut_ += static_cast<size_t>(logTail_.front().repeat);
        logTail_.pop_front();
    }
}

int CTextQ::RemoveHead(CTextQItem& item) {
    std::lock_guard<std::mutex> guard(lock_);
    if (items_.empty()) {
        return 0;
    }
    item = std::move(items_.front());
    items_.pop_front();
    // Once the queue is empty, any notice has been taken out, so the next overflow starts a fresh
    // count.
    if (items_.empty()) {
        waitingLeftOut_ = 0;
    }
    return 1;
}

void CTextQ::RemoveAll() {
    std::lock_guard<std::mutex> guard(lock_);
    items_.clear();
    waitingLeftOut_ = 0;
}

size_t CTextQ::GetCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.size();
}

std::vector<CTextQItem> CTextQ::Log() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<CTextQItem> log(logHead_.begin(), logHead_.end());
    // The notice goes between the head and the tail only when some texts were dropped.
    if (logLeftOut_ > 0) {
        log.push_back(LeftOutNotice(logLeftOut_));
    }
    log.insert(log.end(), logTail_.begin(), logTail_.end());
    return log;
}

void CTextQ::ClearLog() {
    std::lock_guard<std::mutex> guard(lock_);
    logHead_.clear();
    logTail_.clear();
    logLeftOut_ = 0;
}

}  // namespace tarnflow
