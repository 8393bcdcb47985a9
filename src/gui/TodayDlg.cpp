// SPDX-License-Identifier: Apache-2.0
#include "gui/TodayDlg.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/DialogUnits.h"
#include "gui/Dialogs.h"

namespace tarnflow {

namespace {

// The range box holds "Today" at index 0, the six days before at 1 to 6, and "Last 7 days" at 7;
// ChosenRange() reads an index from 1 to 6 as that many days back.
constexpr int kDaysBefore = 6;                   // the single days offered before today
constexpr int kLastWeekIndex = kDaysBefore + 1;  // "Last 7 days", after today and those
const char* const kWarningMark = "\u26A0";       // drawn beside a socket that stands out

// A negative yield is shown as a dash; any other yield gets one decimal and a percent sign, e.g.
// 97.84 gives "97.8%".
QString YieldText(double yield) {
    return yield < 0 ? QStringLiteral("-") : QString::number(yield, 'f', 1) + "%";
}

}  // namespace

SocketChart::SocketChart(QWidget* parent) : QWidget(parent) {}

// updateGeometry() is needed because sizeHint() grows with the number of sockets, and the scroll
// area sizes the chart from it.
void SocketChart::SetSockets(std::vector<SocketFigures> sockets) {
    sockets_ = std::move(sockets);
    updateGeometry();
    update();
}

int SocketChart::RowHeight() const {
    return fontMetrics().height() + 6;
}

int SocketChart::LabelWidth() const {
    // The width is sized for the widest label, "COM255 " plus the mark, so the bars of every row
    // start at the same x whatever the COM number.
    return fontMetrics().horizontalAdvance(QStringLiteral("COM255 ") + kWarningMark) + 8;
}

QRect SocketChart::LabelRect(int row) const {
    return QRect(0, row * RowHeight(), LabelWidth(), RowHeight());
}

QRect SocketChart::BarsRect(int row) const {
    // max(0, ...) keeps the width from going negative when the chart is narrower than the label
    // column.
    return QRect(LabelWidth(), row * RowHeight(), std::max(0, width() - LabelWidth()), RowHeight());
}

QSize SocketChart::sizeHint() const {
    // The chart is one row tall even with no sockets, with 320 pixels for the bars.
    return QSize(LabelWidth() + 320, RowHeight() * std::max<int>(1, sockets_.size()));
}

void SocketChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Starting at 1 keeps the division below from ever dividing by zero; when every count is 0,
    // every bar is drawn with zero length.
    int most = 1;
    for (const SocketFigures& socket : sockets_) {
        most = std::max({most, socket.completed, socket.failed});
    }
    // Room for the widest count of the chart, so each number fits after its bar.
    const int countWidth = fontMetrics().horizontalAdvance(QString::number(most)) + 6;
    for (int row = 0; row < static_cast<int>(sockets_.size()); ++row) {
        const SocketFigures& socket = sockets_[row];
        const QRect label = LabelRect(row);
        painter.setPen(socket.standsOut ? kFailed : palette().color(QPalette::WindowText));
        QString name = QStringLiteral("COM%1").arg(socket.com);
        if (socket.standsOut) {
            name += QStringLiteral(" ") + kWarningMark;
        }
        painter.drawText(label.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, name);
        // Two bars side by side, each scaled to the largest count of the chart.
        const QRect bars = BarsRect(row).adjusted(0, 2, 0, -2);
        const int half = bars.width() / 2;
        // room is what is left of each half for the bar once the count and a 4-pixel gap are set
        // aside: with bars 400 wide and countWidth 30, half is 200 and room is 166, so a count of
        // 5 when the most is 10 draws 83 pixels.
        const int room = std::max(0, half - countWidth - 4);
        const struct {
            int count;
            QColor color;
            int left;
        } parts[] = {{socket.completed, kCompleted, bars.left()},
                     {socket.failed, kFailed, bars.left() + half}};
        for (const auto& part : parts) {
            // Multiplying before dividing keeps integer precision; the largest count fills exactly
            // room.
            const int length = part.count * room / most;
            painter.fillRect(QRect(part.left, bars.top(), length, bars.height()), part.color);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(QRect(part.left + length + 3, bars.top(), countWidth, bars.height()),
                             Qt::AlignVCenter | Qt::AlignLeft, QString::number(part.count));
        }
    }
}

// The chart gets no parent here; the scroll area takes it over in setWidget(). The other widgets
// are children of the dialog.
TodayDlg::TodayDlg(const std::string& historyPath, QWidget* parent)
    : QDialog(parent),
      history_(historyPath),
      now_([] { return std::time(nullptr); }),
      range_(new QComboBox(this)),
      totals_(new QLabel(this)),
      chart_(new SocketChart),
      standingOut_(new QLabel(this)),
      reasons_(new QTreeWidget(this)),
      status_(new QLabel(this)),
      timer_(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Today"));
    UseDialogFrame(this);
    setModal(false);
    // The main window's font, at the size the window was fitted to its screen.
    setFont(parent != nullptr ? parent->font() : DialogFont());
    QPalette red = standingOut_->palette();
    red.setColor(QPalette::WindowText, SocketChart::kFailed);
    standingOut_->setPalette(red);
    standingOut_->setWordWrap(true);
    auto* chartArea = new QScrollArea(this);
    chartArea->setWidget(chart_);
    chartArea->setWidgetResizable(true);
    reasons_->setColumnCount(2);
    reasons_->setHeaderLabels({QStringLiteral("Phones"), QStringLiteral("Failure reason")});
    reasons_->setRootIsDecorated(false);
    reasons_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(range_);
    layout->addWidget(totals_);
    layout->addWidget(chartArea, 3);
    layout->addWidget(standingOut_);
    layout->addWidget(reasons_, 2);
    layout->addWidget(status_);
    // Room for twenty sockets on a 1366 x 768 screen, frame and task bar included.
    const DialogUnits units(font());
    // Dialog units turn into pixels for this font, and the result is capped at 640 by 640.
    resize(units.Rect(0, 0, 280, 300).size().boundedTo(QSize(640, 640)));
    // FillRanges() blocks this signal while it rebuilds the list, so only a choice made in the box
    // triggers a reload.
    connect(range_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(timer_, &QTimer::timeout, this, &TodayDlg::Refresh);
    timer_->start(kRefreshMs);
    // today_ starts at {0, 0, 0}, so this first call fills the range box before loading.
    Refresh();
}

TodayDlg::~TodayDlg() = default;

void TodayDlg::SetClock(std::function<std::time_t()> now) {
    now_ = std::move(now);
}

void TodayDlg::FillRanges(CalendarDay today) {
    // The chosen index is kept across the rebuild, so "Today" stays "Today" after midnight. A box
    // with no items reports -1, which is read as 0.
    const int chosen = std::max(0, range_->currentIndex());
    // Without the blocker, clear() and addItem() would emit currentIndexChanged and call Refresh()
    // again from inside Refresh().
    const QSignalBlocker quiet(range_);
    range_->clear();
    range_->addItem(QStringLiteral("Today"));
    for (int back = 1; back <= kDaysBefore; ++back) {
        range_->addItem(QString::fromStdString(DayText(AddDays(today, -back))));
    }
    range_->addItem(QStringLiteral("Last 7 days"));
    range_->setCurrentIndex(chosen);
}

DayRange TodayDlg::ChosenRange() const {
    const int index = std::max(0, range_->currentIndex());
    if (index == kLastWeekIndex) {
        return LastDays(today_, kDaysBefore + 1);
    }
    // Index 2, for example, is the single day two days before today.
    const CalendarDay day = AddDays(today_, -index);
    return {day, day};
}

void TodayDlg::Refresh() {
    const CalendarDay today = LocalDayOf(now_());
    if (today != today_) {
        today_ = today;
        FillRanges(today);
    }
    const DayRange range = ChosenRange();
    // loaded_ covers the first call, when loadedRange_ holds no loaded range yet; after that, a
    // full Load() happens only when the range differs.
    if (!loaded_ || range != loadedRange_) {
        history_.Load(range);
        loaded_ = true;
        loadedRange_ = range;
    } else {
        history_.Refresh();
    }
    ShowSummary();
}

void TodayDlg::ShowSummary() {
    const HistorySummary& summary = history_.Summary();
    QString totals = QStringLiteral("Completed %1   Failed %2   Yield %3")
                         .arg(summary.completed)
                         .arg(summary.failed)
                         .arg(YieldText(summary.Yield()));
    // Interrupted phones are mentioned only when there are any.
    if (summary.interrupted > 0) {
        totals += QStringLiteral("   Interrupted %1").arg(summary.interrupted);
    }
    totals_->setText(totals);
    chart_->SetSockets(summary.sockets);
    QStringList names;
    for (int com : summary.StandingOut()) {
        names << QStringLiteral("COM%1").arg(com);
    }
    standingOut_->setText(names.isEmpty() ? QString()
                                          : QStringLiteral("%1 Fails far more often than the "
                                                           "other sockets: %2")
                                                .arg(kWarningMark, names.join(", ")));
    // The label is hidden when no socket stands out, so the layout does not keep an empty line for
    // it.
    standingOut_->setVisible(!names.isEmpty());
    // clear() deletes the old rows. The new rows appear in the order the summary holds them.
    reasons_->clear();
    for (const ReasonCount& reason : summary.reasons) {
        new QTreeWidgetItem(reasons_,
                            {QString::number(reason.count), QString::fromStdString(reason.reason)});
    }
    QString status;
    // Only one status is shown: a read error comes before a missing history, which comes before
    // damaged lines. With none of these, the text is cleared.
    if (!history_.Error().empty()) {
        status = QString::fromStdString("Cannot read the history: " + history_.Error());
    } else if (!history_.Found()) {
        status = QStringLiteral("No history yet");
    } else if (summary.damagedLines > 0) {
        status = QStringLiteral("%1 damaged history lines skipped").arg(summary.damagedLines);
    }
    status_->setText(status);
}

QString TodayDlg::TotalsText() const {
    return totals_->text();
}

QString TodayDlg::StandingOutText() const {
    return standingOut_->text();
}

QString TodayDlg::StatusText() const {
    return status_->text();
}

QStringList TodayDlg::ReasonRows() const {
    QStringList rows;
    for (int i = 0; i < reasons_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = reasons_->topLevelItem(i);
        // Count and reason are joined by a tab, one string per row.
        rows << item->text(0) + "\t" + item->text(1);
    }
    return rows;
}

}  // namespace tarnflow
