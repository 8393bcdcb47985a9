// SPDX-License-Identifier: Apache-2.0
// Station mode in the window, against simulated phones plugged in and out while it runs: each
// phone starts when it arrives and ends on its own, each socket keeps its entry, and the
// operator sees every phone's verdict, the station's counts and a way to stop it.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>

#include "WindowFixture.h"
#include "comm/Registry.h"
#include "gui/TextProgressCtrl.h"
#include "gui/TodayDlg.h"
#include "phonesim/DeviceLink.h"
#include "platform/PortNames.h"

namespace tarnflow {
namespace {

// Every control's place, caption and visibility: what the operator sees of the control table.
std::map<int, std::string> ControlTable(CTarnflowDlg& window) {
    std::map<int, std::string> table;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        const QVariant id = widget->property("controlId");
        if (!id.isValid()) {
            continue;
        }
        const QRect r = widget->geometry();
        const auto* button = qobject_cast<QAbstractButton*>(widget);
        const auto* label = qobject_cast<QLabel*>(widget);
        const QString text = button != nullptr  ? button->text()
                             : label != nullptr ? label->text()
                                                : QString();
        table[id.toInt()] = QString("%1,%2 %3x%4 '%5' %6")
                                .arg(r.x())
                                .arg(r.y())
                                .arg(r.width())
                                .arg(r.height())
                                .arg(text)
                                .arg(widget->isVisibleTo(&window) ? "shown" : "hidden")
                                .toStdString();
    }
    return table;
}

class Station : public Window {
  protected:
    // Phone Code (NEW) chosen and station mode switched on from the window menu.
    void Prepare() {
        image = sample::PhoneCodeImage(0x8000, 0x4000, 7);
        dialogs.files = {File("phone.bin", image)};
        Click(IDC_CODE_NEW);
        ASSERT_TRUE(window->Engine().selection.check[KIND_CODE_NEW]);
        window->StationAction()->trigger();
        ASSERT_TRUE(window->StationModeOn());
    }
    // Start Station as the operator presses it; `accept` answers the model question.
    void PressStart(bool accept = false) {
        window->UpdateDialogControls();
        ASSERT_EQ(Button()->text(), "&Start Station");
        ASSERT_TRUE(Enabled(IDC_DOWNLOAD));
        dialogs.answers = {accept ? IDYES : IDNO};
        Click(IDC_DOWNLOAD);
        ASSERT_TRUE(window->Engine().StationMode());
        EXPECT_EQ(dialogs.styles.back(), MessageBoxStyle::YesNoDefaultNo);
        EXPECT_EQ(Button()->text(), "S&top Station");
    }
    phonesim::Phone& Plug(unsigned socket, const std::string& fault = "") {
        return AddPhone(phonesim::DeviceLinkName(socket), 0, fault);
    }
    bool Ended(int phones) {
        return RunUntil([&] {
            const StationCounts& counts = window->Engine().Counts();
            return counts.completed + counts.failed + counts.interrupted == phones;
        });
    }
    // The entry that serves a COM number in this station, or -1.
    int EntryOf(const phonesim::Phone& phone) {
        for (int i = 0; i < kEntryCount; ++i) {
            const int port = window->Engine().entries[i].socketPort;
            if (port != 0 && PortNames::NodeFor(port) == phone.SlavePath()) {
                return i;
            }
        }
        return -1;
    }
    void ExpectImageIn(const phonesim::Phone& phone) {
        EXPECT_EQ(phone.ReadFlash(0x4000, image.size() - 0x4000),
                  std::vector<uint8_t>(image.begin() + 0x4000, image.end()));
    }
    QPushButton* Button() { return Get<QPushButton>(IDC_DOWNLOAD); }
    std::string LabelText(int entry) { return window->Label(entry)->text().toStdString(); }
    std::string Title() { return window->windowTitle().toStdString(); }
    QColor BarColor(int entry) { return window->Bar(entry)->GetBarColor(); }

    std::vector<uint8_t> image;
};

TEST_F(Station, OffLeavesTheControlTableAsItWasAndTheChoiceIsRemembered) {
    const auto before = ControlTable(*window);
    const QString title = window->windowTitle();
    EXPECT_FALSE(window->StationModeOn());
    EXPECT_FALSE(window->StationAction()->isChecked());

    window->StationAction()->trigger();
    window->UpdateDialogControls();
    auto on = ControlTable(*window);
    EXPECT_EQ(Button()->text(), "&Start Station");
    on.erase(IDC_DOWNLOAD);
    auto rest = before;
    rest.erase(IDC_DOWNLOAD);
    EXPECT_EQ(on, rest);  // only the button's caption changes
    EXPECT_EQ(CRegistry::ReadInt("STATION_MODE", 0), 1);
    // A window opened later opens in station mode.
    ScriptedDialogs other;
    auto second = NewWindow(other);
    EXPECT_TRUE(second->StationModeOn());
    EXPECT_TRUE(second->StationAction()->isChecked());
    second.reset();

    window->StationAction()->trigger();
    window->UpdateDialogControls();
    EXPECT_EQ(ControlTable(*window), before);
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_EQ(CRegistry::ReadInt("STATION_MODE", 0), 0);
}

// Phones come at different times, each completing on its own; one is taken out and the next
// phone in its socket runs on the same entry.
TEST_F(Station, EachPhoneStartsWhenPluggedInAndItsSocketKeepsItsEntry) {
    Prepare();
    PressStart();
    // Start needs no phone; while the station runs, nothing of the selection can change.
    EXPECT_TRUE(Enabled(IDC_DOWNLOAD));
    EXPECT_FALSE(Enabled(IDC_CODE_NEW));
    EXPECT_FALSE(Enabled(IDC_PORT_SEARCH));
    EXPECT_FALSE(window->StationAction()->isEnabled());

    phonesim::Phone* first = &Plug(0);
    ASSERT_TRUE(Ended(1));
    const int a = EntryOf(*first);
    ASSERT_GE(a, 0);
    const int comA = window->Engine().entries[a].socketPort;
    const std::string headA =
        "Entry " + std::to_string(a + 1) + " (COM" + std::to_string(comA) + "): ";
    EXPECT_EQ(LabelText(a), headA + "Phone 1 completed");
    EXPECT_EQ(BarColor(a), QColor(0, 0, 128));
    EXPECT_EQ(window->Bar(a)->GetPos(), 100);
    ExpectImageIn(*first);
    const std::string logA = window->Log(a)->toPlainText().toStdString();
    EXPECT_NE(logA.find("===== Phone 1 on COM" + std::to_string(comA) + " (" + first->SlavePath() +
                        ") ====="),
              std::string::npos)
        << logA;

    // The second phone, in another socket, while the first is still in its own.
    phonesim::Phone& second = Plug(1);
    ASSERT_TRUE(Ended(2));
    const int b = EntryOf(second);
    ASSERT_GE(b, 0);
    EXPECT_NE(b, a);
    EXPECT_EQ(window->Engine().entries[b].phone, 2);
    ExpectImageIn(second);
    EXPECT_EQ(LabelText(a), headA + "Phone 1 completed");  // still in its socket, not run again
    EXPECT_EQ(window->Engine().Counts().started, 2);

    // The first is taken out: its socket waits, its bar starts fresh.
    first->Stop();
    ASSERT_TRUE(RunUntil([&] { return window->Engine().entries[a].comPort == 0; }));
    EXPECT_EQ(LabelText(a), headA + "waiting for a phone (Phone 1 completed)");
    EXPECT_EQ(window->Bar(a)->GetPos(), 0);
    EXPECT_FALSE(window->Label(a)->isEnabled());

    // The next phone in that socket runs on the same entry, with a log line naming it.
    phonesim::Phone& third = Plug(0);
    ASSERT_TRUE(Ended(3));
    EXPECT_EQ(EntryOf(third), a);
    EXPECT_EQ(window->Engine().entries[a].phone, 3);
    EXPECT_EQ(LabelText(a), "Entry " + std::to_string(a + 1) + " (COM" +
                                std::to_string(window->Engine().entries[a].socketPort) +
                                "): Phone 3 completed");
    ExpectImageIn(third);
    EXPECT_NE(window->Log(a)->toPlainText().toStdString().find("===== Phone 3 on COM"),
              std::string::npos);
    EXPECT_NE(Title().find("Station: 3 completed, 0 failed, "), std::string::npos) << Title();
    EXPECT_EQ(dialogs.attentions, 0);  // no phone needed the technician
    EXPECT_TRUE(window->Engine().StationMode());

    // One history line per phone, as the phone ended.
    const auto history = History();
    ASSERT_EQ(history.size(), 3u);
    for (size_t k = 0; k < history.size(); ++k) {
        EXPECT_EQ(history[k]["mode"], "station");
        EXPECT_EQ(history[k]["tool"]["name"], "tarnflow");
        ASSERT_EQ(history[k]["entries"].size(), 1u);
        EXPECT_EQ(history[k]["entries"][0]["phone"], k + 1);
        EXPECT_EQ(history[k]["entries"][0]["outcome"], "completed");
        EXPECT_EQ(history[k]["exitStatus"], 0);
    }
    // The day's figures count them, by socket.
    window->TodayAction()->trigger();
    ASSERT_NE(window->Today(), nullptr);
    EXPECT_TRUE(window->Today()->isVisible());
    const HistorySummary& today = window->Today()->Summary();
    EXPECT_EQ(today.completed, 3);
    EXPECT_EQ(today.failed, 0);
    ASSERT_EQ(today.sockets.size(), 2u);
    for (const SocketFigures& socket : today.sockets) {
        EXPECT_EQ(socket.completed, socket.com == comA ? 2 : 1) << socket.com;
    }
}

TEST_F(Station, AFaultyPhoneFailsAloneWithItsVerdictOnItsLabel) {
    Prepare();
    phonesim::Phone& good = Plug(0);
    phonesim::Phone& bad = Plug(1, "nak-invalid:request:2");
    ASSERT_TRUE(RunUntil([&] { return window->Engine().connectedCount() == 2; }));
    PressStart();
    ASSERT_TRUE(Ended(2));
    const int g = EntryOf(good);
    const int f = EntryOf(bad);
    ASSERT_GE(g, 0);
    ASSERT_GE(f, 0);
    EXPECT_EQ(window->Engine().entries[g].outcome, EntryOutcome::Completed);
    ExpectImageIn(good);
    const std::string label = LabelText(f);
    EXPECT_NE(label.find("): Phone " + std::to_string(window->Engine().entries[f].phone) +
                         " failed (Invalid command!!)"),
              std::string::npos)
        << label;
    EXPECT_EQ(BarColor(f), QColor(128, 0, 0));
    EXPECT_NE(Title().find("Station: 1 completed, 1 failed, "), std::string::npos) << Title();
    // The failed phone called the technician, with one beep.
    EXPECT_EQ(dialogs.attentions, 1);
    EXPECT_EQ(dialogs.beeps, 1);
    // A phone failing ends nothing else: the station still runs.
    EXPECT_TRUE(window->Engine().StationMode());
    const auto history = History();
    ASSERT_EQ(history.size(), 2u);
    int failedLines = 0;
    for (const auto& line : history) {
        if (line["entries"][0]["outcome"] == "failed") {
            ++failedLines;
            EXPECT_EQ(line["entries"][0]["reason"], "Invalid command!!");
            EXPECT_EQ(line["exitStatus"], 1);
        }
    }
    EXPECT_EQ(failedLines, 1);
}

TEST_F(Station, AModelMismatchIsAnsweredAtStartForEveryPhone) {
    Prepare();
    Plug(0, "nak-model:request:1");
    ASSERT_TRUE(RunUntil([&] { return window->Engine().connectedCount() == 1; }));
    PressStart(false);
    ASSERT_TRUE(Ended(1));
    EXPECT_EQ(window->Engine().Counts().failed, 1);
    EXPECT_NE(LabelText(0).find(std::string("failed (") + kModelMismatchRefusedText + ")"),
              std::string::npos)
        << LabelText(0);
    // No question while the station ran: only the one at Start.
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// Stop Station starts no new phone and lets the running one finish; pressed again, it
// interrupts the phones still running.
TEST_F(Station, StopDrainsThenInterrupts) {
    Prepare();
    phonesim::Phone& slow = Plug(0, "slow-erase:300");
    ASSERT_TRUE(RunUntil([&] { return window->Engine().connectedCount() == 1; }));
    PressStart();
    ASSERT_EQ(window->Engine().Counts().Running(), 1);
    Click(IDC_DOWNLOAD);
    EXPECT_TRUE(window->Engine().StationStopping());
    EXPECT_NE(Title().find(", stopping"), std::string::npos) << Title();
    EXPECT_EQ(Button()->text(), "S&top Station");
    // A phone plugged in now is not started.
    Plug(1);
    ASSERT_TRUE(RunUntil([&] { return !window->Engine().StationMode(); }));
    EXPECT_EQ(window->Engine().Counts().started, 1);
    EXPECT_EQ(window->Engine().Counts().completed, 1);
    ExpectImageIn(slow);
    EXPECT_EQ(Button()->text(), "&Start Station");
    EXPECT_TRUE(window->StationAction()->isEnabled());
    EXPECT_EQ(History().size(), 1u);

    // The next station starts both phones present; a long erase keeps them running.
    phones.clear();
    ASSERT_TRUE(RunUntil([&] { return window->Engine().connectedCount() == 0; }));
    Plug(0, "slow-erase:20000");
    ASSERT_TRUE(RunUntil([&] { return window->Engine().connectedCount() == 1; }));
    PressStart();
    ASSERT_EQ(window->Engine().Counts().Running(), 1);
    Click(IDC_DOWNLOAD);
    Click(IDC_DOWNLOAD);
    EXPECT_FALSE(window->Engine().StationMode());
    EXPECT_EQ(window->Engine().Counts().interrupted, 1);
    EXPECT_NE(
        LabelText(0).find("Phone 1 interrupted (Interrupted: Stop Station was pressed again.)"),
        std::string::npos)
        << LabelText(0);
    const auto history = History();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1]["entries"][0]["outcome"], "interrupted");
}

// Closing the window asks first, as during a download; Yes interrupts the running phones.
TEST_F(Station, ClosingTheWindowInterruptsTheStationsPhonesAfterItsQuestion) {
    Prepare();
    Plug(0, "slow-erase:20000");
    ASSERT_TRUE(RunUntil([&] { return window->Engine().connectedCount() == 1; }));
    PressStart();
    dialogs.answers = {IDNO, IDYES};
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Engine().StationMode());
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Engine().StationMode());
    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["entries"][0]["outcome"], "interrupted");
    EXPECT_EQ(history[0]["entries"][0]["reason"],
              "Interrupted: the window was closed during the download.");
}

// With every entry serving a socket that holds a phone, a port in another socket waits, and the
// title says which.
TEST_F(Station, PortsBeyondTheTwentyEntriesAreNamedAsWaiting) {
    Prepare();
    PressStart();
    CDloadEngine& engine = window->Engine();
    // Ports with no device behind them: each phone fails at once and stays in its socket.
    for (int port = 100; port < 122; ++port) {
        engine.OnPortArrival("COM" + std::to_string(port));
    }
    EXPECT_EQ(engine.Counts().started, kEntryCount);
    EXPECT_EQ(engine.Counts().failed, kEntryCount);
    EXPECT_NE(Title().find("; waiting for a free entry: COM120, COM121"), std::string::npos)
        << Title();
    engine.OnPortRemoval("COM120");
    EXPECT_NE(Title().find("; waiting for a free entry: COM121"), std::string::npos) << Title();
    EXPECT_EQ(Title().find("COM120"), std::string::npos) << Title();
}

// A station runs for days: an entry's log keeps its latest lines and lets the oldest go.
TEST_F(Station, AStationsLogsKeepTheirLatestLines) {
    window->StationAction()->trigger();
    constexpr int kLimit = 20000;
    for (int k = 0; k < kLimit + 5; ++k) {
        window->AppendStatusItem(0, CTextQItem{TEXT_NOTICE, "line " + std::to_string(k)});
    }
    const QTextDocument& log = *window->Log(0)->document();
    EXPECT_EQ(log.blockCount(), kLimit);
    EXPECT_EQ(log.firstBlock().text(), "line 5");
    EXPECT_EQ(log.lastBlock().text(), "line " + QString::number(kLimit + 4));
    // Without station mode the logs keep everything, as they always did.
    window->StationAction()->trigger();
    EXPECT_EQ(log.maximumBlockCount(), 0);
}

}  // namespace
}  // namespace tarnflow
