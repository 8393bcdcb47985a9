// SPDX-License-Identifier: Apache-2.0
// Data exchange between the controls and the engine's selection, and the enable rules.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "gui/TarnflowDlg.h"

namespace tarnflow {

// With `saveAndValidate` true, the controls are copied into the engine's selection and the method
// returns at once; with false, the selection is written back into the controls.
void CTarnflowDlg::UpdateData(bool saveAndValidate) {
    DownloadSelection& s = engine_->selection;
    auto* bootArea = static_cast<QCheckBox*>(Control(IDC_BOOT_AREA));
    auto* fontAddress = static_cast<QLineEdit*>(Control(IDC_FONT_ADDRESS));
    auto* imageSize = static_cast<QLineEdit*>(Control(IDC_IMAGE_SIZE));
    auto* logSel = static_cast<QLineEdit*>(Control(IDC_LOG_SEL_TEXT));
    if (saveAndValidate) {
        for (int kind = 0; kind < kImageKindCount; ++kind) {
            s.check[kind] = kindButtons_[kind]->isChecked() ? 1 : 0;
            s.imagePath[kind] = kindPaths_[kind]->text().toStdString();
        }
        s.m_bChangeBootArea = bootArea->isChecked() ? 1 : 0;
        s.m_strFontAddress = fontAddress->text().toStdString();
        // currentIndex is -1 when the box has no current item; the clamp stores the first type
        // instead.
        s.m_nDloadType = std::max(0, dloadType_->currentIndex());
        return;
    }
    // setText on the font address would emit textChanged, whose handler calls UpdateData(true) and
    // would copy half-restored controls into the selection. The other setters here emit no clicked
    // signal, so they need no blocker.
    const QSignalBlocker blockFont(fontAddress);
    for (int kind = 0; kind < kImageKindCount; ++kind) {
        kindButtons_[kind]->setChecked(s.check[kind] != 0);
        kindPaths_[kind]->setText(QString::fromStdString(s.imagePath[kind]));
    }
    bootArea->setChecked(s.m_bChangeBootArea != 0);
    // QLineEdit::setText moves the cursor to the end and clears undo, so an equal text is left
    // alone.
    if (fontAddress->text().toStdString() != s.m_strFontAddress) {
        fontAddress->setText(QString::fromStdString(s.m_strFontAddress));
    }
    dloadType_->setCurrentIndex(s.m_nDloadType);
    imageSize->setText(QString::number(engine_->m_dwImageSize));
    // The shown log is counted from 0 and the label from 1: log 0 shows "Entry 1".
    logSel->setText(QString("Entry %1").arg(m_nShownLog + 1));
}

void CTarnflowDlg::UpdateDialogControls() {
    const DownloadSelection& s = engine_->selection;
    const bool busy = engine_->IsAnyEntryBusy();
    // Exactly one of the phone and VPX groups must be chosen. With both or neither, Download is
    // disabled, and outside station mode it also needs at least one connected phone.
    const bool oneGroup = s.IsPhoneImageChosen() != s.IsVpxImageChosen();
    ShowDownloadCaption();
    // A station needs no phone to start; while it runs, the button stops it.
    Control(IDC_DOWNLOAD)
        ->setEnabled(stationMode_ ? engine_->StationMode() || (oneGroup && !busy)
                                  : oneGroup && engine_->connectedCount() >= 1 && !busy);
    // Station mode can't be switched while a download runs.
    stationAction_->setEnabled(!engine_->DownloadRunning());
    for (int id : {IDC_CODE_NEW, IDC_FONT, IDC_VPX_BOOT, IDC_VPX_CODE, IDC_VPX_FONT,
                   IDC_VPX_CONTENTS, IDC_VPX_LFS, IDC_VPX_FACTORYFS, IDC_PORT_SEARCH}) {
        Control(id)->setEnabled(!busy);
    }
    // The boot area box follows the Code (NEW) choice, and the font address follows the Font
    // choice; both are also locked while any entry is busy.
    Control(IDC_BOOT_AREA)->setEnabled(s.check[KIND_CODE_NEW] && !busy);
    Control(IDC_FONT_ADDRESS)->setEnabled(s.check[KIND_FONT] && !busy);
}

}  // namespace tarnflow
