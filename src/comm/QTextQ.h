// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tarnflow {

// Kinds of status text; the log draws them blue, red and black.
inline constexpr int TEXT_NOTICE = 2;
inline constexpr int TEXT_ERROR = 3;
inline constexpr int TEXT_PROGRESS = 4;

struct CTextQItem {
    int type = 0;
    std::string text;
    int repeat = 1;  // times the text came in a row; a run of the same text is one item
};

// What an item shows: its text when it came once, else the text with " (xN)" before its
// trailing line breaks, so that the text's own line breaks stay where they are.
std::string ShownText(const CTextQItem& item);

// One entry's queue of typed status texts. Any thread adds; the user-interface thread takes
// items out, oldest first. Every text added also goes to the entry's log, which the download
// report carries, until ClearLog.
//
// Neither grows without bound, whatever a phone sends:
//   - a text of the same type as the newest item still waiting is counted in that item
//     (repeat) rather than queued again; one taken out already is not counted into;
//   - at most kWaitingLimit items wait: past that the newest waiting item becomes a notice that
//     counts the texts left out, until the user-interface thread has taken items out;
//   - the log keeps a run of the same text as one item, and of its items the first and the last
//     kLogEndItems, with one notice in their place saying how many texts were left out.
class CTextQ {
  public:
    static constexpr size_t kWaitingLimit = 50000;
    static constexpr size_t kLogEndItems = 200;

    CTextQ() = default;
    virtual ~CTextQ() = default;
    CTextQ(const CTextQ&) = delete;
    CTextQ& operator=(const CTextQ&) = delete;

    // Queues a text (an empty one too). 1 when it became a new item, which needs its own notice
    // to the user-interface thread; 0 when it was counted into the newest waiting item, whose
    // notice is on its way already.
    int Add(int type, const std::string& text);

    // 1 and the oldest item moved into `item`; 0 and `item` untouched when the queue is empty.
    int RemoveHead(CTextQItem& item);

    void RemoveAll();

    size_t GetCount() const;

    // The log since the last ClearLog, in order, whether taken out yet or not: a run of the same
    // text is one item; past 2 * kLogEndItems items, a TEXT_NOTICE stands for those left out.
    std::vector<CTextQItem> Log() const;
    void ClearLog();

  private:
    void AddToLog(int type, const std::string& text);

    mutable std::mutex lock_;
    std::deque<CTextQItem> items_;
    size_t waitingLeftOut_ = 0;        // texts the newest waiting item counts as left out; 0: none
    std::vector<CTextQItem> logHead_;  // the first kLogEndItems items
    std::deque<CTextQItem> logTail_;   // the latest items after those, at most kLogEndItems
    size_t logLeftOut_ = 0;            // texts that were between the two
};

}  // namespace tarnflow
