// SPDX-License-Identifier: Apache-2.0
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextEdit>
#include <fstream>

#include "WindowFixture.h"
#include "gui/AboutDlg.h"
#include "gui/MySliderCtrl.h"
#include "gui/PushLikeStyle.h"
#include "gui/TextProgressCtrl.h"

namespace tarnflow {
namespace {

// Each row gives a control's id, its caption and its rectangle in dialog units; Units() turns
// those units into pixels at the window's font.
TEST_F(Window, ControlsStandWhereTheTableSaysInDialogUnits) {
    // Controls whose texts may need more room than the table gives keep their place and grow
    // to the right; the others keep their size too.
    const struct {
        int id;
        const char* caption;
        int x, y, w, h;
        // When set, only the top-left corner must match exactly and the size may exceed the
        // table's.
        bool mayGrow;
    } rows[] = {
        {IDC_CODE_NEW, "&Code...(NEW)", 13, 19, 58, 14, false},
        {IDC_CODE_OLD_PATH, "", 74, 53, 169, 14, false},
        {IDC_BOOT_AREA, "Change Phone Boot Area", 13, 35, 95, 10, true},
        {IDC_FONT_ADDRESS, "", 86, 103, 57, 12, false},
        {IDC_VPX_CONTENTS, "Con&tents...", 13, 217, 58, 14, false},
        {IDC_VPX_FACTORYFS, "F&actoryFS...", 13, 255, 58, 14, false},
        {IDC_VPX_FACTORYFS_PATH, "", 74, 255, 169, 14, false},
        {IDC_DOWNLOAD, "&Download", 452, 11, 80, 52, true},
        {IDC_PORT_SEARCH, "&Port Search", 452, 76, 80, 16, true},
        {IDC_CLEAR_STATUS, "Clear Stat&us", 452, 97, 80, 16, true},
        {IDC_ELAPSED, "", 452, 196, 80, 14, true},
        {IDC_LOG_SEL_TEXT, "", 261, 23, 28, 12, true},
        {IDC_LOG_FIRST, "", 261, 46, 177, 261, false},
        {IDC_LOG_FIRST + 19, "", 261, 43, 177, 162, false},
        {IDC_LABEL_FIRST, "Entry 1", 13, 330, 214, 10, false},
        {IDC_LABEL_FIRST + 9, "Entry 10", 13, 512, 214, 10, false},
        {IDC_LABEL_FIRST + 12, "Entry 13", 227, 372, 214, 10, false},
        {IDC_PROGRESS_FIRST, "", 13, 340, 204, 6, false},
        {IDC_PROGRESS_FIRST + 19, "", 227, 522, 204, 6, false},
    };
    for (const auto& row : rows) {
        QWidget* control = window->Control(row.id);
        ASSERT_NE(control, nullptr) << row.id;
        // Each control carries its own id as the "controlId" property, which must equal the id it
        // was looked up by.
        EXPECT_EQ(control->property("controlId").toInt(), row.id);
        const QRect table = window->Units().Rect(row.x, row.y, row.w, row.h);
        // Growing controls keep their place and grow right or down: position is exact, width and
        // height are lower bounds.
        if (row.mayGrow) {
            EXPECT_EQ(control->pos(), table.topLeft()) << row.id;
            EXPECT_GE(control->width(), table.width()) << row.id;
            EXPECT_GE(control->height(), table.height()) << row.id;
        } else {
            // Fixed controls must match the table's pixel rectangle exactly, size included.
            EXPECT_EQ(control->geometry(), table) << row.id;
        }
        // Captions are compared only for buttons and labels; the empty captions of edits, logs and
        // bars are never compared.
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            EXPECT_EQ(button->text(), row.caption) << row.id;
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            EXPECT_EQ(label->text(), row.caption) << row.id;
        }
    }
    // The slider gives up to the log selector what that grew, and keeps its right edge.
    const QRect slider = window->Slider()->geometry();
    // QRect::right() is inclusive, so the slider starts at the pixel just after the selector's
    // last column.
    EXPECT_EQ(slider.left(), window->Control(IDC_LOG_SEL_TEXT)->geometry().right() + 1);
    // The slider's right edge stays where the table's slider rectangle (289, 21, 154, 13) ends,
    // whatever the selector took.
    EXPECT_EQ(slider.right(), window->Units().Rect(289, 21, 154, 13).right());
    EXPECT_EQ(window->windowTitle(), "Compare_Tarnflow QV12 Ver01");
    // The height is exactly the table's 545 units; the width may be larger because controls grow
    // to the right.
    const QSize table = window->Units().Rect(0, 0, 539, 545).size();
    EXPECT_EQ(window->height(), table.height());
    EXPECT_GE(window->width(), table.width());
    // The item text is compared verbatim, spelling included.
    EXPECT_EQ(Get<QComboBox>(IDC_DLOAD_TYPE)->itemText(2), "COMPARE(EMERGENY)");
    EXPECT_EQ(Get<QComboBox>(IDC_DLOAD_TYPE)->currentIndex(), 0);
    EXPECT_TRUE(Get<QPushButton>(IDC_CODE_NEW)->isCheckable());
    for (int id : {IDC_CODE_NEW, IDC_FONT, IDC_VPX_BOOT, IDC_VPX_FACTORYFS}) {
        // A non-null qobject_cast shows each of these four buttons paints through PushLikeStyle.
        EXPECT_NE(qobject_cast<PushLikeStyle*>(Get<QPushButton>(id)->style()), nullptr) << id;
    }
    EXPECT_FALSE(Enabled(IDC_ELAPSED));
    EXPECT_FALSE(window->Label(0)->isEnabled());
    for (int id : {IDC_FILE_NAME, IDC_IMAGE_SIZE, IDC_BUILD_TIME, IDC_BUILD_TIME_LABEL}) {
        EXPECT_TRUE(window->Control(id)->isHidden()) << id;
    }
    // At start only the first entry's log is visible.
    for (int i = 0; i < kEntryCount; ++i) {
        EXPECT_EQ(window->Log(i)->isVisible(), i == 0) << i;
    }
    // The FactoryFS row stays inside the VPX frame and covers no entry row.
    const QRect factory = window->Control(IDC_VPX_FACTORYFS)->geometry();
    // The rectangle (7, 145, 241, 130) is the VPX frame; the FactoryFS button must end inside it.
    EXPECT_LE(factory.bottom(), window->Units().Rect(7, 145, 241, 130).bottom());
    for (int i = 0; i < kEntryCount; ++i) {
        EXPECT_FALSE(factory.intersects(window->Label(i)->geometry())) << i;
        EXPECT_FALSE(factory.intersects(window->Bar(i)->geometry())) << i;
    }
    // The font family is checked only when NanumGothic is installed and the other listed family is
    // not.
    if (QFontDatabase::families().contains("NanumGothic") &&
        !QFontDatabase::families().contains(QString::fromUtf8("굴림"))) {
        EXPECT_EQ(window->font().family(), "NanumGothic");
    }
    // Escape leaves the window open.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // Escape must not close or hide the window.
    EXPECT_TRUE(window->isVisible());
}

TEST_F(Window, AboutBox) {
    // The action's menu role is AboutRole, which Qt uses to place it in the platform's application
    // menu.
    EXPECT_EQ(window->AboutAction()->text(), QString::fromUtf8("Tarnflow 정보(&A)..."));
    EXPECT_EQ(window->AboutAction()->menuRole(), QAction::AboutRole);
    // Triggering goes to the scripted dialogs, which only count the call instead of showing a box.
    window->AboutAction()->trigger();
    EXPECT_EQ(dialogs.abouts, 1);

    // The real About box is built separately to check its own title, button and version text.
    CAboutDlg about(window.get());
    EXPECT_EQ(about.windowTitle(), QString::fromUtf8("Tarnflow 정보"));
    QPushButton* ok = nullptr;
    for (auto* button : about.findChildren<QPushButton*>()) {
        // The loop keeps the last button whose caption matches; the test needs exactly one such
        // button to exist.
        ok = button->text() == QString::fromUtf8("확인") ? button : ok;
    }
    ASSERT_NE(ok, nullptr);
    bool named = false;
    for (auto* label : about.findChildren<QLabel*>()) {
        named = named || label->text().contains("beta 1.9.6");
    }
    EXPECT_TRUE(named);
    about.show();
    ok->click();
    // Clicking the OK button must accept the box.
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST_F(Window, EnableRulesOfAnIdleWindow) {
    CDloadEngine& engine = window->Engine();
    struct Row {
        const char* name;
        // The kinds ticked for a row, followed by the expected enabled state of the three controls
        // that depend on them.
        bool codeNew, font, vpxBoot, codeOld;
        // How many entries get a COM number: entry i gets COM i+1 while i < ports, and every other
        // entry gets 0.
        int ports;
        bool download, bootArea, fontAddress;
    };
    const Row rows[] = {
        {"code", true, false, false, false, 1, true, true, false},
        {"two groups", true, false, true, false, 1, false, true, false},
        {"OLD alone", false, false, false, true, 1, false, false, false},
        {"no port", true, false, false, false, 0, false, true, false},
        {"font", false, true, false, false, 2, true, false, true},
        {"vpx", false, false, true, false, 1, true, false, false},
        {"nothing", false, false, false, false, 3, false, false, false},
    };
    for (const Row& row : rows) {
        // Every check is reset first, so a row's kinds never leak into the next row.
        engine.selection.check = {};
        engine.selection.check[KIND_CODE_NEW] = row.codeNew;
        engine.selection.check[KIND_FONT] = row.font;
        engine.selection.check[KIND_VPX_BOOT] = row.vpxBoot;
        engine.selection.check[KIND_CODE_OLD] = row.codeOld;
        for (int i = 0; i < kEntryCount; ++i) {
            engine.entries[i].comPort = i < row.ports ? i + 1 : 0;
        }
        // UpdateDialogControls recomputes every enabled state from the engine's selection and
        // ports; e.g. "two groups" (code plus VPX boot) disables Download, "no port" disables it
        // too, and Boot Area follows Code NEW alone.
        window->UpdateDialogControls();
        EXPECT_EQ(Enabled(IDC_DOWNLOAD), row.download) << row.name;
        EXPECT_EQ(Enabled(IDC_BOOT_AREA), row.bootArea) << row.name;
        EXPECT_EQ(Enabled(IDC_FONT_ADDRESS), row.fontAddress) << row.name;
        // These controls stay enabled in every row, whatever is selected.
        for (int id : {IDC_CODE_NEW, IDC_VPX_FACTORYFS, IDC_PORT_SEARCH, IDC_CODE_OLD, IDC_COMPARE,
                       IDC_CLEAR_STATUS, IDC_DLOAD_TYPE, IDC_SLIDER_LOG}) {
            EXPECT_TRUE(Enabled(id)) << row.name << " " << id;
        }
    }
}

// The controls are rewritten from the members: a type chosen but not yet read back goes back
// to the stored one; once read back it stays.
TEST_F(Window, DataExchangeOfTheDownloadType) {
    auto* type = Get<QComboBox>(IDC_DLOAD_TYPE);
    CDloadEngine& engine = window->Engine();
    // Changing the index alone does not store it in the selection.
    type->setCurrentIndex(2);
    // A port arrival rewrites the controls from the members, so the unstored choice falls back to
    // the stored type 0, and the entry label gains its port.
    engine.OnPortArrival("COM40");
    EXPECT_EQ(type->currentIndex(), 0);
    EXPECT_EQ(window->Label(0)->text(), "Entry 1 (COM40)");
    type->setCurrentIndex(2);
    // An edit to any field reads every control back, so type 2 chosen earlier is stored along with
    // the address.
    Get<QLineEdit>(IDC_FONT_ADDRESS)->setText("1F");  // every change reads the controls back
    EXPECT_EQ(engine.selection.m_nDloadType, 2);
    EXPECT_EQ(engine.selection.m_strFontAddress, "1F");
    // The next rewrite now keeps 2, because the member holds it.
    engine.OnPortArrival("COM41");
    EXPECT_EQ(type->currentIndex(), 2);
}

TEST_F(Window, StagesLabelsAndBars) {
    CDloadEngine& engine = window->Engine();
    // Entry 3 on COM7 at block 1 of 4 for a 0x1000-byte image: the rows expect "0x400 / 0x1000"
    // and 25%.
    engine.entries[2].comPort = 7;
    engine.entries[2].blockIndex = 1;
    engine.blockCount = 4;
    engine.m_dwImageSize = 0x1000;
    const QColor navy(0, 0, 128), yellow(255, 255, 0);
    const struct {
        int stage;
        const char* label;
        QColor colour;
        int position;
    } rows[] = {
        {PROG_PERCENT, "Entry 3 (COM7): 0x400 / 0x1000 (25%)", navy, 25},
        {PROG_ERROR, "Entry 3 (COM7):  (Error!)", QColor(128, 0, 0), 100},
        {PROG_ERASING, "Entry 3 (COM7): 0x400 / 0x1000 (Erasing Flash...)", QColor(0, 128, 0), 100},
        {PROG_PREPARING, "Entry 3 (COM7): 0x400 / 0x1000 (Preparing...)", yellow, 100},
        {PROG_NEXT_STEP, "Entry 3 (COM7): 0x400 / 0x1000 (Preparing Next Step...)", yellow, 100},
        {PROG_COMPLETED, "Entry 3 (COM7): 0x400 / 0x1000 (Download Completed.)", navy, 100},
    };
    // Every stage except PROG_PERCENT fills the bar to 100, and each stage has its own colour; the
    // error label has an empty count part.
    for (const auto& row : rows) {
        window->ShowEntryProgress(2, row.stage, true);
        EXPECT_EQ(window->Label(2)->text(), row.label);
        EXPECT_EQ(window->Bar(2)->GetBarColor(), row.colour) << row.label;
        EXPECT_EQ(window->Bar(2)->GetPos(), row.position) << row.label;
    }
    // The picture follows: a full navy bar inside its frame.
    const QImage image = window->Bar(2)->grab().toImage();
    // The column at width-2 is sampled because the outermost column is the bar's frame, not its
    // fill.
    EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() / 2), navy);

    // UpdateEntryLabels drops the progress text: an entry with a port shows its name and port and
    // is enabled, and one without shows only its name and is disabled.
    window->UpdateEntryLabels();
    EXPECT_EQ(window->Label(2)->text(), "Entry 3 (COM7)");
    EXPECT_TRUE(window->Label(2)->isEnabled());
    EXPECT_EQ(window->Label(3)->text(), "Entry 4");
    EXPECT_FALSE(window->Label(3)->isEnabled());

    // The reset empties the bar and restores the navy bar with white text over it.
    window->ResetProgressBars();
    EXPECT_EQ(window->Bar(2)->GetPos(), 0);
    EXPECT_EQ(window->Bar(2)->GetBarColor(), navy);
    EXPECT_EQ(window->Bar(2)->GetTextOnBarColor(), QColor(255, 255, 255));
}

TEST_F(Window, StatusTextsInBoldColoursBelowAnEmptyFirstLine) {
    CDloadEngine& engine = window->Engine();
    EntryRecord& entry = engine.entries[2];
    // The queue is drained with linkOpen set to 1, then linkOpen goes back to 0 so the entry is
    // idle again.
    entry.linkOpen = 1;
    entry.textQueue.Add(TEXT_ERROR, "red");
    entry.textQueue.Add(TEXT_PROGRESS, "black");
    entry.textQueue.Add(TEXT_NOTICE, "blue");
    // Kind 1 is expected in the same blue as TEXT_NOTICE.
    entry.textQueue.Add(1, "also blue");
    // Each OnTextQueued call handles queued text and returns true while it did so; the empty loop
    // drains the queue.
    while (engine.OnTextQueued(2)) {
    }
    entry.linkOpen = 0;
    QTextEdit* log = window->Log(2);
    // The log starts with one empty line, then one line per text.
    EXPECT_EQ(log->toPlainText(), "\nred\nblack\nblue\nalso blue");
    // QTextCursor::charFormat gives the format of the character before the position. In
    // "\nred\nblack\nblue\nalso blue", position 2 reads 'r', 6 reads 'b' of black, 12 reads 'b' of
    // blue, and 18 reads 'l' of also.
    const struct {
        int position;
        QColor colour;
    } expected[] = {{2, QColor(255, 0, 0)},
                    {6, QColor(0, 0, 0)},
                    {12, QColor(0, 0, 255)},
                    {18, QColor(0, 0, 255)}};
    for (const auto& e : expected) {
        QTextCursor cursor(log->document());
        cursor.setPosition(e.position);
        EXPECT_EQ(cursor.charFormat().foreground().color(), e.colour) << e.position;
        EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold) << e.position;
    }
    // Clear Status empties every log; the next text again starts below an empty line.
    Click(IDC_CLEAR_STATUS);
    EXPECT_TRUE(log->toPlainText().isEmpty());
    entry.linkOpen = 1;
    entry.textQueue.Add(TEXT_NOTICE, "again");
    // One call is enough for a single queued text.
    engine.OnTextQueued(2);
    entry.linkOpen = 0;
    EXPECT_EQ(log->toPlainText(), "\nagain");
}

TEST_F(Window, DraggingTheSliderChoosesTheVisibleLog) {
    CMySliderCtrl* slider = window->Slider();
    // The option mirrors the slider so the style reports where the handle's centre lies at value 0
    // and at value 4.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.tickPosition = slider->tickPosition();
    option.sliderPosition = option.sliderValue = 0;
    const QPoint from =
        slider->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
            .center();
    option.sliderPosition = option.sliderValue = 4;
    const QPoint to =
        slider->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
            .center();
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    // The move is sent by hand with the left button held in its button state, so the slider takes
    // it as a drag of the handle.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), slider->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, to);
    EXPECT_EQ(slider->value(), 4);
    // The shown log follows the slider, and the selector names the entry one-based: value 4 is
    // "Entry 5".
    EXPECT_EQ(window->ShownLog(), 4);
    EXPECT_EQ(Get<QLineEdit>(IDC_LOG_SEL_TEXT)->text(), "Entry 5");
    for (int i = 0; i < kEntryCount; ++i) {
        EXPECT_EQ(window->Log(i)->isVisible(), i == 4) << i;
    }
    // One key step moves the selection on to the next entry and shows that entry's log.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(Get<QLineEdit>(IDC_LOG_SEL_TEXT)->text(), "Entry 6");
    EXPECT_TRUE(window->Log(5)->isVisible());
}

TEST_F(Window, SelectionExtensionsAndTheSharedFolder) {
    const DownloadSelection& s = window->Engine().selection;
    // The script, in order: CODE.BIN for Code NEW, contents.rbin offered to VPX Code and refused,
    // "" cancelling Font, and fs.ffs for FactoryFS.
    dialogs.files = {File("CODE.BIN"), File("contents.rbin"), "", File("fs.ffs")};
    Click(IDC_CODE_NEW);  // capitals accepted; the first dialog starts at "/"
    EXPECT_EQ(s.imagePath[KIND_CODE_NEW], folder + "/CODE.BIN");
    EXPECT_EQ(Get<QLineEdit>(IDC_CODE_NEW_PATH)->text().toStdString(), folder + "/CODE.BIN");
    EXPECT_TRUE(Get<QPushButton>(IDC_CODE_NEW)->isChecked());
    // No file has been accepted yet, so the first dialog starts at "/" with the kind's pattern.
    EXPECT_EQ(dialogs.initialFiles[0], "/*.bin");
    EXPECT_EQ(dialogs.filters[0], "Phone Code File (*.bin)|*.bin|All Files (*.*)|*.*||");
    // The stored filter pairs names and patterns with '|' and ends in "||"; QtFilterText turns it
    // into Qt's ";;"-separated form.
    EXPECT_EQ(QtFilterText(dialogs.filters[0]), "Phone Code File (*.bin);;All Files (*.*)");
    Click(IDC_VPX_CODE);  // .rbin is not a VPX Code file
    // A refused file shows one box and leaves the kind unticked, its button unchecked and its path
    // empty.
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"다운로드용 파일이 아닙니다."});
    EXPECT_EQ(s.check[KIND_VPX_CODE], 0);
    EXPECT_FALSE(Get<QPushButton>(IDC_VPX_CODE)->isChecked());
    EXPECT_TRUE(Get<QLineEdit>(IDC_VPX_CODE_PATH)->text().isEmpty());
    // Every kind's dialog starts in the folder of the last file accepted by any of them.
    EXPECT_EQ(dialogs.initialFiles[1], folder + "/*.bin");
    EXPECT_EQ(dialogs.filters[1], "VPX Code File (*.bin)|*.bin|All Files (*.*)|*.*||");
    Get<QLineEdit>(IDC_FONT_ADDRESS)->setText("1F0");
    // Cancelling Font also empties the address box filled just before.
    Click(IDC_FONT);  // cancelled: unselected, and the address box emptied
    EXPECT_EQ(s.check[KIND_FONT], 0);
    EXPECT_TRUE(Get<QLineEdit>(IDC_FONT_ADDRESS)->text().isEmpty());
    Click(IDC_VPX_FACTORYFS);
    // Index 3, because the cancelled Font dialog was the third call.
    EXPECT_EQ(dialogs.initialFiles[3], folder + "/*.ffs");
    EXPECT_EQ(dialogs.filters[3], "VPX Factory FS File (*.ffs)|*.ffs|All Files (*.*)|*.*||");
    EXPECT_EQ(s.imagePath[KIND_VPX_FACTORYFS], folder + "/fs.ffs");
    // A second press clears the kind without a dialog.
    Click(IDC_VPX_FACTORYFS);
    // No fourth dialog call is recorded: the count stays at 4.
    EXPECT_EQ(dialogs.initialFiles.size(), 4u);
    EXPECT_TRUE(s.imagePath[KIND_VPX_FACTORYFS].empty());
    // The folder survives the window.
    window->close();
    window.reset();
    ScriptedDialogs other;
    // The new window reads the same settings file, so its first dialog starts in the remembered
    // folder.
    auto second = NewWindow(other);
    std::string chosen;
    // The new script has no files, so the prompt counts as cancelled, but its initial file is
    // still recorded.
    EXPECT_FALSE(second->PromptImageFile(KIND_VPX_LFS, chosen));
    EXPECT_EQ(other.initialFiles.at(0), folder + "/*.lfs");
}

TEST_F(Window, ClearingCodeOldClearsTheBootAreaOption) {
    const DownloadSelection& s = window->Engine().selection;
    dialogs.files = {File("new.bin"), File("old.bin")};
    Click(IDC_CODE_NEW);
    // The enabled states are recomputed so that Boot Area becomes clickable after Code NEW is
    // chosen.
    window->UpdateDialogControls();
    ASSERT_TRUE(Enabled(IDC_BOOT_AREA));
    Click(IDC_BOOT_AREA);
    EXPECT_EQ(s.m_bChangeBootArea, 1);
    // The first click picks old.bin and the second clears Code OLD, and the Boot Area option goes
    // with it.
    Click(IDC_CODE_OLD);
    Click(IDC_CODE_OLD);  // cleared
    EXPECT_EQ(s.m_bChangeBootArea, 0);
    EXPECT_FALSE(Get<QCheckBox>(IDC_BOOT_AREA)->isChecked());
    // Code NEW itself stays ticked.
    EXPECT_EQ(s.check[KIND_CODE_NEW], 1);
}

TEST_F(Window, ASettingsFileThatCannotBeUsedForgetsTheFolderOnly) {
    const struct {
        const char* name;
        bool isFolder;
    } rows[] = {{"a folder in its place", true}, {"damaged", false}};
    for (const auto& row : rows) {
        const std::string path = folder + "/" + row.name + ".ini";
        if (row.isFolder) {
            std::filesystem::create_directory(path);
        } else {
            // The file holds a control character and an unclosed section header.
            std::ofstream(path) << "\x01 not a settings line\n[broken\n";
        }
        // Only windows created after this point read the setting.
        setenv("TARNFLOW_CONFIG", path.c_str(), 1);
        ScriptedDialogs answers;
        auto other = NewWindow(answers);
        std::string chosen;
        answers.files = {File("a.bin")};
        // Choosing a file still works with a settings file that cannot be used.
        EXPECT_TRUE(other->PromptImageFile(KIND_CODE_NEW, chosen)) << row.name;
        // No folder could be read, so the dialog starts at "/".
        EXPECT_EQ(answers.initialFiles.at(0), "/*.bin") << row.name;
        if (row.isFolder) {
            // When the settings path is a folder, the accepted file's folder is not kept; this
            // second prompt has no scripted file and is cancelled.
            other->PromptImageFile(KIND_CODE_NEW, chosen);
            EXPECT_EQ(answers.initialFiles.at(1), "/*.bin") << row.name;
        }
    }
}

// The box after "Font Start Address: 0x" takes an optional 0x and one to eight hex digits;
// anything else is refused before any phone is touched, never read as some other address.
TEST_F(Window, FontAddressThroughTheWindow) {
    window->Engine().selection.check[KIND_FONT] = 1;
    // UpdateData(false) writes the members into the controls, so the address box belongs to a
    // ticked Font kind.
    window->UpdateData(false);
    const std::string malformed = "Font Address를 정확하게 써주세요!";
    const struct {
        const char* text;
        uint32_t address;     // when taken
        // A null refusal means the text is taken; otherwise it is the only box expected.
        const char* refusal;  // null: taken
    } rows[] = {{"1F0", 0x1F0, nullptr},
                {"0x100000", 0x100000, nullptr},
                {"0X1f0", 0x1F0, nullptr},
                {"FFFFFFFF", 0xFFFFFFFF, nullptr},
                {"12G4", 0, malformed.c_str()},
                {"G12", 0, malformed.c_str()},
                {"XYZ!g12", 0, malformed.c_str()},
                {"123456789", 0, malformed.c_str()},
                {"FFFFFFFFFF", 0, malformed.c_str()},
                {"0x", 0, malformed.c_str()},
                {"1 0", 0, malformed.c_str()},
                {"", 0, "Font Address를 입력하세요!"}};
    for (const auto& row : rows) {
        dialogs.boxes.clear();
        // The 0x5A5A marker shows that a refused text leaves the stored address as it was.
        window->Engine().selection.fontStartAddress = 0x5A5A;
        Get<QLineEdit>(IDC_FONT_ADDRESS)->setText(row.text);
        // The result is true only for taken text: "FFFFFFFF" (eight digits) is taken, while
        // "123456789" (nine) and "0x" with no digits are refused.
        EXPECT_EQ(window->Engine().ValidateFontAddress(), row.refusal == nullptr) << row.text;
        if (row.refusal == nullptr) {
            EXPECT_EQ(window->Engine().selection.fontStartAddress, row.address) << row.text;
            EXPECT_TRUE(dialogs.boxes.empty()) << row.text;
        } else {
            EXPECT_EQ(window->Engine().selection.fontStartAddress, 0x5A5Au) << row.text;
            EXPECT_EQ(dialogs.boxes, std::vector<std::string>{row.refusal}) << row.text;
        }
    }
    // Through Download: the system's two boxes, and no port opened.
    window->Engine().entries[0].comPort = 250;
    Get<QLineEdit>(IDC_FONT_ADDRESS)->setText("XYZ!g12");
    dialogs.boxes.clear();
    window->OnDownload();
    // Download shows the malformed-address box followed by its own check-error box.
    EXPECT_EQ(dialogs.boxes, (std::vector<std::string>{malformed, "Font Valid Check Error"}));
    EXPECT_FALSE(window->Engine().DownloadRunning());
    // linkOpen still at 0 shows that no port was opened.
    EXPECT_EQ(window->Engine().entries[0].linkOpen, 0);
    // Without Font the box is not looked at.
    window->Engine().selection.check[KIND_FONT] = 0;
    window->UpdateData(false);
    // With Font unticked, validation passes even though the box still holds malformed text.
    EXPECT_TRUE(window->Engine().ValidateFontAddress());
}

}  // namespace
}  // namespace tarnflow
