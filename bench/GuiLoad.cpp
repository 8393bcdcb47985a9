// SPDX-License-Identifier: Apache-2.0
// The window under load: twenty simulated phones (a separate tarnflow-phonesim process, paced at
// the line rate, or unpaced with --baud 0) downloading from the real window, offscreen. Measures
// how late a 100 ms timer of the window's thread fires while the download runs, how the update
// interval follows the load, and whether the logs keep up.
//   tarnflow-gui-bench [--phonesim PATH] [--phones N] [--kib K] [--baud B]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui/TarnflowDlg.h"
#include "sampleimages/SampleImages.h"

// The process environment, passed to posix_spawn so the simulator inherits this process's
// environment.
extern char** environ;

namespace {

// Stands in for the user. Every message box is printed and answered IDOK, and every file dialog
// returns the bench image's path.
class BenchDialogs : public tarnflow::IDialogs {
  public:
    explicit BenchDialogs(std::string image) : image_(std::move(image)) {}
    int MessageBox(QWidget*, const std::string& text, tarnflow::MessageBoxStyle) override {
        std::printf("box: %s\n", text.c_str());
        return tarnflow::IDOK;
    }
    std::optional<std::string> OpenFile(QWidget*, const std::string&, const std::string&,
                                        const std::string&) override {
        return image_;
    }
    void About(QWidget*) override {}
    void CallAttention(QWidget*, bool) override {}

  private:
    std::string image_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string program = std::filesystem::path(argv[0]).parent_path() / "tarnflow-phonesim";
    int phones = 20;
    size_t kib = 32;
    int baud = 57600;
    // Options are read as name and value pairs; unknown names are skipped with their values.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--phonesim") {
            program = argv[i + 1];
        } else if (arg == "--phones") {
            phones = std::atoi(argv[i + 1]);
        } else if (arg == "--kib") {
            kib = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (arg == "--baud") {
            baud = std::atoi(argv[i + 1]);
        }
    }
    // Runs offscreen unless the caller already chose a Qt platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const std::string folder =
        std::filesystem::temp_directory_path() / ("tarnflow-gui-bench-" + std::to_string(getpid()));
    // A per-pid work folder, with its device map in a subfolder that both the simulator and the
    // window are pointed at.
    std::filesystem::create_directories(folder + "/map");
    const std::string image = folder + "/code.bin";
    tarnflow::sample::WriteFile(image, tarnflow::sample::PhoneCodeImage(kib * 1024, 0, 21));
    // These are set before the window is created, and the simulator inherits them through environ.
    setenv("TARNFLOW_DEVICE_MAP", (folder + "/map").c_str(), 1);
    setenv("TARNFLOW_CONFIG", (folder + "/registry.ini").c_str(), 1);
    // The bench's downloads stay out of the user's history.
    setenv("TARNFLOW_HISTORY", "", 1);

    std::vector<std::string> args = {
        program,         "--phones", std::to_string(phones), "--device-map",
        folder + "/map", "--baud",   std::to_string(baud)};
    std::vector<char*> argvSim;
    for (auto& a : args) {
        argvSim.push_back(a.data());
    }
    argvSim.push_back(nullptr);
    pid_t sim = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&sim, program.c_str(), &actions, nullptr, argvSim.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Waits up to 200 × 25 ms = 5 s for at least as many map entries as phones, then goes on
    // regardless.
    for (int tries = 0; tries < 200; ++tries) {
        size_t links = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(folder + "/map")) {
            ++links;
        }
        if (links >= static_cast<size_t>(phones)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    QApplication app(argc, argv);
    BenchDialogs dialogs(image);
    tarnflow::CTarnflowDlg window(dialogs);
    window.show();
    window.OnPortSearch();
    // Clicks the new-code control; any file dialog it opens returns the bench image.
    qobject_cast<QAbstractButton*>(window.Control(tarnflow::IDC_CODE_NEW))->click();
    auto& engine = window.Engine();

    std::vector<double> lateness;
    std::vector<int> intervals;
    QElapsedTimer clock;
    QTimer probe;
    qint64 last = 0;
    // Lateness is the gap between two ticks minus the 100 ms period: ticks at 1000 and 1130 ms
    // give 30 ms. The first tick only records its time. Since the end of the download is checked
    // only on ticks, quitting comes within one tick of it.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last != 0) {
            lateness.push_back(static_cast<double>(now - last - 100));
        }
        last = now;
        intervals.push_back(engine.ladder.Interval());
        if (!engine.DownloadRunning()) {
            app.quit();
        }
    });
    clock.start();
    // The start opens every port and waits for the lines to settle on the window's thread; the
    // timer runs from its end, and the time the start held the thread is reported on its own.
    window.OnDownload();
    // Since the clock started just before OnDownload, this is how long the start held the window's
    // thread.
    const qint64 startMs = clock.elapsed();
    probe.start(100);
    app.exec();
    const double seconds = clock.elapsed() / 1000.0;

    int completed = 0;
    size_t queued = 0;
    for (const auto& entry : engine.entries) {
        completed += entry.outcome == tarnflow::EntryOutcome::Completed ? 1 : 0;
        // Status texts still waiting in each entry's queue after the loop, summed over all
        // entries.
        queued += entry.textQueue.GetCount();
    }
    std::sort(lateness.begin(), lateness.end());
    // Takes index floor(p × n), clamped to the last: with 50 ticks, p 0.5 gives index 25 and p
    // 0.99 gives index 49, the maximum.
    const auto at = [&](double p) {
        return lateness.empty() ? 0.0
                                : lateness[std::min(lateness.size() - 1,
                                                    static_cast<size_t>(p * lateness.size()))];
    };
    const std::string line = baud > 0 ? "paced at " + std::to_string(baud) : "unpaced";
    std::printf(
        "%d phones %s, %zu KiB each: %d completed in %.1f s (the start held the window's thread "
        "%lld ms); 100 ms timer late by median %.1f ms, p99 %.1f ms, max %.1f ms (%zu ticks); "
        "update interval %d..%d ms; %zu status texts still queued at the end\n",
        phones, line.c_str(), kib, completed, seconds, static_cast<long long>(startMs), at(0.5),
        at(0.99), lateness.empty() ? 0.0 : lateness.back(), lateness.size(),
        intervals.empty() ? 0 : *std::min_element(intervals.begin(), intervals.end()),
        intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end()), queued);
    window.close();
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    std::filesystem::remove_all(folder);
    // Succeeds only if every phone completed.
    return completed == phones ? 0 : 1;
}
