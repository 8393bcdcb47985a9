// SPDX-License-Identifier: Apache-2.0
#include "cli/DownloadRun.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/PortSource.h"
#include "cli/RunSupport.h"
#include "cli/SignalWatch.h"
#include "cli/StationRun.h"
#include "cli/TerminalQuestion.h"
#include "engine/DownloadReport.h"
#include "platform/ReportFiles.h"

namespace tarnflow::cli {

namespace {

// One line per phone, a failed one with the text that ended it, then the verdict.
void PrintSummary(const std::vector<ReportEntry>& entries, std::FILE* out) {
    // A reason, when there is one, is appended in parentheses to the outcome.
    for (const auto& r : entries) {
        const std::string outcome =
            r.reason.empty() ? r.outcome : r.outcome + " (" + r.reason + ")";
        std::fprintf(out, "Entry %d (COM%d, %s): %s, %llu bytes, %d retries, %.1f s\n", r.entry,
                     r.com, r.device.c_str(), outcome.c_str(),
                     static_cast<unsigned long long>(r.bytesWritten), r.retries, r.seconds);
    }
    // The verdict line is printed only when there is at least one entry.
    if (!entries.empty()) {
        std::fprintf(out, "%s\n", VerdictLine(VerdictOf(entries)).c_str());
    }
    std::fflush(out);
}

void PrintOpenFailures(const CDloadEngine& engine) {
    // Entry indexes start at 0, but the printed numbers start at 1.
    for (int i = 0; i < kEntryCount; ++i) {
        if (!engine.entries[i].openFailure.empty()) {
            std::fprintf(stderr, "Entry %d: %s\n", i + 1, engine.entries[i].openFailure.c_str());
        }
    }
}

// The download itself: ports, start, the message loop until no phone can still finish or a
// signal stops it, and closing. Fills the report's entries and what it says of the selection
// and images; returns the status before the report's own checks.
int Download(const CliOptions& options, SignalWatch& signals, MessageLoop& loop,
             DownloadReport& report) {
    QuestionPolicy policy = options.questions;
    // With neither --yes nor --no and no terminal on standard input, no one can answer, so
    // questions get No.
    if (!options.questionsGiven && !isatty(STDIN_FILENO)) {
        policy = QuestionPolicy::No;
    }
    std::FILE* out = RunOutput(options);
    HeadlessHost host(loop, policy, isatty(fileno(out)) != 0, out);
    TerminalQuestions questions(loop, STDIN_FILENO, kAnswerMessage);
    // Questions are asked through the terminal. Their answers arrive as kAnswerMessage, which the
    // message handler below does not forward to the engine.
    host.SetQuestionAsker([&] { return questions.Ask(); });
    SteadyClock clock;
    CDloadEngine engine(host, clock);
    host.AttachEngine(&engine);
    engine.OnInitDialog();
    engine.selection = options.selection;

    bool stopped = false;
    // Every message and timer is forwarded through this wrapper. After each one it quits the loop
    // once no download is still running, and after a stop nothing more is forwarded.
    const auto forward = [&](auto&& handle) {
        if (stopped) {
            return;  // nothing more reaches the phones once a signal has come
        }
        handle();
        if (!engine.DownloadRunning()) {
            loop.Quit();
        }
    };
    loop.SetHandlers(
        [&](const Message& m) {
            // Only the first stop message interrupts the download, with text naming the signal
            // received; later ones find stopped set and are ignored.
            if (m.message == kStopMessage && !stopped) {
                engine.InterruptDownload(InterruptionText(signals.Received()));
                stopped = true;
                loop.Quit();
            } else if (m.message != kAnswerMessage && m.message != kStopMessage) {
                forward([&] { engine.OnMessage(m); });
            }
        },
        [&](uint32_t id) { forward([&] { engine.OnTimer(id); }); });

    PortAssignment assignment;
    // The callback lets the port assignment, for example the wait for phones, end early once a
    // signal has arrived.
    const bool assigned =
        AssignPorts(options, engine, assignment, [&] { return signals.Received() != 0; });
    int status = 0;
    std::string refusal;  // the message that refused the download, if one did
    // If a signal arrives during assignment, no download starts. Status stays 0 here, and
    // RunDownload later turns it into 128 + N.
    if (assigned && signals.Received() == 0) {
        if (engine.selection.m_nDloadType == DOWNLOAD_COMPARE) {
            engine.OnCompare();
        }
        engine.OnDownload();
        PrintOpenFailures(engine);
        // If the download did not start, the host's last message is kept as the refusal for the
        // report.
        if (!engine.DownloadRunning()) {
            refusal = host.LastMessage();
        } else if (!stopped) {
            loop.Run();
        }
    } else if (!assigned) {
        status = 1;
    }
    // Fewer phones than awaited makes the status 1 even when every phone that arrived completed.
    if (!assignment.shortfall.empty()) {
        status = 1;
    }
    // Messages posted while closing are dispatched before the queued texts are flushed and the
    // live line is finished.
    engine.OnClose();
    loop.DispatchPosted();
    host.FlushQueuedTexts();
    host.FinishLiveLine();

    const auto deviceOf = [&](int com) {
        const auto it = assignment.devices.find(com);
        // A port that assignment did not record falls back to KnownDevice.
        return it != assignment.devices.end() ? it->second : KnownDevice(com);
    };
    report.entries =
        DescribeEntries(engine, engine.downloadPorts, deviceOf, refusal,
                        signals.Received() ? InterruptionText(signals.Received()) : "");
    // The images as the download read them, when it got that far.
    const bool read = !engine.Plan().images.empty();
    DescribeSelection(read ? engine.Plan().selection : engine.selection,
                      read ? &engine.Plan() : nullptr, report);
    return status;
}

}  // namespace

int RunDownload(const CliOptions& options) {
    if (options.station) {
        return RunStation(options);
    }
    DownloadReport report;
    report.toolName = "tarnflow-cli";
    report.host = HostName();
    report.startTime = std::chrono::system_clock::now();
    DescribeSelection(options.selection, nullptr, report);

    SteadyClock clock;
    MessageLoop loop(clock);
    SignalWatch signals;
    signals.Start([&](int) { loop.Post(Message{kStopMessage, 0, 0}); });

    std::string jsonPath = options.jsonPath;
    // StartRefusal takes the report path by reference and may change it before the report is
    // published.
    int status = StartRefusal(options, jsonPath);
    if (status == 0) {
        status = Download(options, signals, loop, report);
        PrintSummary(report.entries, RunOutput(options));
        if (status == 0) {
            // The phones' results decide the status only when the download itself returned 0.
            status = ExitStatusOf(report.entries);
        }
    }
    if (signals.Received() != 0) {
        std::fprintf(stderr, "%s\n", InterruptionText(signals.Received()).c_str());
        // A signal overrides any other status; for example SIGINT (2) gives 130.
        status = 128 + signals.Received();
    }
    report.endTime = std::chrono::system_clock::now();
    report.exitStatus = status;
    // A report that cannot be published turns a status of 0 into 2; any other status is kept.
    if (!Publish(report, jsonPath) && status == 0) {
        status = 2;
    }
    return status;
}

}  // namespace tarnflow::cli
