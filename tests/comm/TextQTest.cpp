// SPDX-License-Identifier: Apache-2.0
#include "comm/QTextQ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/TextQueue.h"

namespace tarnflow {
namespace {

// Every Add here returns 1 because no text matches the newest waiting item, so each becomes an
// item of its own; RemoveHead hands the items back first in, first out and returns 1 for each.
TEST(CTextQ, ItemsComeOutInTheOrderAdded) {
    CTextQ queue;
    EXPECT_EQ(queue.Add(TEXT_NOTICE, "one"), 1);
    EXPECT_EQ(queue.Add(TEXT_ERROR, "two"), 1);
    EXPECT_EQ(queue.Add(TEXT_PROGRESS, ""), 1);  // Add itself accepts an empty text
    CTextQItem item;
    ASSERT_EQ(queue.RemoveHead(item), 1);
    EXPECT_EQ(item.type, TEXT_NOTICE);
    EXPECT_EQ(item.text, "one");
    ASSERT_EQ(queue.RemoveHead(item), 1);
    EXPECT_EQ(item.type, TEXT_ERROR);
    EXPECT_EQ(item.text, "two");
    ASSERT_EQ(queue.RemoveHead(item), 1);
    EXPECT_EQ(item.type, TEXT_PROGRESS);
    EXPECT_EQ(item.text, "");

    // The sentinel text shows that RemoveHead on an empty queue returns 0 without writing into the
    // caller's item.
    item = CTextQItem{TEXT_NOTICE, "untouched"};
    EXPECT_EQ(queue.RemoveHead(item), 0);
    EXPECT_EQ(item.text, "untouched");
}

// RemoveAll drops every waiting item, so the next RemoveHead finds nothing and returns 0.
TEST(CTextQ, RemoveAllEmptiesTheQueue) {
    CTextQ queue;
    queue.Add(TEXT_NOTICE, "a");
    queue.Add(TEXT_NOTICE, "b");
    queue.RemoveAll();
    CTextQItem item;
    EXPECT_EQ(queue.RemoveHead(item), 0);
}

// The log is kept apart from the waiting queue: "a" stays in the log after RemoveHead took it out
// of the queue, and ClearLog leaves "b" waiting.
TEST(CTextQ, TheLogKeepsEveryItemUntilCleared) {
    CTextQ queue;
    queue.Add(TEXT_NOTICE, "a");
    CTextQItem item;
    ASSERT_EQ(queue.RemoveHead(item), 1);
    queue.Add(TEXT_ERROR, "b");
    const auto log = queue.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, "a");
    EXPECT_EQ(log[1].type, TEXT_ERROR);
    EXPECT_EQ(log[1].text, "b");
    queue.ClearLog();
    EXPECT_TRUE(queue.Log().empty());
    EXPECT_EQ(queue.GetCount(), 1u);  // clearing the log leaves the queue alone
}

// A producer thread adds while this thread removes. Every text is a distinct number, so no two
// items collapse, and the alternating type checks that each item keeps the type it was added with.
TEST(CTextQ, OneThreadAddsWhileAnotherRemoves) {
    constexpr int kItems = 20000;
    CTextQ queue;
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            queue.Add(i % 2 == 0 ? TEXT_PROGRESS : TEXT_ERROR, std::to_string(i));
        }
    });
    std::vector<int> seen;
    seen.reserve(kItems);
    CTextQItem item;
    // Poll until every number has been seen; yielding when the queue is empty lets the producer
    // run instead of spinning.
    while (static_cast<int>(seen.size()) < kItems) {
        if (queue.RemoveHead(item) == 1) {
            ASSERT_EQ(item.type, seen.size() % 2 == 0 ? TEXT_PROGRESS : TEXT_ERROR);
            seen.push_back(std::stoi(item.text));
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    // Each number must come out exactly once and in the order it was added.
    for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(seen[i], i);
    }
    // With the producer joined and everything drained, nothing is left over.
    EXPECT_EQ(queue.RemoveHead(item), 0);
}

// One case: a second Add after an initial (TEXT_ERROR, "bad"), and whether that second Add is
// counted into the first item.
struct CollapseRow {
    int type;
    const char* text;
    bool counted;  // into the first item rather than queued after it
};

// Only an exact match of both type and text is counted. The same text with another type, a
// trailing line break, or an empty text each queue a second item. A counted Add returns 0 and
// raises the first item's repeat to 2.
TEST(CTextQ, OnlyTheSameTypeAndTextIsCountedIntoTheNewestItem) {
    const CollapseRow rows[] = {
        {TEXT_ERROR, "bad", true},
        {TEXT_NOTICE, "bad", false},
        {TEXT_ERROR, "bad\n", false},
        {TEXT_ERROR, "", false},
    };
    for (const CollapseRow& row : rows) {
        CTextQ queue;
        // A fresh queue per row, so each row compares only against this one item.
        ASSERT_EQ(queue.Add(TEXT_ERROR, "bad"), 1);
        EXPECT_EQ(queue.Add(row.type, row.text), row.counted ? 0 : 1) << row.text;
        const auto items = testing::DrainTexts(queue);
        ASSERT_EQ(items.size(), row.counted ? 1u : 2u) << row.text;
        EXPECT_EQ(items[0].repeat, row.counted ? 2 : 1) << row.text;
        // The log collapses the same way, so it holds as many items as were drained.
        EXPECT_EQ(queue.Log().size(), items.size()) << row.text;
    }
}

// Counting only merges into the newest waiting item. "a", "b", "a" gives three items, and the
// fourth "a" counts into the third (repeat 2). After draining, the log's newest item keeps
// counting the run while the queue starts a new item.
TEST(CTextQ, OnlyARunIsCountedAndNeverIntoAnItemTakenOut) {
    CTextQ queue;
    queue.Add(TEXT_ERROR, "a");
    queue.Add(TEXT_ERROR, "b");
    EXPECT_EQ(queue.Add(TEXT_ERROR, "a"), 1);  // not the newest item: queued again
    EXPECT_EQ(queue.Add(TEXT_ERROR, "a"), 0);
    auto items = testing::DrainTexts(queue);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].repeat, 2);

    // The newest item was taken out: the same text is a new item, shown again. The log still
    // holds the run as one item.
    EXPECT_EQ(queue.Add(TEXT_ERROR, "a"), 1);
    // Only the fifth "a" was waiting, so it comes out alone with repeat 1.
    items = testing::DrainTexts(queue);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].repeat, 1);
    const auto log = queue.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].text, "a");
    // The log's last item has counted all three "a" texts of the run: two before the drain and one
    // after.
    EXPECT_EQ(log[2].repeat, 3);
}

// ShownText leaves the text unchanged when repeat is 1. Otherwise it inserts " (xN)" before the
// trailing run of line breaks only. For example, "a\nb\n\n" with 3 keeps the inner "\n" and gives
// "a\nb (x3)\n\n". "\r\n" counts as a break. A text that is all breaks, or empty, gets the suffix
// at its start.
TEST(CTextQ, ShownTextCountsRepeatsBeforeTheTrailingLineBreaks) {
    const struct {
        const char* text;
        int repeat;
        const char* shown;
    } rows[] = {
        {"\n[RX]Bad CRC in response packet\n", 1, "\n[RX]Bad CRC in response packet\n"},
        {"\n[RX]Bad CRC in response packet\n", 1234, "\n[RX]Bad CRC in response packet (x1234)\n"},
        {"Jump 요청", 2, "Jump 요청 (x2)"},
        {"a\nb\n\n", 3, "a\nb (x3)\n\n"},
        {"a\r\n", 4, "a (x4)\r\n"},
        {"\n\n", 5, " (x5)\n\n"},
        {"", 6, " (x6)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ShownText(CTextQItem{TEXT_ERROR, row.text, row.repeat}), row.shown);
    }
}

// The log keeps its first kLogEndItems and last kLogEndItems items, with one notice between them
// that counts the dropped texts. Each number is added twice, so it forms one item with repeat 2.
// RemoveHead after each pair keeps the waiting queue small. The notice counts texts rather than
// items: 37 dropped items give "... 74 texts left out ...".
TEST(CTextQ, TheLogKeepsItsFirstAndLastItemsAndCountsTheRest) {
    constexpr size_t kEnd = CTextQ::kLogEndItems;
    constexpr size_t kDropped = 37;
    CTextQ queue;
    // Every text twice in a row: one log item each, counting two texts.
    for (size_t i = 0; i < 2 * kEnd + kDropped; ++i) {
        queue.Add(TEXT_PROGRESS, std::to_string(i));
        queue.Add(TEXT_PROGRESS, std::to_string(i));
        CTextQItem item;
        queue.RemoveHead(item);
    }
    const auto log = queue.Log();
    // Both ends are kept, plus the single notice between them.
    ASSERT_EQ(log.size(), 2 * kEnd + 1);
    for (size_t i = 0; i < kEnd; ++i) {
        ASSERT_EQ(log[i].text, std::to_string(i));
        ASSERT_EQ(log[i].repeat, 2);
        // The tail holds the last kEnd numbers, from kEnd + kDropped up to 2 * kEnd + kDropped -
        // 1.
        ASSERT_EQ(log[kEnd + 1 + i].text, std::to_string(kEnd + kDropped + i));
    }
    EXPECT_EQ(log[kEnd].type, TEXT_NOTICE);
    EXPECT_EQ(log[kEnd].text, "... " + std::to_string(2 * kDropped) + " texts left out ...");

    // A run goes on counting in the newest kept item, however long.
    for (int i = 0; i < 1000; ++i) {
        queue.Add(TEXT_PROGRESS, std::to_string(2 * kEnd + kDropped - 1));
    }
    EXPECT_EQ(queue.Log().back().repeat, 1002);
    EXPECT_EQ(queue.Log().size(), 2 * kEnd + 1);

    // After ClearLog the log starts over empty and keeps new texts again.
    queue.ClearLog();
    EXPECT_TRUE(queue.Log().empty());
    queue.Add(TEXT_NOTICE, "after");
    ASSERT_EQ(queue.Log().size(), 1u);
}

// The waiting queue holds at most kWaitingLimit items. Once it is full, each further Add returns
// 0, and the newest waiting item is replaced by a notice. That notice counts the replaced text
// plus the five later ones, 6 in all, and the count stays at the limit.
TEST(CTextQ, TheWaitingQueueEndsInANoticeWhenFull) {
    constexpr size_t kLimit = CTextQ::kWaitingLimit;
    CTextQ queue;
    for (size_t i = 0; i < kLimit; ++i) {
        ASSERT_EQ(queue.Add(TEXT_ERROR, std::to_string(i)), 1);
    }
    // The newest waiting item gives way to a notice counting it and every text after it.
    for (size_t i = kLimit; i < kLimit + 5; ++i) {
        EXPECT_EQ(queue.Add(TEXT_ERROR, std::to_string(i)), 0);
    }
    EXPECT_EQ(queue.GetCount(), kLimit);
    CTextQItem item;
    // Removing the head ("0") frees one place.
    ASSERT_EQ(queue.RemoveHead(item), 1);
    EXPECT_EQ(item.text, "0");
    // Room again: the next text queues behind the notice.
    EXPECT_EQ(queue.Add(TEXT_ERROR, "next"), 1);
    // The drained items are "1" up to kLimit - 2, then the notice, then "next", which makes kLimit
    // items.
    const auto items = testing::DrainTexts(queue);
    ASSERT_EQ(items.size(), kLimit);
    EXPECT_EQ(items[kLimit - 3].text, std::to_string(kLimit - 2));
    EXPECT_EQ(items[kLimit - 2].type, TEXT_NOTICE);
    EXPECT_EQ(items[kLimit - 2].text, "... 6 texts left out ...");
    EXPECT_EQ(items[kLimit - 1].text, "next");
    // The log has every text all the same, as far as it keeps them.
    EXPECT_EQ(queue.Log().back().text, "next");
}

// The sum of repeats over every removed item must equal the number of Adds. This shows that no
// count made into the newest item is lost, even when it races with that item's removal.
TEST(CTextQ, RepeatsAddedWhileAnotherThreadRemovesAreAllCounted) {
    constexpr int kTexts = 50000;
    CTextQ queue;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < kTexts; ++i) {
            queue.Add(TEXT_ERROR, "\n[RX]Bad CRC in response packet\n");
        }
        done.store(true);
    });
    long counted = 0;
    CTextQItem item;
    for (;;) {
        // done is read before draining. Every Add made before the producer set done is therefore
        // still picked up by the drain that follows, and only then does the loop stop.
        const bool finished = done.load();
        while (queue.RemoveHead(item) == 1) {
            counted += item.repeat;
        }
        if (finished) {
            break;
        }
        std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(counted, kTexts);
    const auto log = queue.Log();
    // The log never loses the run, so all 50000 texts are one log item.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].repeat, kTexts);
}

}  // namespace
}  // namespace tarnflow
