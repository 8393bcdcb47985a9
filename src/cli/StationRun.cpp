// SPDX-License-Identifier: Apache-2.0
#include "cli/StationRun.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "cli/HeadlessHost.h"
#include "cli/RunSupport.h"
#include "cli/SignalWatch.h"
#include "cli/StationPorts.h"
#include "cli/TerminalQuestion.h"
#include "platform/ReportFiles.h"

namespace tarnflow::cli {

namespace {

// "Phone 12 on COM7 (/dev/ttyACM0)".
std::string PhoneName(int phone, int com, const std::string& node) {
    return "Phone " + std::to_string(phone) + " on COM" + std::to_string(com) + " (" + node + ")";
}

// "Phone 12 on COM7 (/dev/ttyACM0): failed (Invalid command!!), 0 bytes, 0 retries, 0.1 s".
std::string EndLine(const ReportEntry& r) {
    // The reason is added in parentheses only when there is one.
    const std::string outcome = r.reason.empty() ? r.outcome : r.outcome + " (" + r.reason + ")";
    char figures[96];
    std::snprintf(figures, sizeof figures, ", %llu bytes, %d retries, %.1f s",
                  static_cast<unsigned long long>(r.bytesWritten), r.retries, r.seconds);
    // A report entry with no phone number is named as Phone 0.
    return PhoneName(r.phone.value_or(0), r.com, r.device) + ": " + outcome + figures;
}

// One station from its start to its end: the engine, its ports, its signals and its records.
class Station {
  public:
    // Members are built in declaration order: out_ before host_, which prints to it; clock_ and
    // host_ before engine_; engine_ before ports_.
    Station(const CliOptions& options, SignalWatch& signals, MessageLoop& loop,
            DownloadReport& report)
        : options_(options),
          signals_(signals),
          loop_(loop),
          report_(report),
          out_(RunOutput(options)),
          host_(loop, Policy(options), isatty(fileno(out_)) != 0, out_),
          questions_(loop, STDIN_FILENO, kAnswerMessage),
          engine_(host_, clock_),
          ports_(engine_, loop) {}

    // The exit status before the report's own checks.
    int Run();

  private:
    static QuestionPolicy Policy(const CliOptions& options) {
        // With no question option given and standard input not a terminal, every question is
        // answered No; otherwise the option's policy holds.
        return !options.questionsGiven && !isatty(STDIN_FILENO) ? QuestionPolicy::No
                                                                : options.questions;
    }
    void OnMessage(const Message& m);
    void OnStop(int signal);
    void PhoneStarted(int i);
    void PhoneEnded(int i);
    int ExitStatus() const;

    const CliOptions& options_;
    SignalWatch& signals_;
    MessageLoop& loop_;
    DownloadReport& report_;
    std::FILE* out_;  // the run's own lines
    HeadlessHost host_;
    TerminalQuestions questions_;
    SteadyClock clock_;
    CDloadEngine engine_;
    StationPorts ports_;
    std::array<SerialDevice, kEntryCount> devices_;  // of each entry's phone, when it started
    std::vector<ReportEntry> phones_;
    int stops_ = 0;
    int interruptSignal_ = 0;
};

int Station::Run() {
    host_.SetQuestionAsker([this] { return questions_.Ask(); });
    host_.AttachEngine(&engine_);
    host_.SetStation({[this](int i) { PhoneStarted(i); }, [this](int i) { PhoneEnded(i); }});
    engine_.OnInitDialog();
    engine_.selection = options_.selection;
    // Each timer goes to the engine; the loop ends as soon as no download is running after one.
    loop_.SetHandlers([this](const Message& m) { OnMessage(m); },
                      [this](uint32_t id) {
                          engine_.OnTimer(id);
                          if (!engine_.DownloadRunning()) {
                              loop_.Quit();
                          }
                      });
    // The watch starts before the station does, so that no port falls between the watch and the
    // listing.
    if (!ports_.Watch()) {
        std::fprintf(stderr, "Cannot watch for arriving ports.\n");
        return 2;
    }
    StationOptions station;
    // Model mismatches are accepted only when questions are answered Yes.
    station.acceptModelMismatch = Policy(options_) == QuestionPolicy::Yes;
    station.phoneLimit = options_.stationCount;
    int status = 0;
    // A stop taken while setting up ends the start with 128 + the signal, e.g. 130 for SIGINT.
    if (stops_ > 0) {
        status = 128 + signals_.Received();
    } else if (!engine_.StartStation(station)) {
        // StartStation can fail because of a stop taken during a question on the terminal; that
        // stop is reported as 128 + the signal, any other failure as 2.
        status = stops_ > 0 ? 128 + signals_.Received() : 2;
    } else {
        DescribeSelection(engine_.Plan().selection, &engine_.Plan(), report_);
        std::fprintf(stderr,
                     "Station started: each tagged phone starts when its port appears. Press "
                     "Ctrl-C to stop.\n");
        std::fflush(stderr);
        // A stop that came during the start interrupts the station instead of handing it ports.
        if (stops_ > 0) {
            engine_.InterruptStation(InterruptionText(signals_.Received()));
        } else {
            ports_.Start();
        }
        if (engine_.DownloadRunning()) {
            loop_.Run();
        }
        status = ExitStatus();
    }
    // The watcher ends before the engine closes, so no hot-plug event reaches a closing engine.
    // Messages posted while closing are dispatched before the queued texts are flushed.
    ports_.Stop();
    host_.FinishLiveLine();  // the block as the station ended, before the entries are closed
    engine_.OnClose();
    loop_.DispatchPosted();
    host_.FlushQueuedTexts();
    // Records are sorted by phone number; an entry without one sorts first, as an empty
    // std::optional compares below any value.
    std::sort(phones_.begin(), phones_.end(),
              [](const ReportEntry& a, const ReportEntry& b) { return a.phone < b.phone; });
    report_.entries = phones_;
    if (!phones_.empty()) {
        // The verdict line is printed only when at least one phone ended.
        std::fprintf(out_, "%s\n", VerdictLine(VerdictOf(phones_)).c_str());
        std::fflush(out_);
    }
    return status;
}

void Station::OnMessage(const Message& m) {
    if (m.message == kStopMessage) {
        OnStop(static_cast<int>(m.wParam));
    } else if (m.message == kHotPlugMessage) {
        // Hot-plug events are read only while a download is running; otherwise they stay unread.
        if (engine_.DownloadRunning()) {
            ports_.OnHotPlug();
        }
    } else if (m.message != kAnswerMessage) {
        engine_.OnMessage(m);
    }
    // In station mode the loop ends once downloads end. Before that, any stop ends the loop, which
    // ends a question's wait.
    if (engine_.StationMode() ? !engine_.DownloadRunning() : stops_ > 0) {
        loop_.Quit();
    }
}

// The first stop starts no new phone and lets the running ones finish; the second interrupts
// them. A stop before the station runs (a question on the terminal) ends the start.
void Station::OnStop(int signal) {
    // Counted in every mode, so Run can see a stop that came before the station started.
    ++stops_;
    if (!engine_.StationMode()) {
        return;
    }
    if (stops_ == 1) {
        const int running = engine_.Counts().Running();
        host_.FinishLiveLine();
        if (running > 0) {
            std::fprintf(stderr,
                         "Stopping: no new phone starts; %d phone(s) still running; press "
                         "Ctrl-C again to interrupt them.\n",
                         running);
        } else {
            std::fprintf(stderr, "Stopping: no phone is running.\n");
        }
        std::fflush(stderr);
        engine_.StopStation();
    } else {
        // Kept for the exit status: interrupted phones end with 128 + this signal.
        interruptSignal_ = signal;
        engine_.InterruptStation(InterruptionText(signal));
    }
}

void Station::PhoneStarted(int i) {
    const EntryRecord& e = engine_.entries[i];
    // Taken when the phone starts, so its record still names the device after the port is gone.
    devices_[i] = ports_.DeviceOf(e.comPort);
    host_.PrintLine(PhoneName(e.phone, e.comPort, devices_[i].node) + ": started");
}

void Station::PhoneEnded(int i) {
    ReportEntry phone = DescribePhone(engine_, i, devices_[i]);
    // completed gives 0, interrupted gives 128 + the second stop's signal, and any other outcome
    // gives 1. Each phone's record goes to the history as it ends.
    const int status = phone.outcome == "completed"     ? 0
                       : phone.outcome == "interrupted" ? 128 + interruptSignal_
                                                        : 1;
    std::string error;
    if (!AppendToHistory(PhoneRecord(report_, phone, status), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
    }
    host_.PrintLine(EndLine(phone));
    phones_.push_back(std::move(phone));
}

int Station::ExitStatus() const {
    const StationCounts& counts = engine_.Counts();
    // Interruption outranks failure: a station with both ends with 128 + the signal.
    if (counts.interrupted > 0) {
        return 128 + interruptSignal_;
    }
    return counts.failed > 0 ? 1 : 0;
}

}  // namespace

int RunStation(const CliOptions& options) {
    DownloadReport report;
    report.toolName = "tarnflow-cli";
    report.host = HostName();
    report.mode = kStationMode;
    report.startTime = std::chrono::system_clock::now();
    DescribeSelection(options.selection, nullptr, report);

    SteadyClock clock;
    MessageLoop loop(clock);
    SignalWatch signals;
    // Started before Station creates any thread, so those threads inherit the blocked signals.
    // With taken = 2, the first and second Ctrl-C both reach OnStop.
    signals.Start(
        [&](int signal) {
            loop.Post(Message{kStopMessage, static_cast<uintptr_t>(signal), 0});
        },
        2);

    std::string jsonPath = options.jsonPath;
    // May clear jsonPath; the report is then written nowhere.
    int status = StartRefusal(options, jsonPath);
    if (status == 0) {
        Station station(options, signals, loop, report);
        status = station.Run();
    }
    // Only statuses above 128 come from a signal; 130 prints the SIGINT line.
    if (status > 128) {
        std::fprintf(stderr, "%s\n", InterruptionText(status - 128).c_str());
    }
    report.endTime = std::chrono::system_clock::now();
    report.exitStatus = status;
    // The history has each phone's record already, and nothing for the station as a whole.
    std::string error;
    if (!WriteReport(report, jsonPath, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        // A report that cannot be written turns success into 2 and leaves any other status as it
        // is.
        if (status == 0) {
            status = 2;
        }
    }
    return status;
}

}  // namespace tarnflow::cli
