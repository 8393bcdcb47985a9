// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QApplication>

namespace tarnflow {

// The application: runs the main window modally and ends when it closes.
class CTarnflowApp : public QApplication {
  public:
    CTarnflowApp(int& argc, char** argv);
    // `station`: the window opens in station mode, whatever the settings remember.
    int InitInstance(bool station);
};

}  // namespace tarnflow
