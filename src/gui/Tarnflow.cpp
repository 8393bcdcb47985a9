// SPDX-License-Identifier: Apache-2.0
#include "gui/Tarnflow.h"

#include "gui/AppIcons.h"
#include "gui/Dialogs.h"
#include "gui/TarnflowDlg.h"

namespace tarnflow {

CTarnflowApp::CTarnflowApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Tarnflow");
    setWindowIcon(ApplicationIcon());
}

// A true `station` switches station mode on after the constructor has applied the remembered
// setting; false keeps that setting. exec blocks until the window closes, and the result is always
// 0.
int CTarnflowApp::InitInstance(bool station) {
    QtDialogs dialogs;
    CTarnflowDlg dialog(dialogs);
    if (station) {
        dialog.SetStationMode(true);
    }
    dialog.exec();
    return 0;
}

}  // namespace tarnflow
