// SPDX-License-Identifier: Apache-2.0
// A station of twenty sockets against simulated phones, each phone its own tarnflow-phonesim
// process that this program plugs in (its device-map link appears) and pulls out (the link goes,
// the line hangs up), driving `tarnflow-cli --station` as a rig would.
//
// Bench (default): phones at 57600 bit/s arrive at seeded random times; each goes into a free
// socket and is pulled out a little after its final jump. Reports the start latency (link made ->
// first request byte read by the phone, both CLOCK_MONOTONIC), each phone's efficiency, and the
// same arrivals run through lock-step rounds of `tarnflow-cli --wait-ports K`, as phones per hour.
// Soak (--soak): a thousand unpaced phones through one station process with random faults,
// replugs within a second and link names and nodes reused: every phone reported completed holds
// the image, every started phone has one history line, and the station's descriptors, threads and
// resident memory stay flat.
//   tarnflow-station-bench [--soak] [--phones N] [--kib K] [--seed S] [--gap-ms M]
//                          [--only station|rounds] [--cli PATH] [--phonesim PATH] [--keep]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Percentile.h"
#include "sampleimages/SampleImages.h"

extern char** environ;

namespace tarnflow::stationbench {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kSockets = 20;
constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;
// The station's start is given this long before the first phone is due, so that it watches the
// folder by then.
constexpr int64_t kStationWarmUp = 1 * kSecond;
// No phone plugged or pulled and no history line for this long ends a run as stuck.
constexpr int64_t kStuck = 120 * kSecond;
// Every phone has left and the station still runs this long after: it is told to stop.
constexpr int64_t kEndGrace = 10 * kSecond;

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * kSecond + now.tv_nsec;
}

struct Options {
    bool soak = false;
    int phones = 60;
    size_t kib = 64;
    uint32_t seed = 20261214;
    double gapMs = 700;
    std::string cli;
    std::string phonesim;
    bool keep = false;
    std::string only;  // "station" or "rounds": the bench runs that side alone
};

// This program's environment with `extra` ("NAME=value") replacing or adding variables.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::none_of(extra.begin(), extra.end(), [&](const std::string& x) {
                return x.compare(0, name.size() + 1, name + "=") == 0;
            })) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts `args` with standard output on `outFd` and standard error on `errFd` (-1: /dev/null).
pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env, int outFd, int errFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [fd, target] : {std::pair{outFd, STDOUT_FILENO}, {errFd, STDERR_FILENO}}) {
        if (fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        } else {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        }
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One simulated phone: a tarnflow-phonesim process with one phone in it.
struct Phone {
    int index = 0;  // in plug order
    std::string link;
    std::string node;
    std::string flashDir;
    int socket = -1;
    std::string fault;
    bool replug = false;  // pulled out before it is done, another phone in its place at once
    int64_t leaveMs = 0;

    pid_t pid = -1;
    int out = -1;
    std::string buffer;
    int64_t linked = -1;  // the phone's own CLOCK_MONOTONIC times, from its events
    int64_t firstInput = -1;
    int64_t finalJump = -1;
    int64_t pullAt = -1;  // when this program is to pull it out
    bool pulled = false;
    bool exited = false;

    // Its station history line, once matched.
    bool hasLine = false;
    std::string outcome;
    double seconds = 0;
    uint64_t bytesWritten = 0;

    bool Present() const { return !exited; }
};

// Phones plugged into and pulled out of one device-map folder.
class Rig {
  public:
    Rig(const Options& options, const fs::path& folder)
        : options_(options), map_(folder / "map"), flash_(folder / "flash") {
        fs::create_directories(map_);
        fs::create_directories(flash_);
    }

    const fs::path& Map() const { return map_; }

    Phone* Plug(const std::string& link, int socket, int baud, int64_t leaveMs,
                const std::string& fault) {
        auto phone = std::make_unique<Phone>();
        phone->index = static_cast<int>(phones.size());
        phone->link = link;
        phone->socket = socket;
        phone->fault = fault;
        phone->leaveMs = leaveMs;
        phone->flashDir = (flash_ / std::to_string(phone->index)).string();
        std::vector<std::string> args = {options_.phonesim,
                                         "--phones",
                                         "1",
                                         "--device-map",
                                         map_.string(),
                                         "--link",
                                         link,
                                         "--baud",
                                         std::to_string(baud),
                                         "--events",
                                         "--leave-after-jump",
                                         std::to_string(leaveMs),
                                         "--flash-out",
                                         phone->flashDir};
        if (!fault.empty()) {
            args.insert(args.end(), {"--fault", "0:" + fault});
        }
        int pipe[2];
        if (pipe2(pipe, O_CLOEXEC) != 0) {
            return nullptr;
        }
        phone->pid = Spawn(args, Environment({}), pipe[1], STDERR_FILENO);
        close(pipe[1]);
        if (phone->pid <= 0) {
            close(pipe[0]);
            std::printf("cannot start %s\n", options_.phonesim.c_str());
            return nullptr;
        }
        fcntl(pipe[0], F_SETFL, O_NONBLOCK);
        phone->out = pipe[0];
        phones.push_back(std::move(phone));
        lastChange = NowNs();
        return phones.back().get();
    }

    // Pulls a phone out as a person would: its program removes the link and hangs up. Not
    // before the program has said where its line is, so that it is set up to do so.
    bool Pull(Phone& phone) {
        if (phone.exited || phone.pulled || phone.node.empty()) {
            return false;
        }
        kill(phone.pid, SIGTERM);
        phone.pulled = true;
        lastChange = NowNs();
        return true;
    }

    // Reads what the phones printed, for at most `waitMs`, and notes the ones that ended.
    void Pump(int waitMs) {
        std::vector<pollfd> fds;
        std::vector<Phone*> owners;
        for (auto& phone : phones) {
            if (phone->out >= 0) {
                fds.push_back({phone->out, POLLIN, 0});
                owners.push_back(phone.get());
            }
        }
        if (poll(fds.data(), fds.size(), waitMs) > 0) {
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    Read(*owners[i]);
                }
            }
        }
        for (auto& phone : phones) {
            if (!phone->exited && phone->out < 0) {
                int status = 0;
                if (waitpid(phone->pid, &status, WNOHANG) == phone->pid) {
                    phone->exited = true;
                    lastChange = NowNs();
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                        std::printf("phone %d (%s) ended with status 0x%x\n", phone->index,
                                    phone->link.c_str(), status);
                    }
                }
            }
        }
    }

    int Present() const {
        return static_cast<int>(std::count_if(phones.begin(), phones.end(),
                                              [](const auto& p) { return p->Present(); }));
    }
    bool LinkInUse(const std::string& link) const {
        return std::any_of(phones.begin(), phones.end(),
                           [&](const auto& p) { return p->Present() && p->link == link; });
    }
    bool SocketInUse(int socket) const {
        return std::any_of(phones.begin(), phones.end(),
                           [&](const auto& p) { return p->Present() && p->socket == socket; });
    }

    void PullAllAndWait() {
        while (Present() > 0) {
            for (auto& phone : phones) {
                Pull(*phone);
            }
            Pump(20);
        }
    }

    std::vector<std::unique_ptr<Phone>> phones;
    int64_t lastChange = NowNs();

  private:
    void Read(Phone& phone) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = read(phone.out, chunk, sizeof chunk);
            if (n > 0) {
                phone.buffer.append(chunk, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0) {
                close(phone.out);
                phone.out = -1;
            }
            break;
        }
        for (size_t end; (end = phone.buffer.find('\n')) != std::string::npos;) {
            Parse(phone, phone.buffer.substr(0, end));
            phone.buffer.erase(0, end + 1);
        }
    }

    // "phone 0: EVENT T" or "phone 0: /dev/pts/X -> LINK".
    static void Parse(Phone& phone, const std::string& line) {
        const std::string prefix = "phone 0: ";
        if (line.compare(0, prefix.size(), prefix) != 0) {
            return;
        }
        const std::string rest = line.substr(prefix.size());
        const size_t arrow = rest.find(" -> ");
        if (arrow != std::string::npos) {
            phone.node = rest.substr(0, arrow);
            return;
        }
        const size_t space = rest.find(' ');
        if (space == std::string::npos) {
            return;
        }
        const std::string event = rest.substr(0, space);
        const int64_t at = std::strtoll(rest.c_str() + space + 1, nullptr, 10);
        if (event == "linked") {
            phone.linked = at;
        } else if (event == "first-input") {
            phone.firstInput = at;
        } else if (event == "final-jump") {
            phone.finalJump = at;
        }
    }

    const Options& options_;
    fs::path map_;
    fs::path flash_;
};

// New lines of a JSON-lines file as they are appended.
class LineTail {
  public:
    explicit LineTail(std::string path) : path_(std::move(path)) {}

    std::vector<nlohmann::json> Read() {
        std::vector<nlohmann::json> lines;
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            return lines;
        }
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        offset_ += more.size();
        partial_ += more;
        for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
            lines.push_back(nlohmann::json::parse(partial_.substr(0, end), nullptr, false));
            partial_.erase(0, end + 1);
        }
        return lines;
    }

  private:
    std::string path_;
    size_t offset_ = 0;
    std::string partial_;
};

// A process's open descriptors, threads and resident memory, from /proc.
struct Resources {
    long fds = 0;
    long threads = 0;
    long rssKib = 0;
};

std::optional<Resources> Sample(pid_t pid) {
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    Resources r;
    std::error_code ec;
    for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++r.fds;
    }
    for (auto it = fs::directory_iterator(proc / "task", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++r.threads;
    }
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            r.rssKib = std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    if (ec || r.rssKib == 0) {
        return std::nullopt;
    }
    return r;
}

// The command line, started with its output in a log file.
struct Tool {
    pid_t pid = -1;
    int status = -1;
    bool running = false;

    bool Start(const Options& options, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const fs::path& log) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        std::vector<std::string> all = {options.cli};
        all.insert(all.end(), args.begin(), args.end());
        pid = Spawn(all, Environment(env), fd, fd);
        if (fd >= 0) {
            close(fd);
        }
        running = pid > 0;
        return running;
    }
    bool Poll() {
        if (running && waitpid(pid, &status, WNOHANG) == pid) {
            running = false;
        }
        return running;
    }
    int ExitStatus() const {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

std::string SocketLink(int socket) {
    char name[32];
    std::snprintf(name, sizeof name, "tfusbmd%02d", socket);
    return name;
}

// What a phone is to go through, fixed before the run so that both ways of running a rig get
// the same phones at the same times.
struct PlannedPhone {
    int64_t arrival = 0;  // after the schedule's start
    int64_t leaveMs = 0;  // an operator takes it out this long after it is done
    std::string fault;
    int64_t replugAfterMs = -1;  // pulled out this long after it was plugged in
    int64_t replugGapMs = 0;     // and the next phone goes into the same link this much later
};

// Faults from the phone simulator's list that end a phone one way or the other within seconds.
const char* const kFaults[] = {
    "lose-block-answer:3",   "damage-request-answer:1",
    "damage-block-answer:7", "nak-resend:block:2",
    "nak-invalid:request:2", "nak-failed:block:4",
    "nak-model:request:1",   "unplug-block:5",
    "raw-xonxoff",           "xoff-during-erase",
    "xoff-hold:2:300",       "slow-erase:300",
    "silent-block:6",        "flood:3",
};

std::vector<PlannedPhone> Plan(const Options& options) {
    std::mt19937 random(options.seed);
    std::exponential_distribution<double> gap(1.0 / std::max(options.gapMs, 1.0));
    std::uniform_int_distribution<int> leave(options.soak ? 0 : 300, options.soak ? 300 : 1500);
    std::uniform_real_distribution<double> chance(0, 1);
    std::vector<PlannedPhone> plan;
    int64_t at = 0;
    for (int k = 0; k < options.phones; ++k) {
        PlannedPhone p;
        p.arrival = at;
        p.leaveMs = leave(random);
        if (options.soak) {
            if (chance(random) < 0.25) {
                p.fault = kFaults[random() % std::size(kFaults)];
            }
            if (chance(random) < 0.1) {
                p.replugAfterMs = random() % 400;
                p.replugGapMs = random() % 1000;
            }
        }
        plan.push_back(p);
        at += static_cast<int64_t>(gap(random) * kMs);
    }
    return plan;
}

struct Verdict {
    std::vector<std::string> problems;
    void Check(bool ok, const std::string& problem) {
        if (!ok) {
            problems.push_back(problem);
        }
    }
};

// Gives each station history line to the phone it belongs to: the earliest phone on the line's
// device (its node, or its link) that has none yet. The lines of one node come in the order of the
// phones that held it: a phone's line is written when it ends, and it ends by its removal at the
// latest, before the node can serve the next phone. A line whose phone has not said its node yet
// waits for the next try.
class HistoryMatcher {
  public:
    // Matches what it can of `lines` and the lines still waiting; returns the phones matched.
    std::vector<Phone*> Match(const std::vector<nlohmann::json>& lines, Rig& rig) {
        waiting_.insert(waiting_.end(), lines.begin(), lines.end());
        std::vector<Phone*> matched;
        std::vector<nlohmann::json> still;
        for (const auto& line : waiting_) {
            if (!line.is_object() || line.value("mode", "") != "station" ||
                !line.contains("entries") || line["entries"].size() != 1) {
                ++malformed;
                continue;
            }
            const auto& entry = line["entries"][0];
            const std::string device = entry.value("device", "");
            Phone* phone = nullptr;
            for (auto& p : rig.phones) {
                if (!p->hasLine &&
                    (p->node == device || (rig.Map() / p->link).string() == device)) {
                    phone = p.get();
                    break;
                }
            }
            if (phone == nullptr) {
                still.push_back(line);
                continue;
            }
            phone->hasLine = true;
            phone->outcome = entry.value("outcome", "");
            phone->seconds = entry.value("seconds", 0.0);
            phone->bytesWritten = entry.value("bytesWritten", uint64_t{0});
            matched.push_back(phone);
        }
        waiting_ = std::move(still);
        return matched;
    }
    size_t Unmatched() const { return waiting_.size(); }

    int malformed = 0;

  private:
    std::vector<nlohmann::json> waiting_;
};

// Whether the phone's flash, as it wrote it when it ended, holds exactly `image` from address 0.
bool HoldsImage(const Phone& phone, const Bytes& image) {
    std::error_code ec;
    const auto files = std::distance(fs::directory_iterator(phone.flashDir, ec), {});
    return files == 1 &&
           ReadFile(fs::path(phone.flashDir) / "phone00-flash-0x00000000.bin") == image;
}

struct StationResult {
    int started = 0;
    int completed = 0;
    int failed = 0;
    int exitStatus = -1;
    int64_t start = 0;  // the schedule's start
    std::vector<Resources> samples;
    std::vector<nlohmann::json> history;
    size_t reportEntries = 0;
    size_t unmatched = 0;  // history lines with no phone on their device
    int malformed = 0;     // history lines that are not one station phone
    bool stopped = false;  // it did not end by itself and was stopped
    bool stuck = false;
};

// The station: phones go in as they arrive and a socket (bench) or link name (soak) is free.
StationResult RunStation(const Options& options, const std::vector<PlannedPhone>& plan,
                         const std::string& image, const fs::path& folder, Rig& rig) {
    StationResult result;
    const fs::path history = folder / "history.jsonl";
    const fs::path report = folder / "station.json";
    Tool tool;
    const std::vector<std::string> env = {"TARNFLOW_DEVICE_MAP=" + rig.Map().string(),
                                          "TARNFLOW_HISTORY=" + history.string(),
                                          "TARNFLOW_CONFIG=" + (folder / "station.ini").string()};
    if (!tool.Start(options,
                    {"--station", "--station-count", std::to_string(plan.size()), "--yes", "--code",
                     image, "--json", report.string()},
                    env, folder / "station.log")) {
        std::printf("cannot start %s\n", options.cli.c_str());
        return result;
    }
    LineTail tail(history.string());
    HistoryMatcher matcher;
    std::mt19937 random(options.seed + 1);
    const int baud = options.soak ? 0 : 57600;
    result.start = NowNs() + kStationWarmUp;
    size_t next = 0;
    struct Replug {
        std::string link;
        int64_t at;
    };
    std::vector<Replug> replugs;  // link names a pulled phone's successor goes into
    int64_t nextSample = 0;
    while (tool.Poll()) {
        rig.Pump(5);
        const int64_t now = NowNs();
        if (now >= nextSample) {
            if (auto sample = Sample(tool.pid)) {
                result.samples.push_back(*sample);
            }
            nextSample = now + 500 * kMs;
        }
        const std::vector<nlohmann::json> lines = tail.Read();
        if (!lines.empty()) {
            result.history.insert(result.history.end(), lines.begin(), lines.end());
            rig.lastChange = now;
        }
        // A phone the station is done with and that did not leave by itself after its final
        // jump is taken out by the operator.
        for (Phone* phone : matcher.Match(lines, rig)) {
            if (phone->Present() && phone->pullAt < 0 && phone->outcome != "completed") {
                phone->pullAt = now + phone->leaveMs * kMs;
            }
        }
        for (auto& phone : rig.phones) {
            if (phone->Present() && !phone->pulled && phone->pullAt >= 0 && now >= phone->pullAt) {
                if (rig.Pull(*phone) && phone->replug) {
                    replugs.push_back({phone->link, now + plan[phone->index].replugGapMs * kMs});
                }
            }
        }
        while (next < plan.size() && now >= result.start + plan[next].arrival &&
               rig.Present() < kSockets) {
            std::string link;
            int socket = -1;
            auto due = std::find_if(replugs.begin(), replugs.end(), [&](const Replug& r) {
                return now >= r.at && !rig.LinkInUse(r.link);
            });
            if (due != replugs.end()) {
                link = due->link;
                replugs.erase(due);
            } else if (!options.soak) {
                for (socket = 0; rig.SocketInUse(socket); ++socket) {
                }
                link = SocketLink(socket);
            } else {
                std::vector<std::string> free;
                for (int s = 0; s < kSockets; ++s) {
                    const bool reserved =
                        std::any_of(replugs.begin(), replugs.end(),
                                    [&](const Replug& r) { return r.link == SocketLink(s); });
                    if (!rig.LinkInUse(SocketLink(s)) && !reserved) {
                        free.push_back(SocketLink(s));
                    }
                }
                if (free.empty()) {
                    break;
                }
                link = free[random() % free.size()];
            }
            const PlannedPhone& p = plan[next];
            Phone* phone = rig.Plug(link, socket, baud, p.leaveMs, p.fault);
            if (phone == nullptr) {
                kill(tool.pid, SIGINT);
                break;
            }
            if (p.replugAfterMs >= 0) {
                phone->replug = true;
                phone->pullAt = now + p.replugAfterMs * kMs;
            }
            ++next;
        }
        // Every phone has been in and out: the station should have ended by itself once it had
        // started them all. One pulled out before the station saw it is never started, so it is
        // told to stop (no new phone; nothing runs, so it ends).
        if (next == plan.size() && rig.Present() == 0 && !result.stopped &&
            now - rig.lastChange > kEndGrace) {
            result.stopped = true;
            kill(tool.pid, SIGINT);
        }
        if (now - rig.lastChange > kStuck && !result.stuck) {
            // Stop, then interrupt: the station ends with whatever it has.
            result.stuck = true;
            for (const auto& phone : rig.phones) {
                if (phone->Present()) {
                    std::printf("stuck: phone %d in %s (%s), fault '%s', %s, %s\n", phone->index,
                                phone->link.c_str(), phone->node.c_str(), phone->fault.c_str(),
                                phone->firstInput > 0 ? "written to" : "never written to",
                                phone->hasLine ? "ended" : "not ended");
                }
            }
            kill(tool.pid, SIGINT);
            rig.Pump(2000);
            kill(tool.pid, SIGINT);
        }
    }
    rig.PullAllAndWait();
    const std::vector<nlohmann::json> lines = tail.Read();
    result.history.insert(result.history.end(), lines.begin(), lines.end());
    matcher.Match(lines, rig);
    result.unmatched = matcher.Unmatched();
    result.malformed = matcher.malformed;
    result.exitStatus = tool.ExitStatus();
    std::ifstream in(report);
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_object() && json.contains("entries")) {
        result.reportEntries = json["entries"].size();
    }
    for (const auto& line : result.history) {
        if (!line.is_object() || !line.contains("entries") || line["entries"].empty()) {
            continue;
        }
        ++result.started;
        const std::string outcome = line["entries"][0].value("outcome", "");
        result.completed += outcome == "completed";
        result.failed += outcome == "failed";
    }
    return result;
}

void CheckLines(const StationResult& s, Verdict& verdict) {
    verdict.Check(s.malformed == 0,
                  std::to_string(s.malformed) + " history line(s) that are not one station phone");
    verdict.Check(s.unmatched == 0,
                  std::to_string(s.unmatched) + " history line(s) without a phone on their device");
}

struct RoundsResult {
    int completed = 0;
    std::vector<int> sizes;
    int64_t start = 0;
};

// The same arrivals through lock-step rounds: a round takes every phone that has arrived (up to
// twenty) once the previous round's phones have left, and `tarnflow-cli --wait-ports K` downloads
// to them together. A phone that arrives during a round waits for the next.
RoundsResult RunRounds(const Options& options, const std::vector<PlannedPhone>& plan,
                       const std::string& image, const fs::path& folder, Rig& rig) {
    RoundsResult result;
    result.start = NowNs();
    size_t next = 0;
    while (next < plan.size()) {
        rig.Pump(5);
        const int64_t now = NowNs();
        if (rig.Present() > 0 || now < result.start + plan[next].arrival) {
            continue;
        }
        std::vector<Phone*> round;
        while (next < plan.size() && round.size() < kSockets &&
               now >= result.start + plan[next].arrival) {
            const PlannedPhone& p = plan[next];
            const int socket = static_cast<int>(round.size());
            Phone* phone = rig.Plug(SocketLink(socket), socket, 57600, p.leaveMs, "");
            if (phone == nullptr) {
                return result;
            }
            round.push_back(phone);
            ++next;
        }
        // Every link made before the round starts: each phone has said where its line is.
        while (std::any_of(round.begin(), round.end(),
                           [](const Phone* p) { return p->node.empty() && !p->exited; })) {
            rig.Pump(5);
        }
        const fs::path report = folder / ("round" + std::to_string(result.sizes.size()) + ".json");
        Tool tool;
        if (!tool.Start(options,
                        {"--wait-ports", std::to_string(round.size()), "--wait-seconds", "30",
                         "--yes", "--code", image, "--json", report.string()},
                        {"TARNFLOW_DEVICE_MAP=" + rig.Map().string(), "TARNFLOW_HISTORY=",
                         "TARNFLOW_CONFIG=" + (folder / "rounds.ini").string()},
                        folder / "rounds.log")) {
            std::printf("cannot start %s\n", options.cli.c_str());
            return result;
        }
        while (tool.Poll()) {
            rig.Pump(5);
        }
        std::ifstream in(report);
        const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
        if (json.is_object() && json.contains("entries")) {
            for (const auto& entry : json["entries"]) {
                result.completed += entry.value("outcome", "") == "completed";
            }
        }
        result.sizes.push_back(static_cast<int>(round.size()));
        // Phones that did not take their final jump are taken out when the round is over.
        for (Phone* phone : round) {
            rig.Pump(0);
            if (phone->finalJump < 0) {
                rig.Pull(*phone);
            }
        }
    }
    while (rig.Present() > 0) {
        rig.Pump(20);
    }
    return result;
}

// Phones per hour: those completed from the schedule's start to the last final jump.
double PerHour(int completed, int64_t start, const Rig& rig) {
    int64_t last = start;
    for (const auto& phone : rig.phones) {
        last = std::max(last, phone->finalJump);
    }
    return last > start ? completed * 3600.0 * kSecond / (last - start) : 0;
}

double Span(int64_t start, const Rig& rig) {
    int64_t last = start;
    for (const auto& phone : rig.phones) {
        last = std::max(last, phone->finalJump);
    }
    return static_cast<double>(last - start) / kSecond;
}

// Efficiency as the lock-step bench takes it: the image's time at line rate over the time from
// the phone's first request to its final jump.
std::vector<double> Efficiencies(const Rig& rig, size_t imageBytes) {
    std::vector<double> values;
    const double lineNs = imageBytes * 10.0 / 57600 * kSecond;
    for (const auto& phone : rig.phones) {
        if (phone->firstInput > 0 && phone->finalJump > phone->firstInput) {
            values.push_back(lineNs / static_cast<double>(phone->finalJump - phone->firstInput));
        }
    }
    return values;
}

// The station side of the bench; returns its phones per hour.
double BenchStation(const Options& options, const std::vector<PlannedPhone>& plan,
                    const fs::path& folder, const std::string& image, const Bytes& bytes,
                    Verdict& verdict) {
    Rig station(options, folder);
    const StationResult s = RunStation(options, plan, image, folder, station);
    CheckLines(s, verdict);
    std::vector<double> latency;
    std::vector<double> reported;
    int flashWrong = 0;
    for (const auto& phone : station.phones) {
        if (phone->linked > 0 && phone->firstInput > 0) {
            latency.push_back(static_cast<double>(phone->firstInput - phone->linked) / kMs);
        }
        if (phone->outcome == "completed") {
            flashWrong += !HoldsImage(*phone, bytes);
            if (phone->seconds > 0) {
                reported.push_back(phone->bytesWritten * 10.0 / 57600 / phone->seconds);
            }
        }
    }
    const std::vector<double> efficiency = Efficiencies(station, bytes.size());
    const double rate = PerHour(s.completed, s.start, station);
    std::printf(
        "station: %d/%d completed (exit status %d) in %.1f s from the first arrival to the "
        "last final jump: %.0f phones/hour\n",
        s.completed, options.phones, s.exitStatus, Span(s.start, station), rate);
    std::printf(
        "  start latency, link made -> first request byte: median %.1f ms, p90 %.1f ms, "
        "max %.1f ms (%zu phones; target median <= 150 ms)\n",
        Percentile(latency, 0.5), Percentile(latency, 0.9), Percentile(latency, 1), latency.size());
    std::printf(
        "  efficiency, first request byte -> final jump: min %.3f, median %.3f (%zu "
        "phones; target >= 0.985)\n",
        Percentile(efficiency, 0), Percentile(efficiency, 0.5), efficiency.size());
    std::printf(
        "  efficiency from the history (bytesWritten at line rate / seconds, which "
        "count from the phone's start): min %.3f, median %.3f (%zu phones)\n",
        Percentile(reported, 0), Percentile(reported, 0.5), reported.size());
    std::fflush(stdout);
    verdict.Check(s.completed == options.phones, "not every phone completed in the station");
    verdict.Check(s.started == options.phones, "the station did not start every phone");
    verdict.Check(flashWrong == 0, std::to_string(flashWrong) +
                                       " phone(s) reported completed do not hold the image");
    verdict.Check(!s.stuck, "the station got stuck and was stopped");
    return rate;
}

// The lock-step side of the bench; returns its phones per hour.
double BenchRounds(const Options& options, const std::vector<PlannedPhone>& plan,
                   const fs::path& folder, const std::string& image, const Bytes& bytes,
                   Verdict& verdict) {
    Rig rounds(options, folder);
    const RoundsResult r = RunRounds(options, plan, image, folder, rounds);
    const std::vector<double> efficiency = Efficiencies(rounds, bytes.size());
    const double rate = PerHour(r.completed, r.start, rounds);
    std::string sizes;
    for (int n : r.sizes) {
        sizes += (sizes.empty() ? "" : ", ") + std::to_string(n);
    }
    std::printf(
        "lock-step rounds: %d/%d completed in %zu rounds (%s phones) in %.1f s from the first "
        "arrival to the last final jump: %.0f phones/hour\n",
        r.completed, options.phones, r.sizes.size(), sizes.c_str(), Span(r.start, rounds), rate);
    std::printf("  efficiency, first request byte -> final jump: min %.3f, median %.3f\n",
                Percentile(efficiency, 0), Percentile(efficiency, 0.5));
    std::fflush(stdout);
    verdict.Check(r.completed == options.phones, "not every phone completed in the rounds");
    return rate;
}

int RunBench(const Options& options, const fs::path& folder, const std::string& image,
             const Bytes& bytes) {
    const std::vector<PlannedPhone> plan = Plan(options);
    std::printf(
        "station bench: %d phones, %d sockets, 57600 bit/s, %zu KiB image, seed %u, a phone "
        "every %.0f ms on average (the last due at %.1f s)\n",
        options.phones, kSockets, options.kib, options.seed, options.gapMs,
        static_cast<double>(plan.back().arrival) / kSecond);
    std::fflush(stdout);
    Verdict verdict;
    double stationRate = 0;
    double roundsRate = 0;
    if (options.only != "rounds") {
        stationRate = BenchStation(options, plan, folder / "station", image, bytes, verdict);
    }
    if (options.only != "station") {
        roundsRate = BenchRounds(options, plan, folder / "rounds", image, bytes, verdict);
    }
    if (options.only.empty()) {
        std::printf("phones per hour, station / rounds: %.2f\n",
                    roundsRate > 0 ? stationRate / roundsRate : 0.0);
    }
    for (const auto& problem : verdict.problems) {
        std::printf("problem: %s\n", problem.c_str());
    }
    return verdict.problems.empty() ? 0 : 1;
}

int RunSoak(const Options& options, const fs::path& folder, const std::string& image,
            const Bytes& bytes) {
    const std::vector<PlannedPhone> plan = Plan(options);
    const long faulty = std::count_if(plan.begin(), plan.end(),
                                      [](const PlannedPhone& p) { return !p.fault.empty(); });
    const long replugged = std::count_if(
        plan.begin(), plan.end(), [](const PlannedPhone& p) { return p.replugAfterMs >= 0; });
    std::printf(
        "soak: %d unpaced phones through one station, %zu KiB image, seed %u; %ld with a "
        "fault, %ld pulled out early with the next phone in their place within 1 s\n",
        options.phones, options.kib, options.seed, faulty, replugged);
    std::fflush(stdout);
    Verdict verdict;
    Rig rig(options, folder);
    const int64_t began = NowNs();
    const StationResult s = RunStation(options, plan, image, folder, rig);
    const double seconds = static_cast<double>(NowNs() - began) / kSecond;
    CheckLines(s, verdict);

    int withoutLine = 0;   // written to, yet no line: a phone that did not end
    int neverStarted = 0;  // left in its socket, never written to and no line
    int unseen = 0;        // pulled out early, never written to and no line
    int flashRight = 0;
    int flashWrong = 0;
    std::vector<std::string> wrong;
    for (const auto& phone : rig.phones) {
        if (!phone->hasLine) {
            (phone->firstInput > 0 ? withoutLine : phone->replug ? unseen : neverStarted) += 1;
        }
        if (phone->outcome == "completed") {
            if (HoldsImage(*phone, bytes)) {
                ++flashRight;
            } else {
                ++flashWrong;
                wrong.push_back(phone->link + " (" + phone->node + ", fault '" + phone->fault +
                                "')");
            }
        }
    }
    std::printf(
        "station: %d history lines (%d completed, %d failed), --json %zu entries, exit status "
        "%d, %.1f s; %s\n",
        s.started, s.completed, s.failed, s.reportEntries, s.exitStatus, seconds,
        s.stopped ? "stopped after every phone had left" : "ended by itself");
    std::printf(
        "  phones without a line: %d written to, %d never started while in, %d pulled out "
        "early before the station wrote to them\n",
        withoutLine, neverStarted, unseen);
    std::printf("  flash: %d completed phones hold the image, %d do not\n", flashRight, flashWrong);
    for (const auto& w : wrong) {
        std::printf("    not holding the image: %s\n", w.c_str());
    }
    if (!s.samples.empty()) {
        const auto print = [&](const char* what, long Resources::*field, const char* unit) {
            long most = 0;
            long firstHalf = 0;
            long secondHalf = 0;
            for (size_t i = 0; i < s.samples.size(); ++i) {
                const long v = s.samples[i].*field;
                most = std::max(most, v);
                (i < s.samples.size() / 2 ? firstHalf : secondHalf) =
                    std::max(i < s.samples.size() / 2 ? firstHalf : secondHalf, v);
            }
            std::printf(
                "  %s: first %ld, last %ld, max %ld%s (max in the first half %ld, in the "
                "second half %ld)\n",
                what, s.samples.front().*field, s.samples.back().*field, most, unit, firstHalf,
                secondHalf);
            return std::pair{firstHalf, secondHalf};
        };
        std::printf("station process, %zu samples every 500 ms:\n", s.samples.size());
        const auto fds = print("open descriptors", &Resources::fds, "");
        const auto threads = print("threads", &Resources::threads, "");
        const auto rss = print("resident memory", &Resources::rssKib, " KiB");
        // With up to twenty phones in at any time, the busiest moments of either half are alike;
        // growth shows as the second half's peak above the first's.
        verdict.Check(fds.second <= fds.first + 2, "open descriptors grew");
        verdict.Check(threads.second <= threads.first + 1, "threads grew");
        verdict.Check(rss.second <= rss.first + 2048, "resident memory grew by more than 2 MiB");
    }
    verdict.Check(s.started + unseen == options.phones,
                  "history lines and phones pulled out unseen do not add up to the phones");
    verdict.Check(neverStarted == 0, std::to_string(neverStarted) + " phone(s) never started");
    verdict.Check(static_cast<int>(s.reportEntries) == s.started,
                  "--json entries differ from the history lines");
    verdict.Check(withoutLine == 0,
                  std::to_string(withoutLine) + " phone(s) that were written to have no line");
    verdict.Check(flashWrong == 0, "a phone reported completed does not hold the image");
    verdict.Check(!s.stuck, "the station got stuck and was stopped");
    for (const auto& problem : verdict.problems) {
        std::printf("problem: %s\n", problem.c_str());
    }
    std::printf("soak %s\n", verdict.problems.empty() ? "passed" : "FAILED");
    return verdict.problems.empty() ? 0 : 1;
}

}  // namespace
}  // namespace tarnflow::stationbench

int main(int argc, char** argv) {
    using namespace tarnflow::stationbench;
    Options options;
    const fs::path here = fs::path(argv[0]).parent_path();
    options.cli = (here / "tarnflow-cli").string();
    options.phonesim = (here / "tarnflow-phonesim").string();
    bool phonesGiven = false;
    bool gapGiven = false;
    bool kibGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--soak") {
            options.soak = true;
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (value == nullptr) {
            std::fprintf(stderr, "tarnflow-station-bench: %s needs a value\n", arg.c_str());
            return 2;
        } else if (arg == "--phones") {
            options.phones = std::max(1, std::atoi(value));
            phonesGiven = true;
            ++i;
        } else if (arg == "--kib") {
            options.kib = std::max<size_t>(1, std::strtoul(value, nullptr, 10));
            kibGiven = true;
            ++i;
        } else if (arg == "--seed") {
            options.seed = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
            ++i;
        } else if (arg == "--gap-ms") {
            options.gapMs = std::strtod(value, nullptr);
            gapGiven = true;
            ++i;
        } else if (arg == "--only") {
            options.only = value;
            ++i;
        } else if (arg == "--cli") {
            options.cli = value;
            ++i;
        } else if (arg == "--phonesim") {
            options.phonesim = value;
            ++i;
        } else {
            std::fprintf(stderr, "tarnflow-station-bench: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (options.soak) {
        options.phones = phonesGiven ? options.phones : 1000;
        options.gapMs = gapGiven ? options.gapMs : 20;
        options.kib = kibGiven ? options.kib : 32;
    }
    options.cli = fs::absolute(options.cli).string();
    options.phonesim = fs::absolute(options.phonesim).string();

    char pattern[] = "/tmp/tarnflow-station-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    const std::string image = (folder / "code.bin").string();
    const Bytes bytes = tarnflow::sample::PhoneCodeImage(options.kib * 1024, 0, 9);
    tarnflow::sample::WriteFile(image, bytes);
    const int status = options.soak ? RunSoak(options, folder, image, bytes)
                                    : RunBench(options, folder, image, bytes);
    if (status == 0 && !options.keep) {
        fs::remove_all(folder);
    } else {
        std::printf("work folder kept: %s\n", folder.c_str());
    }
    return status;
}
