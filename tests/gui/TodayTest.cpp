// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "gui/TodayDlg.h"
#include "support/ScopedEnv.h"

namespace tarnflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 2026-12-11 12:00 in the rig's zone (UTC+9).
constexpr std::time_t kNow = 1796958000;

class TodayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The zone_ member has already set TZ by the time SetUp runs, so tzset makes the C
        // library's local-time conversions follow it. A POSIX TZ value flips the sign, so "UTC-9"
        // is nine hours ahead of UTC.
        tzset();
        char pattern[] = "/tmp/tarnflow-today-XXXXXX";
        // mkdtemp fills in the XXXXXX of pattern in place, which is why folder_ is copied from
        // pattern afterwards. On failure the assertion returns from SetUp before history_ is set.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        history_ = folder_ + "/history.jsonl";
    }
    void TearDown() override {
        fs::remove_all(folder_);
        // zone_ is released before tzset, so the C library reloads whatever TZ is in force once
        // this fixture's setting is gone.
        zone_.reset();
        tzset();
    }
    void Append(const std::string& line) {
        // The temporary stream is flushed and closed at the end of this statement, so each line is
        // on disk before the dialog reads the file. Appending keeps the one-JSON-object-per-line
        // layout.
        std::ofstream(history_, std::ios::binary | std::ios::app) << line << "\n";
    }
    // Writes one history record holding a single entry for socket com. An empty reason goes with
    // completed outcomes.
    void Phone(const char* endTime, int com, const char* outcome, const char* reason = "") {
        Append(json{{"endTime", endTime},
                    {"entries", {{{"com", com}, {"outcome", outcome}, {"reason", reason}}}}}
                   .dump());
    }
    std::unique_ptr<TodayDlg> Open() {
        auto dialog = std::make_unique<TodayDlg>(history_, nullptr);
        // The clock is pinned before the first Refresh so that "Today" and the dated ranges are
        // computed from kNow rather than the wall clock.
        dialog->SetClock([] { return kNow; });
        dialog->Refresh();
        return dialog;
    }

    std::unique_ptr<testing::ScopedEnv> zone_ = std::make_unique<testing::ScopedEnv>("TZ", "UTC-9");
    std::string folder_;
    std::string history_;
};

// The share of a rectangle's pixels that are close to `color`.
double ShareOf(const QImage& image, const QRect& rect, const QColor& color) {
    int near = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // A pixel counts as near when the summed channel differences stay under 60. For
            // example, (200,0,0) against (255,0,0) differs by 55 and counts.
            near += std::abs(p.red() - color.red()) + std::abs(p.green() - color.green()) +
                                std::abs(p.blue() - color.blue()) <
                            60
                        ? 1
                        : 0;
        }
    }
    // QRect's right and bottom are inclusive, so the loops visit exactly width times height
    // pixels.
    return static_cast<double>(near) / (rect.width() * rect.height());
}

TEST_F(TodayTest, ShowsTheDaysFiguresAndFollowsAppendedLines) {
    Phone("2026-12-10T02:00:00Z", 1, "failed", "Yesterday's");
    for (int i = 0; i < 5; ++i) {
        Phone("2026-12-11T01:00:00Z", 1, "completed");
        Phone("2026-12-11T01:00:00Z", 2, "completed");
    }
    Phone("2026-12-11T01:00:00Z", 2, "failed", "No response");
    Phone("2026-12-11T01:00:00Z", 1, "failed", "Invalid command!!");
    Phone("2026-12-11T01:00:00Z", 2, "failed", "No response");
    // One line is not valid JSON and the next has no entries, which makes the two damaged lines
    // the status reports.
    Append("{damaged");
    Append(R"({"endTime":"2026-12-11T01:00:00Z"})");

    const auto dialog = Open();
    EXPECT_EQ(dialog->windowTitle(), "Today");
    EXPECT_FALSE(dialog->isModal());
    QStringList ranges;
    for (int i = 0; i < dialog->RangeBox()->count(); ++i) {
        ranges << dialog->RangeBox()->itemText(i);
    }
    EXPECT_EQ(ranges, (QStringList{"Today", "2026-12-10", "2026-12-09", "2026-12-08", "2026-12-07",
                                   "2026-12-06", "2026-12-05", "Last 7 days"}));
    // The records at 01:00Z fall at 10:00 local today, giving 10 completed and 3 failed. Yield is
    // 10/13 = 76.9%.
    EXPECT_EQ(dialog->TotalsText(), "Completed 10   Failed 3   Yield 76.9%");
    EXPECT_EQ(dialog->ReasonRows(), (QStringList{"2\tNo response", "1\tInvalid command!!"}));
    EXPECT_EQ(dialog->StatusText(), "2 damaged history lines skipped");
    // Only COM1 and COM2 appear today, so there are two sockets.
    ASSERT_EQ(dialog->Chart().Sockets().size(), 2u);
    EXPECT_EQ(dialog->StandingOutText(), "");

    // A line appended while open shows at the next refresh.
    Phone("2026-12-11T02:00:00Z", 3, "completed");
    dialog->Refresh();
    // One more completion gives 11/14 = 78.6%, and COM3 becomes a third socket.
    EXPECT_EQ(dialog->TotalsText(), "Completed 11   Failed 3   Yield 78.6%");
    EXPECT_EQ(dialog->Chart().Sockets().size(), 3u);

    // The 02:00Z record falls at 11:00 local on the previous day, so only it counts here.
    dialog->RangeBox()->setCurrentIndex(1);  // yesterday
    EXPECT_EQ(dialog->TotalsText(), "Completed 0   Failed 1   Yield 0.0%");
    EXPECT_EQ(dialog->ReasonRows(), QStringList{"1\tYesterday's"});
    dialog->RangeBox()->setCurrentIndex(7);  // the last seven days
    // The seven-day range adds today's 3 failures to yesterday's 1.
    EXPECT_EQ(dialog->Summary().failed, 4);
}

TEST_F(TodayTest, ASocketThatFailsFarMoreOftenIsMarked) {
    for (int i = 0; i < 6; ++i) {
        Phone("2026-12-11T01:00:00Z", 1, "completed");
        Phone("2026-12-11T01:00:00Z", 3, "completed");
    }
    for (int i = 0; i < 4; ++i) {
        Phone("2026-12-11T01:00:00Z", 2, "failed", "Invalid command!!");
    }
    const auto dialog = Open();
    EXPECT_EQ(dialog->StandingOutText(),
              QString::fromUtf8("\u26A0 Fails far more often than the other sockets: COM2"));
    // Sizing and showing the dialog gives the chart real geometry to paint before grab.
    dialog->resize(600, 500);
    dialog->show();
    const SocketChart& chart = dialog->Chart();
    // grab is not const, hence the cast. Index 1 below is COM2, the second socket in order.
    const QImage picture = const_cast<SocketChart&>(chart).grab().toImage();
    // COM2's label is drawn in red; COM1's and COM3's are not.
    EXPECT_GT(ShareOf(picture, chart.LabelRect(1), SocketChart::kFailed), 0.0);
    EXPECT_EQ(ShareOf(picture, chart.LabelRect(0), SocketChart::kFailed), 0.0);
    EXPECT_EQ(ShareOf(picture, chart.LabelRect(2), SocketChart::kFailed), 0.0);
    // Completed bars green, failed bars red.
    EXPECT_GT(ShareOf(picture, chart.BarsRect(0), SocketChart::kCompleted), 0.1);
    EXPECT_EQ(ShareOf(picture, chart.BarsRect(0), SocketChart::kFailed), 0.0);
    EXPECT_GT(ShareOf(picture, chart.BarsRect(1), SocketChart::kFailed), 0.1);
    EXPECT_EQ(ShareOf(picture, chart.BarsRect(1), SocketChart::kCompleted), 0.0);
}

TEST_F(TodayTest, NoHistoryYetAndAFitOnSmallScreens) {
    const auto dialog = Open();
    EXPECT_EQ(dialog->StatusText(), "No history yet");
    // With no outcomes at all, the yield shows "-" rather than a percentage.
    EXPECT_EQ(dialog->TotalsText(), "Completed 0   Failed 0   Yield -");
    // Twenty sockets, and the dialog still fits a 1366 x 768 screen with room for its frame.
    for (int com = 1; com <= 20; ++com) {
        Phone("2026-12-11T01:00:00Z", com, "completed");
    }
    dialog->Refresh();
    EXPECT_EQ(dialog->StatusText(), "");
    EXPECT_EQ(dialog->Chart().Sockets().size(), 20u);
    // 1366 - 20 = 1346 wide and 768 - 80 = 688 high are the limits left after the frame.
    EXPECT_LE(dialog->width(), 1366 - 20);
    EXPECT_LE(dialog->height(), 768 - 80);
    EXPECT_LE(dialog->minimumSizeHint().height(), 768 - 80);
}

}  // namespace
}  // namespace tarnflow
