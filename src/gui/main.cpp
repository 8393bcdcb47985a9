// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <string_view>

#include "gui/Tarnflow.h"
#include "platform/ProgramArgs.h"
#include "platform/Version.h"

namespace {

constexpr const char* kUsage = R"(usage: tarnflow [--station] [--help | --version]

Opens Tarnflow's window, which writes firmware images into up to twenty phones at once.
  --station    open in station mode: after Start Station, each phone starts when it is
               plugged in
  --help, -h   show this text
  --version    show the program's version
For downloads without a window, see tarnflow-cli --help.
)";

// Answers -h, --help and --version; false when the window should open.
bool AnswerWithoutWindow(int argc, char** argv) {
    // argv[0], the program's name, is left out of the arguments that are examined.
    switch (tarnflow::InfoAskedBy(std::vector<std::string>(argv + 1, argv + argc))) {
        case tarnflow::InfoAsked::Help:
            std::fputs(kUsage, stdout);
            return true;
        case tarnflow::InfoAsked::Version:
            std::printf("tarnflow %s\n", tarnflow::kTarnflowVersion);
            return true;
        case tarnflow::InfoAsked::None:
            break;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the QApplication, which would need a display.
    if (AnswerWithoutWindow(argc, argv)) {
        return 0;
    }
    bool station = false;
    // --station counts wherever it stands among the arguments; every other argument is ignored
    // here.
    for (int i = 1; i < argc; ++i) {
        station = station || std::string_view(argv[i]) == "--station";
    }
    tarnflow::CTarnflowApp app(argc, argv);
    // The value InitInstance() returns becomes the program's exit status.
    return app.InitInstance(station);
}
