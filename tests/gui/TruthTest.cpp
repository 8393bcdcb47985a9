// SPDX-License-Identifier: Apache-2.0
// What the window tells the operator about a download, checked against simulated phones: the
// verdict, the texts that explain it, the phone each entry shows, closing during a download,
// refused images and the way to a phone's log.
#include <QLabel>
#include <QTest>
#include <QTextEdit>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "WindowFixture.h"
#include "gui/TextProgressCtrl.h"
#include "phonesim/DeviceLink.h"

namespace tarnflow {
namespace {

constexpr const char* kDamaged = "This is a damaged file,replace this file with a good one";
constexpr const char* kClosedReason = "Interrupted: the window was closed during the download.";

// An image whose code starts behind a boot area, so that how far a phone got and how long the
// image is read differently: 0x10000 / 0x14000 until the last block.
std::vector<uint8_t> CodeImage(uint32_t seed) {
    return sample::PhoneCodeImage(0x14000, 0x10000, seed);
}

std::vector<uint8_t> CodeOf(const std::vector<uint8_t>& image) {
    return {image.begin() + 0x10000, image.end()};
}

std::string CompletedLabel(int entry, int port) {
    return "Entry " + std::to_string(entry + 1) + " (COM" + std::to_string(port) +
           "): 0x14000 / 0x14000 (Download Completed.)";
}

std::string GoneText(int port, const phonesim::Phone& phone) {
    return "COM" + std::to_string(port) + " (" + phone.SlavePath() +
           ") went away during the download: the phone was unplugged or its line closed.";
}

class Truth : public Window {
  protected:
    // Phones on device links 0, 1, ..., with one fault each ("" for none), in entries 1, 2, ...
    // by Port Search, and `image` chosen as Phone Code (NEW). The arrivals are taken before Port
    // Search, so that none comes in after it.
    void Prepare(const std::vector<uint8_t>& image, const std::vector<std::string>& faults) {
        for (size_t i = 0; i < faults.size(); ++i) {
            AddPhone(phonesim::DeviceLinkName(static_cast<unsigned>(i)), 0, faults[i]);
        }
        CDloadEngine& engine = window->Engine();
        ASSERT_TRUE(
            RunUntil([&] { return engine.connectedCount() == static_cast<int>(faults.size()); }));
        Click(IDC_PORT_SEARCH);
        for (size_t i = 0; i < faults.size(); ++i) {
            ports.push_back(engine.entries[i].comPort);
            ASSERT_NE(ports.back(), 0) << i;
        }
        dialogs.files = {File("phone.bin", image)};
        Click(IDC_CODE_NEW);
        ASSERT_TRUE(engine.selection.check[KIND_CODE_NEW]);
        ClearBoxes();
    }
    // Download as the operator presses it: enabled by the rules the update timer runs.
    void PressDownload() {
        window->UpdateDialogControls();
        ASSERT_TRUE(Enabled(IDC_DOWNLOAD));
        Click(IDC_DOWNLOAD);
    }
    void ClearBoxes() {
        dialogs.boxes.clear();
        dialogs.styles.clear();
    }
    bool Finished() {
        return RunUntil([&] { return !window->Engine().DownloadRunning(); });
    }
    std::string Text(int entry) { return window->Log(entry)->toPlainText().toStdString(); }
    std::string LabelText(int entry) { return window->Label(entry)->text().toStdString(); }
    std::vector<std::string> Labels() {
        std::vector<std::string> labels;
        for (int i = 0; i < kEntryCount; ++i) {
            labels.push_back(LabelText(i));
        }
        return labels;
    }

    std::vector<int> ports;  // of the prepared phones, in entry order
};

// The window as it stands when the first box shows.
struct Seen {
    std::vector<EntryOutcome> outcomes;
    std::vector<std::string> logs;
    std::vector<std::string> labels;
    size_t historyLines = 0;
};

struct VerdictCase {
    const char* name;
    std::vector<std::string> faults;   // one per phone, "" for none
    std::vector<std::string> reasons;  // the red text that ends each phone, "" when it completes
};

class TruthVerdict : public Truth, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(TruthVerdict, OneBoxAfterEveryPhoneHasEndedWithItsTextsAndTheHistoryLine) {
    const VerdictCase& c = GetParam();
    const auto image = CodeImage(4);
    ASSERT_NO_FATAL_FAILURE(Prepare(image, c.faults));
    CDloadEngine& engine = window->Engine();
    const int count = static_cast<int>(c.faults.size());
    std::optional<Seen> seen;
    dialogs.onBox = [&](const std::string&, MessageBoxStyle) {
        if (seen) {
            return;
        }
        seen.emplace();
        for (int i = 0; i < count; ++i) {
            seen->outcomes.push_back(engine.entries[i].outcome);
            seen->logs.push_back(Text(i));
        }
        seen->labels = Labels();
        seen->historyLines = History().size();
    };
    ASSERT_NO_FATAL_FAILURE(PressDownload());
    ASSERT_TRUE(Finished());

    int completed = 0;
    std::string failures;
    for (int i = 0; i < count; ++i) {
        if (c.reasons[i].empty()) {
            ++completed;
        } else {
            failures += "\nEntry " + std::to_string(i + 1) + " (COM" + std::to_string(ports[i]) +
                        "): " + c.reasons[i];
        }
    }
    const bool allCompleted = completed == count;
    const std::string verdict =
        allCompleted
            ? "Download Completed."
            : std::to_string(completed) + " of " + std::to_string(count) + " phones completed; " +
                  std::to_string(count - completed) + " failed.\n" + failures;
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{verdict});
    EXPECT_EQ(dialogs.styles, std::vector<MessageBoxStyle>{
                                  allCompleted ? MessageBoxStyle::Ok : MessageBoxStyle::Warning});

    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->historyLines, 1u);
    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    ASSERT_EQ(history[0]["entries"].size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto& line = history[0]["entries"][i];
        EXPECT_EQ(line["reason"], c.reasons[i]) << i;
        if (c.reasons[i].empty()) {
            // Completed only once its jump to the new code was acknowledged.
            EXPECT_EQ(seen->outcomes[i], EntryOutcome::Completed) << i;
            EXPECT_EQ(seen->labels[i], CompletedLabel(i, ports[i]));
            EXPECT_EQ(line["outcome"], "completed") << i;
            EXPECT_EQ(phones[i]->ReadFlash(0x10000, 0x4000), CodeOf(image)) << i;
        } else {
            EXPECT_EQ(seen->outcomes[i], EntryOutcome::Failed) << i;
            EXPECT_NE(seen->logs[i].find(c.reasons[i]), std::string::npos) << seen->logs[i];
            EXPECT_EQ(line["outcome"], "failed") << i;
        }
    }
    for (const std::string& label : seen->labels) {
        EXPECT_EQ(label.find("(COM0)"), std::string::npos) << label;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Truth, TruthVerdict,
    ::testing::Values(VerdictCase{"AllCompleted", {"", ""}, {"", ""}},
                      VerdictCase{"TwoOfThreeFailed",
                                  {"nak-invalid:request:0", "", "nak-failed:block:3"},
                                  {"Invalid command!!", "", "Flash error!!"}},
                      VerdictCase{"AllFailed",
                                  {"nak-invalid:request:0", "nak-invalid:request:0"},
                                  {"Invalid command!!", "Invalid command!!"}}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

TEST_F(Truth, APhonePulledOutIsNamedByItsPortInItsLogTheVerdictAndTheHistory) {
    // Entry 1's phone pulls itself out at block 5. Entry 2's phone stops answering at block 5
    // and its device link is then removed. Entry 3's phone completes.
    const auto image = CodeImage(5);
    ASSERT_NO_FATAL_FAILURE(Prepare(image, {"unplug-block:5", "silent-block:5", ""}));
    CDloadEngine& engine = window->Engine();
    std::optional<Seen> seen;
    dialogs.onBox = [&](const std::string&, MessageBoxStyle) {
        seen.emplace();
        for (int i = 0; i < 3; ++i) {
            seen->logs.push_back(Text(i));
        }
        seen->labels = Labels();
    };
    ASSERT_NO_FATAL_FAILURE(PressDownload());
    ASSERT_TRUE(RunUntil([&] { return engine.entries[1].blockIndex >= 5; }));
    std::filesystem::remove(folder + "/map/" + phonesim::DeviceLinkName(1));
    ASSERT_TRUE(Finished());

    const std::string gone[] = {GoneText(ports[0], *phones[0]), GoneText(ports[1], *phones[1])};
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"1 of 3 phones completed; 2 failed.\n"
                                                      "\nEntry 1 (COM" +
                                                      std::to_string(ports[0]) + "): " + gone[0] +
                                                      "\nEntry 2 (COM" + std::to_string(ports[1]) +
                                                      "): " + gone[1]});
    ASSERT_TRUE(seen);
    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    for (int i : {0, 1}) {
        EXPECT_NE(seen->logs[i].find(gone[i]), std::string::npos) << seen->logs[i];
        EXPECT_EQ(history[0]["entries"][i]["outcome"], "failed");
        EXPECT_EQ(history[0]["entries"][i]["reason"], gone[i]);
        EXPECT_NE(phones[i]->ReadFlash(0x10000, 0x4000), CodeOf(image)) << i;
    }
    EXPECT_EQ(history[0]["entries"][2]["outcome"], "completed");
    EXPECT_EQ(phones[2]->ReadFlash(0x10000, 0x4000), CodeOf(image));
    for (const std::string& label : seen->labels) {
        EXPECT_EQ(label.find("(COM0)"), std::string::npos) << label;
    }
}

TEST_F(Truth, TextsForEntriesNotDownloadingReachTheirLogsAllAtOnce) {
    // Entry 1 holds a phone whose line is not open; entry 6 holds none.
    AddPhone(phonesim::DeviceLinkName(0));
    CDloadEngine& engine = window->Engine();
    ASSERT_TRUE(RunUntil([&] { return engine.connectedCount() == 1; }));
    Click(IDC_PORT_SEARCH);
    for (int i : {0, 5}) {
        for (const char* text : {"first", "second", "third"}) {
            engine.QueueEntryText(i, TEXT_ERROR, text);
        }
    }
    ASSERT_TRUE(RunUntil([&] {
        return Text(0).find("first") != std::string::npos ||
               Text(5).find("first") != std::string::npos;
    }));
    for (int i : {0, 5}) {
        EXPECT_EQ(Text(i), "\nfirst\nsecond\nthird") << i;
    }
}

TEST_F(Truth, EachEntryShowsOnlyThePhoneItHolds) {
    const auto image = CodeImage(6);
    ASSERT_NO_FATAL_FAILURE(Prepare(image, {"", ""}));
    CDloadEngine& engine = window->Engine();
    const auto expectReset = [&](int i, const char* when) {
        EXPECT_EQ(window->Bar(i)->GetPos(), 0) << when << ", entry " << i + 1;
        EXPECT_EQ(window->Bar(i)->GetBarColor(), QColor(0, 0, 128)) << when << ", entry " << i + 1;
    };
    const auto expectNoCom0 = [&] {
        for (const std::string& label : Labels()) {
            EXPECT_EQ(label.find("(COM0)"), std::string::npos) << label;
        }
    };
    ASSERT_NO_FATAL_FAILURE(PressDownload());
    ASSERT_TRUE(Finished());
    for (int i : {0, 1}) {
        EXPECT_EQ(LabelText(i), CompletedLabel(i, ports[i]));
        EXPECT_EQ(window->Bar(i)->GetPos(), 100);
    }

    // A second download starts with nothing of the first one's end on show.
    ASSERT_NO_FATAL_FAILURE(PressDownload());
    ASSERT_TRUE(engine.DownloadRunning());
    for (int i = 0; i < kEntryCount; ++i) {
        EXPECT_FALSE(window->Label(i)->text().endsWith("(Download Completed.)")) << LabelText(i);
        expectReset(i, "second download");
    }
    ASSERT_TRUE(Finished());
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>(2, "Download Completed."));

    // The first phone's device link goes: its entry is empty and shows nothing of it.
    std::filesystem::remove(folder + "/map/" + phonesim::DeviceLinkName(0));
    ASSERT_TRUE(RunUntil([&] { return engine.entries[0].comPort == 0; }));
    EXPECT_EQ(LabelText(0), "Entry 1");
    expectReset(0, "link gone");
    expectNoCom0();

    // Port Search moves the second phone into entry 1 and leaves entry 2 empty.
    Click(IDC_PORT_SEARCH);
    ASSERT_EQ(engine.entries[0].comPort, ports[1]);
    ASSERT_EQ(engine.entries[1].comPort, 0);
    EXPECT_EQ(LabelText(0), "Entry 1 (COM" + std::to_string(ports[1]) + ")");
    EXPECT_EQ(LabelText(1), "Entry 2");
    expectReset(0, "port search");
    expectReset(1, "port search");
    expectNoCom0();

    // The second phone's texts in entry 1's log come under a line that names it, once.
    const std::string before = Text(0);
    EXPECT_EQ(before.find("====="), std::string::npos) << before;
    const std::string entry2Log = Text(1);
    ASSERT_NO_FATAL_FAILURE(PressDownload());
    ASSERT_TRUE(Finished());
    const std::string after = Text(0);
    ASSERT_EQ(after.compare(0, before.size(), before), 0) << after;
    const std::string added = after.substr(before.size());
    const std::string separator =
        "\n===== COM" + std::to_string(ports[1]) + " (" + phones[1]->SlavePath() + ") =====\n";
    EXPECT_EQ(added.compare(0, separator.size(), separator), 0) << added;
    EXPECT_EQ(added.find("=====", separator.size()), std::string::npos) << added;
    EXPECT_EQ(Text(1), entry2Log);
    EXPECT_EQ(LabelText(0), CompletedLabel(0, ports[1]));
    EXPECT_EQ(phones[1]->ReadFlash(0x10000, 0x4000), CodeOf(image));
}

TEST_F(Truth, ClosingWhilePhonesAreWrittenAsksNoKeepsTheDownloadYesInterruptsIt) {
    const auto first = CodeImage(7);
    ASSERT_NO_FATAL_FAILURE(Prepare(first, {"", ""}));
    CDloadEngine& engine = window->Engine();
    const auto expectQuestion = [&] {
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].rfind("2 phone(s) are still being written.", 0), 0u)
            << dialogs.boxes[0];
        EXPECT_EQ(dialogs.styles[0], MessageBoxStyle::YesNoExclamationModal);
    };

    // No: the window stays and the download goes on to its end.
    ASSERT_NO_FATAL_FAILURE(PressDownload());
    ASSERT_TRUE(engine.DownloadRunning());
    window->close();
    expectQuestion();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(engine.DownloadRunning());
    ASSERT_TRUE(Finished());
    EXPECT_EQ(dialogs.boxes.back(), "Download Completed.");
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    for (int i : {0, 1}) {
        EXPECT_EQ(phones[i]->ReadFlash(0x10000, 0x4000), CodeOf(first)) << i;
    }

    // Yes: the download stops where it is, the window closes, and no verdict is shown.
    const auto second = CodeImage(8);
    Click(IDC_CODE_NEW);
    dialogs.files = {File("second.bin", second)};
    Click(IDC_CODE_NEW);
    ClearBoxes();
    dialogs.answers = {IDYES};
    ASSERT_NO_FATAL_FAILURE(PressDownload());
    ASSERT_TRUE(engine.DownloadRunning());
    window->close();
    expectQuestion();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(engine.DownloadRunning());
    const auto history = History();
    ASSERT_EQ(history.size(), 2u);
    for (int i : {0, 1}) {
        EXPECT_EQ(history[0]["entries"][i]["outcome"], "completed") << i;
        EXPECT_EQ(history[1]["entries"][i]["outcome"], "interrupted") << i;
        EXPECT_EQ(history[1]["entries"][i]["reason"], kClosedReason) << i;
        // Asked while the second download had only just started: none of it was written.
        EXPECT_EQ(phones[i]->ReadFlash(0x10000, 0x4000), CodeOf(first)) << i;
    }
}

TEST_F(Truth, ARefusedImageShowsTheLoadersMessageAndOnlyTheOperatorsNoIsACancel) {
    AddPhone(phonesim::DeviceLinkName(0));
    CDloadEngine& engine = window->Engine();
    ASSERT_TRUE(RunUntil([&] { return engine.connectedCount() == 1; }));
    Click(IDC_PORT_SEARCH);
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string firstBox;  // without the file's path, which follows on a line of its own
        std::vector<std::string> after;
    };
    const Row rows[] = {
        {"empty.bin", {}, kDamaged, {}},
        {"no-trailer.bin", sample::ImageBytes(0x2000, 9), kDamaged, {}},
        {"start-declined.bin",
         sample::PhoneCodeImage(0x14000, 0x1234, 9),
         "Application 다운로딩 시작 주소가 0x1234 입니다.\n다운로딩이 실패할 수 있습니다."
         "\n계속 다운로딩 하시겠습니가?",
         {"User Cancel"}},
    };
    for (const Row& row : rows) {
        if (engine.selection.check[KIND_CODE_NEW]) {
            Click(IDC_CODE_NEW);
        }
        const std::string path = File(row.name, row.bytes);
        dialogs.files = {path};
        Click(IDC_CODE_NEW);
        ASSERT_TRUE(engine.selection.check[KIND_CODE_NEW]) << row.name;
        ClearBoxes();
        ASSERT_NO_FATAL_FAILURE(PressDownload());  // the question, if any, is answered No
        EXPECT_FALSE(engine.DownloadRunning()) << row.name;
        std::vector<std::string> expected{row.firstBox + "\n" + path};
        expected.insert(expected.end(), row.after.begin(), row.after.end());
        EXPECT_EQ(dialogs.boxes, expected) << row.name;
    }
    EXPECT_TRUE(phones[0]->Requests().empty());
}

TEST_F(Truth, AClickOnAnEntrysLabelOrBarShowsItsLog) {
    // Entry 1's label is enabled by its phone; the others are disabled.
    AddPhone(phonesim::DeviceLinkName(0));
    ASSERT_TRUE(RunUntil([&] { return window->Engine().connectedCount() == 1; }));
    Click(IDC_PORT_SEARCH);
    ASSERT_TRUE(window->Label(0)->isEnabled());
    ASSERT_FALSE(window->Label(7)->isEnabled());
    const struct {
        int entry;
        bool bar;
    } clicks[] = {{7, false}, {0, true}, {12, true}, {0, false}, {19, false}, {3, true}};
    int shown = window->ShownLog();
    for (const auto& click : clicks) {
        QWidget* target = click.bar ? static_cast<QWidget*>(window->Bar(click.entry))
                                    : static_cast<QWidget*>(window->Label(click.entry));
        QTest::mouseClick(target, Qt::LeftButton);
        EXPECT_EQ(window->ShownLog(), click.entry)
            << click.entry << (click.bar ? " bar" : " label");
        EXPECT_TRUE(window->Log(click.entry)->isVisible()) << click.entry;
        EXPECT_FALSE(window->Log(shown)->isVisible()) << shown;
        shown = click.entry;
    }
}

}  // namespace
}  // namespace tarnflow
