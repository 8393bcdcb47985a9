// SPDX-License-Identifier: Apache-2.0
#include "gui/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <vector>

#include "gui/AboutDlg.h"

namespace tarnflow {

std::string QtFilterText(const std::string& filter) {
    // Pairs of name|pattern; the names already carry their patterns.
    std::vector<std::string> parts;
    // The filter is split at each '|'. A trailing '|' adds no empty part, since `start` then
    // passes the end: "A (*.a)|*.a||" gives "A (*.a)", "*.a" and "".
    size_t start = 0;
    while (start < filter.size()) {
        const size_t bar = filter.find('|', start);
        const size_t end = bar == std::string::npos ? filter.size() : bar;
        parts.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    std::string text;
    // Only the names (every other part) are kept, joined by ";;". The first empty name ends the
    // list, so "A (*.a)|*.a||" becomes "A (*.a)".
    for (size_t i = 0; i < parts.size(); i += 2) {
        if (parts[i].empty()) {
            break;
        }
        text += (text.empty() ? "" : ";;") + parts[i];
    }
    return text;
}

void UseDialogFrame(QWidget* dialog) {
    // CustomizeWindowHint limits the frame to the hints listed: title, system menu and close
    // button, with no minimize, maximize or help button.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

std::unique_ptr<QMessageBox> NewMessageBox(QWidget* owner, const std::string& text,
                                           MessageBoxStyle style) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    // Both plain yes/no styles get the question icon, while the exclamation style pairs a warning
    // icon with Yes and No.
    switch (style) {
        case MessageBoxStyle::Ok:
            break;
        case MessageBoxStyle::Information:
            icon = QMessageBox::Information;
            break;
        case MessageBoxStyle::Warning:
            icon = QMessageBox::Warning;
            break;
        case MessageBoxStyle::YesNo:
        case MessageBoxStyle::YesNoDefaultNo:
            icon = QMessageBox::Question;
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        case MessageBoxStyle::YesNoExclamationModal:
            icon = QMessageBox::Warning;
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
    }
    // Every box carries the title "Tarnflow" and is parented to `owner`.
    auto box = std::make_unique<QMessageBox>(icon, "Tarnflow", QString::fromStdString(text),
                                             buttons, owner);
    UseDialogFrame(box.get());
    // Only the exclamation style blocks the whole application; only YesNoDefaultNo makes No the
    // default button.
    if (style == MessageBoxStyle::YesNoExclamationModal) {
        box->setWindowModality(Qt::ApplicationModal);
    } else if (style == MessageBoxStyle::YesNoDefaultNo) {
        box->setDefaultButton(QMessageBox::No);
    }
    return box;
}

int QtDialogs::MessageBox(QWidget* owner, const std::string& text, MessageBoxStyle style) {
    // The box lives only for this call and is destroyed once exec returns.
    const int answer = NewMessageBox(owner, text, style)->exec();
    if (IsQuestion(style)) {
        // A question closed any way other than Yes counts as IDNO; every other style always
        // answers IDOK.
        return answer == QMessageBox::Yes ? IDYES : IDNO;
    }
    return IDOK;
}

std::optional<std::string> QtDialogs::OpenFile(QWidget* owner, const std::string& filter,
                                               const std::string& initialFile,
                                               const std::string& defaultExtension) {
    // "folder/*.ext": the dialog opens in the folder with the pattern in its name box.
    const QString initial = QString::fromStdString(initialFile);
    // With no slash, `slash` is -1, so the folder is empty and the whole text goes in the name
    // box.
    const qsizetype slash = initial.lastIndexOf('/');
    QFileDialog dialog(owner, QString(), initial.left(slash + 1),
                       QString::fromStdString(QtFilterText(filter)));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QString::fromStdString(defaultExtension));
    dialog.selectFile(initial.mid(slash + 1));
    // Cancelling, or accepting with no file chosen, gives no result.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
}

void QtDialogs::About(QWidget* owner) {
    CAboutDlg about(owner);
    about.exec();
}

void QtDialogs::CallAttention(QWidget* owner, bool beep) {
    // Draws the operator's attention to the window, for example when it is not active; the beep is
    // optional.
    QApplication::alert(owner);
    if (beep) {
        QApplication::beep();
    }
}

}  // namespace tarnflow
