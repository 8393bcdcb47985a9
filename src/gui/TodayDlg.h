// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDialog>
#include <ctime>
#include <functional>
#include <string>

#include "engine/HistorySummary.h"

class QComboBox;
class QLabel;
class QTimer;
class QTreeWidget;

namespace tarnflow {

class SocketChart;

// "Today": how the rig's day goes, from the history file. The day range (today, one of the six
// days before, the last seven days), the totals, one bar row per socket with its completed and
// failed phones, the sockets that fail far more often than the others marked and named, the
// failure reasons most frequent first, and the damaged lines skipped. Not modal; while open it
// reads what was appended to the history every kRefreshMs.
class TodayDlg : public QDialog {
    Q_OBJECT
  public:
    TodayDlg(const std::string& historyPath, QWidget* parent = nullptr);
    ~TodayDlg() override;

    static constexpr int kRefreshMs = 2000;

    // The clock the days are counted from (the rig's local days of these moments); std::time
    // unless a test sets another. Takes effect at the next Refresh.
    void SetClock(std::function<std::time_t()> now);
    // Reads what was appended to the history (the whole range again when the day or the chosen
    // range changed, or the file was replaced) and shows it.
    void Refresh();

    // What is shown, for tests.
    const HistorySummary& Summary() const { return history_.Summary(); }
    QComboBox* RangeBox() const { return range_; }
    QString TotalsText() const;
    QString StandingOutText() const;  // names the sockets that stand out; empty when none
    QString StatusText() const;       // "No history yet", the damaged lines, a read error
    QStringList ReasonRows() const;   // "count<TAB>reason", in the shown order
    const SocketChart& Chart() const { return *chart_; }

  private:
    void FillRanges(CalendarDay today);
    DayRange ChosenRange() const;
    void ShowSummary();

    HistoryTail history_;
    std::function<std::time_t()> now_;
    CalendarDay today_{0, 0, 0};
    bool loaded_ = false;
    DayRange loadedRange_;
    QComboBox* range_;
    QLabel* totals_;
    SocketChart* chart_;
    QLabel* standingOut_;
    QTreeWidget* reasons_;
    QLabel* status_;
    QTimer* timer_;
};

// The bar chart of "Today": one row per socket, its COM number, then the completed phones'
// green bar and the failed phones' red bar side by side, each with its count. A socket that
// stands out has its label in red with a warning mark.
class SocketChart : public QWidget {
    Q_OBJECT
  public:
    explicit SocketChart(QWidget* parent = nullptr);

    static inline const QColor kCompleted{0, 128, 0};
    static inline const QColor kFailed{255, 0, 0};

    void SetSockets(std::vector<SocketFigures> sockets);
    const std::vector<SocketFigures>& Sockets() const { return sockets_; }
    // Where row `row`'s label and its bars are drawn.
    QRect LabelRect(int row) const;
    QRect BarsRect(int row) const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int RowHeight() const;
    int LabelWidth() const;

    std::vector<SocketFigures> sockets_;
};

}  // namespace tarnflow
