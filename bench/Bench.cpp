// SPDX-License-Identifier: Apache-2.0
// Measures the download engine against simulated phones run in a separate process (so that
// the processor time counted is the tool's own): per-phone efficiency at line rate, block
// turnaround, processor time and peak memory for 1 and 20 phones, paced and unpaced; the
// processor time of twenty open ports with nothing to receive; and the compare of two large
// images. Every measurement runs in a fresh process (the bench starts itself again with --run),
// so that the peak memory it reports is that measurement's alone.
//   tarnflow-bench [--phonesim PATH] [--kib K] [--idle-s S] [--compare-mib M]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Percentile.h"
#include "comm/bsscomm.h"
#include "engine/DloadEngine.h"
#include "engine/Thrdrx.h"
#include "platform/MessageLoop.h"
#include "platform/PortNames.h"
#include "sampleimages/SampleImages.h"

// The process environment, handed to posix_spawn so that the simulator and each child measurement
// inherit this process's environment.
extern char** environ;

namespace tarnflow {
namespace {

// User plus system time of the whole process, all its threads included; only differences between
// two readings are used. Seconds and microseconds are added separately: 1 s 700000 us of user time
// and 0 s 500000 us of system time give 1 + 0 + 1.2 = 2.2 s.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Voluntary plus involuntary switches since the process started; callers subtract a reading taken
// before the interval.
long ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"). The peak is read there rather than
// from ru_maxrss, which a process started by another inherits from it across exec.
long StatusKib(const char* field) {
    // Returns 0 when the file cannot be opened or the field is absent, so a 0 means the value was
    // not available.
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    const size_t length = std::strlen(field);
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // The colon right after the name stops a field from matching a longer field that begins
        // with the same letters. strtol skips the blanks after the colon and stops at the " kB"
        // unit.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kib = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

long PeakKib() {
    return StatusKib("VmHWM");
}
long ResidentKib() {
    return StatusKib("VmRSS");
}

// Lowers the peak to what is resident now, so that a peak read later is the work's since.
void ResetPeak() {
    // On Linux, writing "5" to clear_refs sets the high-water mark to the current resident size.
    // If the file cannot be opened, the peak stays where it was and nothing reports that.
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs != nullptr) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// A monotonic microsecond count whose epoch has no meaning. It is used only as differences, both
// here and in the host's per-entry post times, so the two can be compared.
int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A quiet host that notes when each answer was posted and when the engine had sent what the
// answer is for.
class BenchHost : public IEngineHost {
  public:
    explicit BenchHost(MessageLoop& loop) : loop_(loop) {}
    // Before forwarding an entry's packet notice, stamps the entry given in wParam with the time
    // of the post. A wParam outside the array is forwarded without a stamp.
    void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        if (message == WM_RX_PACKET && wParam < lastPost.size()) {
            lastPost[wParam].store(NowMicros());
        }
        loop_.Post(Message{message, wParam, lParam});
    }
    // Every box is answered without being shown: Ok and Information styles get IDOK, and any other
    // style gets IDYES, so each question is answered yes.
    int MessageBox(const std::string&, MessageBoxStyle style) override {
        return style == MessageBoxStyle::Ok || style == MessageBoxStyle::Information ? IDOK : IDYES;
    }
    void SetTimer(uint32_t id, int ms) override { loop_.SetTimer(id, ms); }
    void KillTimer(uint32_t id) override { loop_.KillTimer(id); }
    // The display calls do nothing, so the measured processor time includes no drawing.
    void ShowEntryProgress(int, int, bool) override {}
    void UpdateEntryLabels() override {}
    void ResetProgressBars() override {}
    void AppendStatusItem(int, const CTextQItem&) override {}
    void SetElapsedText(const std::string&) override {}
    void UpdateData(bool) override {}

    // For each entry, the time of its latest WM_RX_PACKET post in NowMicros units, or 0 if none
    // has been posted. It is atomic so the posting thread can write it while the loop's handler
    // reads it.
    std::array<std::atomic<int64_t>, kEntryCount> lastPost{};

  private:
    MessageLoop& loop_;
};

// pid is -1 when the spawn failed; links holds the device-map path expected for each phone, in
// phone order.
struct Simulator {
    pid_t pid = -1;
    std::vector<std::string> links;
};

// Starts the simulator with its standard output sent to /dev/null. It then waits up to 200 × 25 ms
// = 5 s for every expected link to exist. It returns after that even if some links never appeared,
// and it builds the link list even when the spawn failed.
Simulator StartSimulator(const std::string& program, int phones, int baud,
                         const std::string& folder) {
    Simulator sim;
    const std::string n = std::to_string(phones);
    const std::string b = std::to_string(baud);
    std::vector<std::string> args = {program, "--phones", n, "--device-map", folder, "--baud", b};
    std::vector<char*> argv;
    for (auto& arg : args) {
        // The pointers stay valid because args is neither resized nor destroyed before posix_spawn
        // returns.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&sim.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        sim.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < phones; ++i) {
        char name[32];
        // Two digits give tfusbmd00 to tfusbmd19 for twenty phones, matching the names the
        // simulator is expected to create.
        std::snprintf(name, sizeof name, "/tfusbmd%02d", i);
        sim.links.push_back(folder + name);
    }
    for (int tries = 0; tries < 200; ++tries) {
        if (std::all_of(sim.links.begin(), sim.links.end(),
                        [](const std::string& l) { return std::filesystem::exists(l); })) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return sim;
}

// SIGTERM then waitpid, so the simulator is reaped before its folder is removed. A failed spawn
// (pid -1) is skipped.
void StopSimulator(Simulator& sim) {
    if (sim.pid > 0) {
        kill(sim.pid, SIGTERM);
        waitpid(sim.pid, nullptr, 0);
    }
}

void RunDownloadBench(const std::string& program, const std::string& image, int phones, int baud) {
    const size_t imageBytes = std::filesystem::file_size(image);
    const std::string folder =
        std::filesystem::temp_directory_path() / ("tarnflow-bench-" + std::to_string(getpid()));
    // Clears any folder left by an earlier process with the same pid, because links still present
    // from that run would end the simulator's wait at once.
    std::filesystem::remove_all(folder);
    Simulator sim = StartSimulator(program, phones, baud, folder);
    if (sim.pid <= 0) {
        std::printf("cannot start %s\n", program.c_str());
        return;
    }
    SteadyClock clock;
    MessageLoop loop(clock);
    BenchHost host(loop);
    CDloadEngine engine(host, clock);
    engine.OnInitDialog();
    engine.selection.check[KIND_CODE_NEW] = 1;
    engine.selection.imagePath[KIND_CODE_NEW] = image;
    std::vector<DeviceMapEntry> map;
    for (const auto& link : sim.links) {
        map.push_back({"tfusbmd", PortNames::PortName(PortNames::NumberFor(link))});
    }
    // Each link path becomes a port name through its port number, and the port search is run over
    // that list with the simulator's link prefix.
    engine.OnPortSearch(map, "tfusbmd");
    // Resident size after setup and port search but before the download, so the printed peak can
    // be read against it.
    const long rssBefore = ResidentKib();

    std::array<int64_t, kEntryCount> lastSend{};
    std::vector<double> turnaroundMs;
    loop.SetHandlers(
        [&](const Message& m) {
            const int i = static_cast<int>(m.wParam);
            const bool packet = m.message == WM_RX_PACKET && i >= 0 && i < kEntryCount;
            const bool programming = packet && engine.entries[i].step == DL_PROGRAM;
            if (programming && lastSend[i] != 0) {
                turnaroundMs.push_back((host.lastPost[i].load() - lastSend[i]) / 1000.0);
            }
            engine.OnMessage(m);
            if (packet) {
                lastSend[i] = NowMicros();
            }
            // Both handlers check after their work, so the loop ends on the first message or timer
            // that finds the download over.
            if (!engine.DownloadRunning()) {
                loop.Quit();
            }
        },
        [&](uint32_t id) {
            engine.OnTimer(id);
            if (!engine.DownloadRunning()) {
                loop.Quit();
            }
        });
    // Processor time and wall time over the same interval, the whole download: the ports'
    // opening, every phone's transfer and the last phone's final answer.
    const double cpuBefore = CpuSeconds();
    const int64_t wallBefore = NowMicros();
    engine.OnDownload();
    // OnDownload opens every port, waits once for the lines to settle and sends the first
    // requests.
    const double opening = (NowMicros() - wallBefore) / 1e6;
    // The deadline is 30 minutes after now on the engine's clock; a download that stalls ends the
    // loop there, and the results are still printed.
    loop.Run(clock.NowMs() + 30 * 60 * 1000);
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = (NowMicros() - wallBefore) / 1e6;

    int completed = 0;
    std::vector<double> efficiency;
    uint64_t blocks = 0;
    for (const auto& e : engine.entries) {
        if (e.outcome != EntryOutcome::Completed) {
            continue;
        }
        ++completed;
        // Whole blocks only; any partial last block is not counted.
        blocks += e.bytesWritten / kBlockSize;
        if (baud > 0 && e.endMs > e.startMs) {
            // Ten line bits per byte (start bit, eight data bits, stop bit). For 65536 bytes at
            // 57600 bit/s that is 11.38 s, and a phone that took 12 s scores 0.948. Unpaced runs
            // (baud 0) record no efficiency.
            const double lineSeconds = e.bytesWritten * 10.0 / baud;
            efficiency.push_back(lineSeconds / ((e.endMs - e.startMs) / 1000.0));
        }
    }
    engine.OnClose();
    StopSimulator(sim);
    std::filesystem::remove_all(folder);

    std::printf("%2d phone(s), %s: %d/%d completed in %.2f s (opening %.2f s)", phones,
                baud > 0 ? ("paced " + std::to_string(baud)).c_str() : "unpaced", completed, phones,
                wall, opening);
    if (!efficiency.empty()) {
        std::printf(", efficiency min %.3f median %.3f", Percentile(efficiency, 0),
                    Percentile(efficiency, 0.5));
    }
    std::printf(", turnaround median %.2f ms p99 %.2f ms (%zu blocks)",
                Percentile(turnaroundMs, 0.5), Percentile(turnaroundMs, 0.99), turnaroundMs.size());
    std::printf(", cpu %.3f s (%.1f us/block, %.2f %% of one core)", cpu,
                blocks ? cpu * 1e6 / blocks : 0.0, wall > 0 ? 100.0 * cpu / wall : 0.0);
    // This process started fresh for this measurement, so its peak covers the run from exec
    // onward, setup included.
    std::printf(", peak rss %ld KiB (%ld KiB before the download, %zu KiB image)\n", PeakKib(),
                rssBefore, imageBytes / 1024);
    std::fflush(stdout);
}

// Twenty entries' links opened on simulated phones with their receive threads running, as a
// download starts them, and nothing sent: what the tool costs while it only waits.
class IdleOwner : public IOwnerWindow {
  public:
    // Every notice from the receive threads only increments a counter; the change across the quiet
    // interval is how many they posted.
    void PostMessage(uint32_t, uintptr_t, intptr_t) override { posted.fetch_add(1); }
    int MessageBox(const std::string&, MessageBoxStyle) override { return IDOK; }

    std::atomic<int> posted{0};
};

void RunIdleBench(const std::string& program, double seconds) {
    const std::string folder =
        std::filesystem::temp_directory_path() / ("tarnflow-idle-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    // kEntryCount phones, so sim.links has one link for every entry index used below.
    Simulator sim = StartSimulator(program, kEntryCount, 57600, folder);
    if (sim.pid <= 0) {
        std::printf("cannot start %s\n", program.c_str());
        return;
    }
    IdleOwner owner;
    std::array<CTextQ, kEntryCount> queues;
    std::array<CBssComm, kEntryCount> links;
    std::array<std::unique_ptr<CThreadRX>, kEntryCount> threads;
    int open = 0;
    for (int i = 0; i < kEntryCount; ++i) {
        links[i].SetPortNumber(static_cast<uint8_t>(PortNames::NumberFor(sim.links[i])));
        links[i].entryIndex = i;
        links[i].Attach(&owner, &queues[i]);
        // A link that fails to open gets no thread and leaves threads[i] null; open counts only
        // the links that succeeded.
        if (!links[i].Open()) {
            continue;
        }
        ++open;
        threads[i] = std::make_unique<CThreadRX>();
        threads[i]->Start(&owner, &links[i], &queues[i], i);
        threads[i]->Resume();
    }
    // The threads reach their first wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The baselines are read after the settling sleep, so the threads' start-up is not counted.
    const int postedBefore = owner.posted.load();
    const long switchesBefore = ContextSwitches();
    const double cpuBefore = CpuSeconds();
    const int64_t wallBefore = NowMicros();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = (NowMicros() - wallBefore) / 1e6;
    const long switches = ContextSwitches() - switchesBefore;
    const int posted = owner.posted.load() - postedBefore;

    for (int i = 0; i < kEntryCount; ++i) {
        // Each link is shut down before its thread object is destroyed. For links that never
        // opened, reset on a null pointer does nothing.
        links[i].Shutdown();
        threads[i].reset();
    }
    StopSimulator(sim);
    std::filesystem::remove_all(folder);
    std::printf(
        "idle, %d/%d ports open with receive threads waiting, %.2f s: cpu %.3f ms (%.4f %% of "
        "one core), %ld context switches, %d notices posted\n",
        open, kEntryCount, wall, cpu * 1000, wall > 0 ? 100.0 * cpu / wall : 0.0, switches, posted);
    std::fflush(stdout);
}

void RunCompareBench(size_t mib) {
    const std::string folder =
        std::filesystem::temp_directory_path() / ("tarnflow-compare-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const size_t size = mib * 1024 * 1024;
    auto next = sample::PhoneCodeImage(size, 0, 5);
    auto old = next;
    // Flips one byte at offset 17 of every 97th 128 KiB window, starting at window 3. For 64 MiB
    // there are 512 windows, so windows 3, 100, 197, 294, 391 and 488 differ, which is six.
    for (size_t window = 3; window * 0x20000 < size; window += 97) {
        old[window * 0x20000 + 17] ^= 0xFF;
    }
    sample::WriteFile(folder + "/new.bin", next);
    sample::WriteFile(folder + "/old.bin", old);
    // The buffers are emptied and asked to give back their memory before the peak is lowered, so
    // that it starts near the compare's own baseline.
    next.clear();
    next.shrink_to_fit();
    old.clear();
    old.shrink_to_fit();

    SteadyClock clock;
    MessageLoop loop(clock);
    BenchHost host(loop);
    CDloadEngine engine(host, clock);
    engine.selection.m_nDloadType = DOWNLOAD_COMPARE;
    engine.selection.imagePath[KIND_CODE_NEW] = folder + "/new.bin";
    engine.selection.imagePath[KIND_CODE_OLD] = folder + "/old.bin";
    // The images were made in memory above; the peak of interest is the compare's own.
    ResetPeak();
    const long rssBefore = ResidentKib();
    const double before = CpuSeconds();
    engine.OnCompare();
    const double cpu = CpuSeconds() - before;
    std::printf(
        "compare of two %zu MiB images: %d runs, %d windows, cpu %.3f s, peak rss %ld KiB "
        "(before %ld KiB)\n",
        mib, engine.runCount, engine.SumRunBlocks(engine.runCount), cpu, PeakKib(), rssBefore);
    std::filesystem::remove_all(folder);
}

// Runs one measurement in a fresh process: this program again, with --run and `args`.
bool RunChild(const std::vector<std::string>& args) {
    // The child writes to the same standard output, so lines already buffered here are flushed
    // first to keep the printed order.
    std::fflush(stdout);
    // This program's own executable, so the child runs the same build whatever argv[0] was.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<std::string> all = {self};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::printf("cannot start %s\n", self.c_str());
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal or exiting with a nonzero status is a failure. args[1] is the
    // measurement name, since every caller passes "--run" and the name first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("measurement %s ended abnormally (status 0x%x)\n", args[1].c_str(), status);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace tarnflow

int main(int argc, char** argv) {
    std::string program = std::filesystem::path(argv[0]).parent_path() / "tarnflow-phonesim";
    size_t kib = 64;
    size_t compareMib = 64;
    std::string idleSeconds = "5";
    std::string run;
    std::string image;
    int phones = 1;
    int baud = 0;
    // Options are read as name and value pairs: an unknown name has its value skipped, and an odd
    // last argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--phonesim") {
            program = argv[i + 1];
        } else if (arg == "--kib") {
            kib = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (arg == "--compare-mib") {
            compareMib = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (arg == "--idle-s") {
            idleSeconds = argv[i + 1];
        } else if (arg == "--run") {
            run = argv[i + 1];
        } else if (arg == "--image") {
            image = argv[i + 1];
        } else if (arg == "--phones") {
            phones = std::atoi(argv[i + 1]);
        } else if (arg == "--baud") {
            baud = std::atoi(argv[i + 1]);
        }
    }
    program = std::filesystem::absolute(program);

    // The measurement modes always return 0, so only a crash or an abnormal end counts against the
    // parent's result.
    if (run == "download") {
        tarnflow::RunDownloadBench(program, image, phones, baud);
        return 0;
    }
    if (run == "idle") {
        tarnflow::RunIdleBench(program, std::strtod(idleSeconds.c_str(), nullptr));
        return 0;
    }
    if (run == "compare") {
        tarnflow::RunCompareBench(compareMib);
        return 0;
    }

    image = std::filesystem::temp_directory_path() /
            ("tarnflow-bench-image-" + std::to_string(getpid()));
    // The image is at least 2 KiB: --kib 0 or 1 gives 2048 bytes. One image is shared by all four
    // download runs.
    const size_t size = std::max<size_t>(kib, 2) * 1024;
    tarnflow::sample::WriteFile(image, tarnflow::sample::PhoneCodeImage(size, 0, 9));
    bool ok = true;
    // Four runs: 1 and 20 phones, each unpaced (baud 0) and paced at 57600.
    for (int n : {1, 20}) {
        for (int b : {0, 57600}) {
            ok &= tarnflow::RunChild({"--run", "download", "--phonesim", program, "--image", image,
                                      "--phones", std::to_string(n), "--baud", std::to_string(b)});
        }
    }
    std::filesystem::remove(image);
    // ok &= lets every measurement run even after one fails; the exit status is 1 if any of them
    // failed.
    ok &= tarnflow::RunChild({"--run", "idle", "--phonesim", program, "--idle-s", idleSeconds});
    ok &= tarnflow::RunChild({"--run", "compare", "--compare-mib", std::to_string(compareMib)});
    return ok ? 0 : 1;
}
