// SPDX-License-Identifier: Apache-2.0
#include "platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarnflow {
namespace {

class VirtualLoop : public ::testing::Test {
  protected:
    // Records every handled message and timer firing as text. Timer entries carry the virtual time
    // of the firing, and onTimer lets a test act from inside a firing.
    void SetUp() override {
        loop.SetHandlers(
            [this](const Message& m) { events.push_back("msg" + std::to_string(m.wParam)); },
            [this](uint32_t id) {
                // Appended piece by piece: g++ 12 at -O3 takes "t" + std::string&& for an
                // overlapping copy (-Wrestrict).
                std::string event = "t";
                event += std::to_string(id);
                event += '@';
                event += std::to_string(clock.NowMs());
                events.push_back(event);
                if (onTimer) {
                    onTimer(id);
                }
            });
    }
    VirtualClock clock;
    MessageLoop loop{clock, &clock};
    std::vector<std::string> events;
    std::function<void(uint32_t)> onTimer;
};

TEST_F(VirtualLoop, PeriodicTimersFireInTimeOrder) {
    // Intervals are in milliseconds of virtual time, counted from when the timer is set.
    loop.SetTimer(3, 3000);
    loop.SetTimer(425, 500);
    // 1499 ms reaches the firings at 500 and 1000, but not the one at 1500.
    loop.AdvanceBy(1499);
    EXPECT_EQ(events, (std::vector<std::string>{"t425@500", "t425@1000"}));
    events.clear();
    // Firings fall on exact multiples of the interval, so each run is scheduled from its due time.
    // At 3000 both timers are due, and t3 comes before t425.
    loop.AdvanceBy(1501);
    EXPECT_EQ(events, (std::vector<std::string>{"t425@1500", "t425@2000", "t425@2500", "t3@3000",
                                                "t425@3000"}));
    // The clock ends exactly at the advanced-to time, not at the last firing.
    EXPECT_EQ(clock.NowMs(), 3000);
}

TEST_F(VirtualLoop, KilledOrReplacedTimersDoNotFire) {
    loop.SetTimer(1, 1000);
    loop.SetTimer(2, 1000);
    loop.KillTimer(2);
    loop.AdvanceBy(500);
    // Reset at 500 with a 5000 interval, the timer is next due at 5500, so nothing fires up to
    // 5499.
    loop.SetTimer(1, 5000);  // same ID: replaces the earlier timer and restarts it
    loop.AdvanceBy(4999);
    EXPECT_TRUE(events.empty());
    loop.AdvanceBy(1);
    EXPECT_EQ(events, (std::vector<std::string>{"t1@5500"}));
    // A timer stays armed after firing, with its interval unchanged.
    EXPECT_TRUE(loop.TimerArmed(1));
    EXPECT_FALSE(loop.TimerArmed(2));
    EXPECT_EQ(loop.TimerInterval(1), 5000);
}

TEST_F(VirtualLoop, PostedMessagesGoBeforeTimers) {
    loop.SetTimer(7, 100);
    // The firing kills its own timer, so there is no firing at 200. The message it posts is
    // handled after the firing.
    onTimer = [this](uint32_t) {
        loop.KillTimer(7);
        loop.Post(Message{WM_RX_PACKET, 9, 0});
    };
    // Posted before any time passes, message 1 is handled ahead of the timer due at 100.
    loop.Post(Message{WM_RX_PACKET, 1, 0});
    loop.AdvanceBy(200);
    EXPECT_EQ(events, (std::vector<std::string>{"msg1", "t7@100", "msg9"}));
}

TEST_F(VirtualLoop, MessagesFromOtherThreadsArriveInOrder) {
    std::thread poster([this] {
        for (uintptr_t i = 0; i < 100; ++i) {
            loop.Post(Message{WM_TEXT_QUEUED, i, 0});
        }
    });
    // All 100 posts are queued once the thread is joined. DispatchPosted handles them in posting
    // order and returns how many it handled.
    poster.join();
    EXPECT_EQ(loop.DispatchPosted(), 100);
    ASSERT_EQ(events.size(), 100u);
    EXPECT_EQ(events.front(), "msg0");
    EXPECT_EQ(events.back(), "msg99");
}

TEST(SteadyLoop, RunEndsOnQuitFromATimer) {
    SteadyClock clock;
    MessageLoop loop(clock);
    int fired = 0;
    loop.SetHandlers([](const Message&) {},
                     [&](uint32_t) {
                         if (++fired == 3) {
                             loop.Quit();
                         }
                     });
    // A 1 ms timer on the real clock. The 10-second deadline only guards against a hang if Quit
    // did nothing.
    loop.SetTimer(1, 1);
    loop.Run(clock.NowMs() + 10000);
    // Exactly three firings: Quit from the third ends Run before any more.
    EXPECT_EQ(fired, 3);
}

// A handler waiting for an answer keeps the loop going: messages posted meanwhile are handled
// inside the wait, which ends once the answer has come.
TEST(SteadyLoop, NestedRunUntilHandlesOtherMessagesUntilAnswered) {
    SteadyClock clock;
    MessageLoop loop(clock);
    std::vector<uint32_t> handled;
    bool answered = false;
    loop.SetHandlers(
        [&](const Message& m) {
            handled.push_back(m.message);
            if (m.message == 1) {  // the question
                loop.Post(Message{2, 0, 0});
                // Messages 2 and 3 are handled inside this wait. It returns once message 3 has set
                // answered, then Quit ends the outer Run.
                loop.RunUntil([&] { return answered; });
                handled.push_back(100);  // back from the wait
                loop.Quit();
            } else if (m.message == 2) {  // another entry's work, which brings the answer
                loop.Post(Message{3, 0, 0});
            } else if (m.message == 3) {
                answered = true;
            }
        },
        [](uint32_t) {});
    loop.Post(Message{1, 0, 0});
    loop.Run(clock.NowMs() + 60000);
    EXPECT_EQ(handled, (std::vector<uint32_t>{1, 2, 3, 100}));
}

TEST(SteadyLoop, QuitDuringANestedWaitEndsTheOuterRun) {
    SteadyClock clock;
    MessageLoop loop(clock);
    int returnedFromWait = 0;
    loop.SetHandlers(
        [&](const Message& m) {
            if (m.message == 1) {
                loop.Post(Message{4, 0, 0});
                // Quit, posted from message 4 inside the wait, ends this wait even though the
                // condition is never met. It also ends the outer Run.
                loop.RunUntil([] { return false; });  // never answered
                ++returnedFromWait;
            } else if (m.message == 4) {
                loop.Quit();
            }
        },
        [](uint32_t) {});
    loop.Post(Message{1, 0, 0});
    loop.Run(clock.NowMs() + 60000);
    // The wait returned exactly once and the outer Run ended without reaching its deadline.
    EXPECT_EQ(returnedFromWait, 1);
}

}  // namespace
}  // namespace tarnflow
