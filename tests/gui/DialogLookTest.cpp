// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "WindowFixture.h"
#include "gui/AboutDlg.h"
#include "gui/Dialogs.h"
#include "gui/MySliderCtrl.h"
#include "gui/PushLikeStyle.h"
#include "gui/TextProgressCtrl.h"
#include "platform/Version.h"

namespace tarnflow {
namespace {

// True only when the window type, with the hint bits masked off, is exactly Qt::Dialog and the
// frame has a title and a close button but neither a minimize nor a maximize button. A Qt::Window
// with the same hints fails the type check.
bool HasDialogFrame(const QWidget& dialog) {
    const Qt::WindowFlags flags = dialog.windowFlags();
    return (flags & Qt::WindowType_Mask) == Qt::Dialog && (flags & Qt::WindowTitleHint) &&
           (flags & Qt::WindowCloseButtonHint) && !(flags & Qt::WindowMinimizeButtonHint) &&
           !(flags & Qt::WindowMaximizeButtonHint);
}

// Each row pairs a style with the icon and buttons it must produce. Modality and default buttons
// are then checked for the styles where they differ.
TEST(MessageBoxes, ShowTheirStylesIconAndButtonsInADialogFrame) {
    const struct {
        MessageBoxStyle style;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    } rows[] = {
        {MessageBoxStyle::Ok, QMessageBox::NoIcon, QMessageBox::Ok},
        {MessageBoxStyle::Information, QMessageBox::Information, QMessageBox::Ok},
        {MessageBoxStyle::YesNo, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
        {MessageBoxStyle::YesNoExclamationModal, QMessageBox::Warning,
         QMessageBox::Yes | QMessageBox::No},
        {MessageBoxStyle::YesNoDefaultNo, QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No},
    };
    for (const auto& row : rows) {
        const auto box = NewMessageBox(nullptr, "Download Completed.", row.style);
        // The style's number is printed on each failure so the failing row can be told apart.
        const int style = static_cast<int>(row.style);
        EXPECT_EQ(box->icon(), row.icon) << style;
        // The pixmap must be empty exactly when the row expects no icon, so each icon style must
        // also draw one.
        EXPECT_EQ(box->iconPixmap().isNull(), row.icon == QMessageBox::NoIcon) << style;
        EXPECT_EQ(box->standardButtons(), row.buttons) << style;
        EXPECT_EQ(box->text(), "Download Completed.");
        EXPECT_TRUE(HasDialogFrame(*box)) << style;
    }
    // Only the exclamation style is checked for blocking the whole application.
    EXPECT_EQ(NewMessageBox(nullptr, "", MessageBoxStyle::YesNoExclamationModal)->windowModality(),
              Qt::ApplicationModal);
    // Enter refuses: the question is asked where a wrong Yes writes phones of another model.
    const auto refusing = NewMessageBox(nullptr, "", MessageBoxStyle::YesNoDefaultNo);
    // The default is compared with the box's own No button, so only that instance counts.
    EXPECT_EQ(refusing->defaultButton(), refusing->button(QMessageBox::No));
    // A plain Yes/No box sets no default button at all.
    EXPECT_EQ(NewMessageBox(nullptr, "", MessageBoxStyle::YesNo)->defaultButton(), nullptr);
    // The About dialog must follow the same frame rule as the message boxes.
    CAboutDlg about;
    EXPECT_TRUE(HasDialogFrame(about));
}

// The About box keeps the system's texts and shows the build's version on a line of its own,
// whole, inside the box and clear of everything else in it.
TEST(AboutBox, ShowsTheVersionBesideTheSystemsTexts) {
    // The dialog is shown so that layout gives every label its real geometry and visibility.
    CAboutDlg about;
    about.show();
    const QString version = QString("tarnflow ") + kTarnflowVersion;
    QStringList texts;
    const QLabel* versionLabel = nullptr;
    for (const QLabel* label : about.findChildren<QLabel*>()) {
        texts << label->text();
        // If several labels match the version text, the last one found wins; labels that don't
        // match keep the earlier pick.
        versionLabel = label->text() == version ? label : versionLabel;
    }
    for (const char* text : {CAboutDlg::kNameLine, CAboutDlg::kSecondLine}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    }
    EXPECT_EQ(about.windowTitle(), QString::fromUtf8(CAboutDlg::kTitle));
    // On failure, every label text is printed, joined by " | ".
    ASSERT_NE(versionLabel, nullptr) << texts.join(" | ").toStdString();
    EXPECT_TRUE(versionLabel->isVisible());
    const QRect shown = versionLabel->geometry();
    // The label's geometry is in its parent's coordinates, and about.rect() starts at 0,0, so this
    // holds while the label is a direct child of the dialog.
    EXPECT_TRUE(about.rect().contains(shown)) << about.width() << "x" << about.height();
    // The label must be at least as wide and as tall as the rendered text, so no part of the
    // version is clipped.
    EXPECT_LE(versionLabel->fontMetrics().horizontalAdvance(version), shown.width());
    EXPECT_LE(versionLabel->fontMetrics().height(), shown.height());
    // Only direct children are compared, so widgets inside a container are checked through that
    // container's rectangle.
    for (const QWidget* other : about.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != versionLabel) {
            EXPECT_FALSE(shown.intersects(other->geometry()))
                << other->metaObject()->className() << " at " << other->x() << "," << other->y();
        }
    }
}

// The share of pixels of two pictures of a button that differ clearly in some colour channel.
double ShareDiffering(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            // A pixel counts when any channel differs by more than 40. For example, red 200
            // against 150 (a gap of 50) counts, while 200 against 170 (a gap of 30) does not.
            differing += std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                   std::abs(p.blue() - q.blue())}) > 40
                             ? 1
                             : 0;
        }
    }
    // Dividing by a's pixel count gives a share from 0 to 1. b is read at a's coordinates, so b
    // must be at least as large as a.
    return static_cast<double>(differing) / (a.width() * a.height());
}

TEST(PushLikeStyle, ACheckedButtonLooksPressedInEnabledOrNot) {
    PushLikeStyle style;
    QPushButton button("&Font...");
    // The style is set on this button only; the application's default style stays as it was.
    button.setStyle(&style);
    button.setCheckable(true);
    button.resize(100, 24);
    button.show();
    for (bool enabled : {true, false}) {
        button.setEnabled(enabled);
        button.setChecked(false);
        // grab() renders the widget as it looks now, so each state is pictured right after the
        // state is set.
        const QImage up = button.grab().toImage();
        button.setChecked(true);
        const QImage down = button.grab().toImage();
        // Far more than a shade: the face is tinted and the frame sunken.
        EXPECT_GT(ShareDiffering(up, down), 0.3) << enabled;
        const QColor topLeft = down.pixelColor(0, 0);
        const QColor bottomRight = down.pixelColor(down.width() - 1, down.height() - 1);
        // Sunken means the top-left corner is more than 60 lightness units darker than the
        // bottom-right one.
        EXPECT_LT(topLeft.lightness() + 60, bottomRight.lightness()) << enabled;
        // The caption stays readable on the face: its darkest pixels stand out clearly.
        const int face = down.pixelColor(5, down.height() / 2).lightness();
        int darkest = 255;
        // The scan skips 4 pixels at the top and bottom and 20 at each side, so frame pixels never
        // count as the caption's darkest.
        for (int y = 4; y < down.height() - 4; ++y) {
            for (int x = 20; x < down.width() - 20; ++x) {
                darkest = std::min(darkest, down.pixelColor(x, y).lightness());
            }
        }
        EXPECT_GT(face - darkest, 70) << enabled;
    }
    // Buttons that are not checked keep the application's look.
    QPushButton plain("&Font...");
    plain.resize(100, 24);
    plain.show();
    button.setEnabled(true);
    button.setChecked(false);
    // Unchecked, the styled button may differ from a default-styled one in under 2% of its pixels.
    EXPECT_LT(ShareDiffering(plain.grab().toImage(), button.grab().toImage()), 0.02);
}

TEST(TextProgressCtrl, ABorderedBarFillsInsideItsFrame) {
    CTextProgressCtrl bar;
    bar.SetBordered(true);
    bar.resize(202, 10);
    bar.show();
    bar.SetBarColor(QColor(0, 0, 128));
    bar.SetBackColor(QColor(240, 240, 240));
    // At 202 x 10, a one-pixel frame on each side leaves a 200 x 8 area starting at 1,1.
    EXPECT_EQ(bar.ClientRect(), QRect(1, 1, 200, 8));
    EXPECT_EQ(bar.SetPos(50), 0);
    const QImage image = bar.grab().toImage();
    // rgb() drops the palette colour to 8-bit channels so it compares equal to pixels read from
    // the image.
    const QColor frame(bar.palette().color(QPalette::Dark).rgb());  // as 8-bit channels
    int filled = 0;
    for (int x = 0; x < image.width(); ++x) {
        // Row 5 is inside the frame, so the count covers the bar area across the whole width.
        filled += image.pixelColor(x, 5) == bar.GetBarColor() ? 1 : 0;
        EXPECT_EQ(image.pixelColor(x, 0), frame) << x;
        EXPECT_EQ(image.pixelColor(x, 9), frame) << x;
    }
    EXPECT_EQ(filled, 100);  // half of the 200 pixels inside the frame
    EXPECT_EQ(image.pixelColor(0, 5), frame);
    // Column 1 is the first inside the frame and holds bar, while column 200 is the last inside
    // and holds background. Columns 0 and 201 are frame.
    EXPECT_EQ(image.pixelColor(1, 5), bar.GetBarColor());
    EXPECT_EQ(image.pixelColor(200, 5), bar.GetBackColor());
    EXPECT_EQ(image.pixelColor(201, 5), frame);
}

TEST_F(Window, AboutIsOnTheMenuOfEveryPartWithoutOneOfItsOwnAndOnF1) {
    QGroupBox* frame = nullptr;
    for (auto* group : window->findChildren<QGroupBox*>()) {
        // If several group boxes carry this title, the last one found is used.
        frame = group->title() == " Progress " ? group : frame;
    }
    ASSERT_NE(frame, nullptr);
    // The label is disabled until its phone has a port.
    const std::vector<QWidget*> parts = {window.get(),
                                         window->Control(IDC_DOWNLOAD),
                                         window->Control(IDC_CODE_NEW),
                                         window->Label(4),
                                         window->Bar(12),
                                         window->Slider(),
                                         window->Control(IDC_DLOAD_TYPE),
                                         frame};
    for (QWidget* part : parts) {
        const QPoint at(2, 2);
        // The click lands at 2,2 in the part's own coordinates, with the matching screen position.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, part->mapToGlobal(at));
        QApplication::sendEvent(part, &click);
        EXPECT_TRUE(window->WindowMenu()->isVisible()) << part->metaObject()->className();
        EXPECT_TRUE(window->WindowMenu()->actions().contains(window->AboutAction()));
        // The menu is hidden so the next part's check cannot pass on a menu left open.
        window->WindowMenu()->hide();
    }
    // About stands last, below a separator.
    const auto actions = window->WindowMenu()->actions();
    // At least two actions are needed so that the separator index is valid.
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.back(), window->AboutAction());

    // The key press reaches the control only once the window is active, so the test waits for that
    // first.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window->Control(IDC_DOWNLOAD), Qt::Key_F1);
    // Exactly one About opening must be recorded by the fixture's dialogs.
    EXPECT_EQ(dialogs.abouts, 1);
}

}  // namespace
}  // namespace tarnflow
