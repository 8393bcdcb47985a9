// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "FaultyPhone.h"
#include "ReportLog.h"
#include "StderrTap.h"
#include "cli/CliOptions.h"
#include "cli/DownloadRun.h"
#include "cli/LiveView.h"
#include "engine/DloadEngine.h"
#include "phonesim/DeviceLink.h"
#include "phonesim/FaultOption.h"
#include "phonesim/Phone.h"
#include "platform/PortNames.h"
#include "sampleimages/SampleImages.h"
#include "support/FileText.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace tarnflow::cli {
namespace {

using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;
using nlohmann::json;
using tarnflow::testing::WaitUntil;
namespace fs = std::filesystem;

// "12.3 s": a phone's duration as its end line prints it.
bool IsSecondsText(const std::string& text) {
    // Accepts text such as "12.3 s": one or more digits, a dot, exactly one digit, then " s" and
    // nothing after. For "12.3 s" the dot is at 2, the size is 2 + 4 = 6, the digit at 3 is
    // followed by " s" at 4; "12.34 s" fails the size check.
    const size_t dot = text.find('.');
    // True when exactly `count` digits start at `from` and a non-digit follows them; count > 0
    // rejects ".3 s", which has nothing before the dot.
    const auto digits = [&](size_t from, size_t count) {
        return count > 0 && text.find_first_not_of("0123456789", from) == from + count;
    };
    return dot != std::string::npos && digits(0, dot) && text.size() == dot + 4 &&
           digits(dot + 1, 1) && text.compare(dot + 2, 2, " s") == 0;
}

// --station with a count keeps that count; without --station-count the count stays 0.
TEST(StationOptions, StationAndItsCount) {
    const auto parsed = ParseOptions({"--code", "a.bin", "--station", "--station-count", "3"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_TRUE(parsed.options.station);
    EXPECT_EQ(parsed.options.stationCount, 3);
    const auto unlimited = ParseOptions({"--code", "a.bin", "--station"});
    ASSERT_TRUE(unlimited.ok) << unlimited.error;
    EXPECT_EQ(unlimited.options.stationCount, 0);
}

// Each row is an option set the parser must refuse, with the exact error it must give; the
// port-finding options all share one message.
TEST(StationOptions, BadUsageIsRefused) {
    const std::string ports =
        "--station finds its phones itself: leave out --port, --search and --wait-ports";
    const struct {
        Args args;
        std::string error;
    } rows[] = {
        {{"--code", "a.bin", "--station", "--port", "/dev/x"}, ports},
        {{"--code", "a.bin", "--station", "--search"}, ports},
        {{"--code", "a.bin", "--station", "--wait-ports", "2"}, ports},
        {{"--code", "a.bin", "--search", "--station-count", "2"},
         "--station-count belongs to --station"},
        {{"--code", "a.bin", "--station", "--station-count", "0"},
         "--station-count needs a count of phones from 1"},
        {{"--code", "a.bin", "--station", "--station-count", "many"},
         "--station-count needs a count of phones from 1"},
        {{"--code", "a.bin", "--station", "--station-count"},
         "--station-count needs a count of phones"},
        {{"--code", "a.bin", "--station=yes"}, "--station takes no value"},
    };
    // The whole error is compared, so any change of wording in the parser fails this test.
    for (const auto& row : rows) {
        const auto parsed = ParseOptions(row.args);
        EXPECT_FALSE(parsed.ok) << row.error;
        EXPECT_EQ(parsed.error, row.error);
    }
}

// A socket's row depends on the view's flags: with the fifth field true the phone is shown running
// (its progress, or "starting" when there is none) or with its outcome and reason; with it false
// the socket reads as waiting, the last phone's outcome in parentheses.
TEST(StationView, SocketRows) {
    const struct {
        SocketView view;
        std::string row;
    } rows[] = {
        {{3, 7, 0, false, false, "", "", ""}, "Entry 3 (COM7): waiting for a phone"},
        {{3, 7, 12, true, true, "25%  0x400 / 0x1000", "", ""},
         "Entry 3 (COM7): Phone 12  25%  0x400 / 0x1000"},
        {{3, 7, 12, true, true, "", "", ""}, "Entry 3 (COM7): Phone 12  starting"},
        {{3, 7, 12, false, true, "", "failed", "Invalid command!!"},
         "Entry 3 (COM7): Phone 12 failed (Invalid command!!)"},
        {{3, 7, 12, false, false, "", "completed", ""},
         "Entry 3 (COM7): waiting for a phone (Phone 12 completed)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SocketRow(row.view), row.row);
    }
}

TEST(StationView, SummaryAndWaitingPorts) {
    StationSnapshot snapshot;
    snapshot.sockets.push_back({1, 4, 2, true, true, "50%", "", ""});
    snapshot.sockets.push_back({2, 5, 1, false, true, "", "completed", ""});
    snapshot.completed = 3;
    snapshot.failed = 1;
    snapshot.running = 1;
    snapshot.elapsedMs = 3600 * 1000 / 2;  // four phones ended in half an hour
    snapshot.elapsedText = " 30 min 0 sec";
    snapshot.waitingPorts = {21, 22};
    // A height of 24 leaves room for every socket row, the waiting-ports row and the summary row.
    const std::vector<std::string> rows = StationRows(snapshot, {100, 24});
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "Entry 1 (COM4): Phone 2  50%",
                        "Entry 2 (COM5): Phone 1 completed",
                        "Waiting for a free entry: COM21, COM22",
                        "Completed 3 | Failed 1 | Running 1 | 8.0 phones/h | Elapsed 30 min 0 sec",
                    }));
    // The rate stays 8.0 with two interrupted phones, so interrupted phones are not counted in it;
    // "stopping" is appended last.
    snapshot.stopping = true;
    snapshot.interrupted = 2;
    EXPECT_EQ(StationSummaryRow(snapshot),
              "Completed 3 | Failed 1 | Interrupted 2 | Running 1 | 8.0 phones/h | Elapsed 30 "
              "min 0 sec | stopping");
    // With no elapsed time the rate is shown as "--" instead of being divided by zero.
    snapshot.elapsedMs = 0;
    EXPECT_NE(StationSummaryRow(snapshot).find("-- phones/h"), std::string::npos);
    // A short terminal keeps the waiting row and the summary and counts the sockets left out.
    EXPECT_EQ(StationRows(snapshot, {100, 4}),
              (std::vector<std::string>{"... and 2 more", "Waiting for a free entry: COM21, COM22",
                                        StationSummaryRow(snapshot)}));
}

// Stations on a device-map folder: phones present at the start and plugged in later, run
// in-process until --station-count phones have ended.
class Station : public ::testing::Test {
  protected:
    // Every test gets its own device-map folder, history file and report path through the
    // environment, and an 8 KiB image, so no state leaks between tests.
    void SetUp() override {
        ASSERT_TRUE(errors_.Open());
        // Resets the port-name state so the COM numbers given in one test do not carry over to the
        // next.
        PortNames::ResetForTesting();
        map_ = folder_ + "/map";
        fs::create_directory(map_);
        setenv("TARNFLOW_DEVICE_MAP", map_.c_str(), 1);
        history_ = folder_ + "/history.jsonl";
        setenv("TARNFLOW_HISTORY", history_.c_str(), 1);
        report_ = folder_ + "/report.json";
        json_ = report_;
        SetImage(8 * 1024);
    }
    // An empty TARNFLOW_HISTORY turns the history off (see SummaryTest), so code run after this
    // fixture writes no history line.
    void TearDown() override {
        unsetenv("TARNFLOW_DEVICE_MAP");
        setenv("TARNFLOW_HISTORY", "", 1);
        phones_.clear();
    }
    void SetImage(size_t size) {
        image_ = sample::PhoneCodeImage(size, 0, 7);
        path_ = folder_ + "/code.bin";
        ASSERT_TRUE(sample::WriteFile(path_, image_));
    }
    // A phone whose device-map link is `link` (under the map folder); `fault` as phonesim's
    // --fault takes it without the phone number.
    phonesim::Phone& AddPhone(const std::string& link, const std::string& fault = "") {
        phonesim::PhoneOptions options;
        if (!fault.empty()) {
            std::vector<phonesim::FaultSettings> faults(1);
            std::string error;
            EXPECT_TRUE(phonesim::ApplyFaultOption("0:" + fault, faults, error)) << error;
            options.faults = faults[0];
        }
        if (!link.empty()) {
            options.deviceLink = map_ + "/" + link;
        }
        auto phone = std::make_unique<phonesim::Phone>();
        EXPECT_TRUE(phone->Start(options)) << phone->Error();
        phones_.push_back(std::move(phone));
        return *phones_.back();
    }
    // The fixture's own --code, --station and --json come first; `extra` is appended after them.
    // RunDownload runs in this process while standard output is captured; -1 means the options
    // were refused.
    int Run(const Args& extra) {
        Args args = {"--code", path_, "--station", "--json", json_};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto parsed = ParseOptions(args);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        if (!parsed.ok) {
            return -1;
        }
        ::testing::internal::CaptureStdout();
        const int status = RunDownload(parsed.options);
        output_ = ::testing::internal::GetCapturedStdout();
        return status;
    }
    // output_ is written by the background thread only when Run returns, so read it only after the
    // future's get().
    std::future<int> RunInBackground(const Args& extra) {
        return std::async(std::launch::async, [this, extra] { return Run(extra); });
    }
    // Waits up to 60 s for the station's start line on standard error.
    bool Started() { return errors_.WaitFor("Station started"); }
    json Report() const { return json::parse(testing::ReadFileText(report_)); }
    std::vector<json> History() const { return JsonLines(history_); }
    // Polls the history file until it has at least `lines` lines, for up to 60 s; each finished
    // phone adds one line.
    bool HistoryHolds(size_t lines) {
        return WaitUntil([&] { return History().size() >= lines; }, std::chrono::seconds(60));
    }
    void ExpectImageIn(const phonesim::Phone& phone) {
        EXPECT_EQ(phone.ReadFlash(0, image_.size()), image_) << phone.SlavePath();
    }
    // The report entry of the phone whose port is `node`.
    static json EntryOn(const json& report, const std::string& node) {
        for (const auto& entry : report["entries"]) {
            if (entry["device"] == node) {
                return entry;
            }
        }
        return nullptr;
    }

    StderrTap errors_;
    testing::TempFolder temp_{"station"};
    std::string folder_ = temp_.Path();
    std::string map_, path_, history_, report_, output_;
    std::string json_;  // what --json is given: the report file unless a test says otherwise
    Bytes image_;
    std::vector<std::unique_ptr<phonesim::Phone>> phones_;
};

// Phones present at the start start at once, a phone plugged in later starts when it appears;
// each gets the image, its start and end line, its history line and its report entry.
TEST_F(Station, PresentAndArrivingPhonesEachGetTheImageAndARecord) {
    // The "modem-untagged" link does not have the tfusbmd form the other phones use, and the check
    // on phones_[2] below expects it to get no request.
    phonesim::Phone& first = AddPhone("tfusbmd00");
    phonesim::Phone& second = AddPhone("tfusbmd01");
    AddPhone("modem-untagged");
    auto run = RunInBackground({"--no", "--station-count", "3"});
    ASSERT_TRUE(Started()) << errors_.Text();
    // Waiting for two history lines makes sure the first two phones have ended before the third is
    // plugged in.
    ASSERT_TRUE(HistoryHolds(2)) << errors_.Text();
    phonesim::Phone& later = AddPhone("tfusbmd02");
    ASSERT_EQ(run.get(), 0) << output_ << errors_.Text();

    ExpectImageIn(first);
    ExpectImageIn(second);
    ExpectImageIn(later);
    EXPECT_TRUE(phones_[2]->Requests().empty());
    const json report = Report();
    EXPECT_EQ(report["mode"], "station");
    EXPECT_EQ(report["exitStatus"], 0);
    ASSERT_EQ(report["entries"].size(), 3u);
    const std::vector<const phonesim::Phone*> inOrder = {&first, &second, &later};
    // Entries are in phone-number order, which is the order the phones were added and started.
    for (int k = 0; k < 3; ++k) {
        const json& entry = report["entries"][k];
        EXPECT_EQ(entry["phone"], k + 1);
        EXPECT_EQ(entry["outcome"], "completed");
        EXPECT_EQ(entry["bytesWritten"], image_.size());
        EXPECT_LE(entry["startTime"], entry["endTime"]);
        EXPECT_LE(report["startTime"], entry["startTime"]);
        const std::string node = inOrder[k]->SlavePath();
        EXPECT_EQ(entry["device"], node);
        const std::string name = "Phone " + std::to_string(k + 1) + " on COM" +
                                 std::to_string(entry["com"].get<int>()) + " (" + node + "): ";
        EXPECT_NE(output_.find(name + "started\n"), std::string::npos) << output_;
        const size_t end = output_.find(name + "completed, 8192 bytes, 0 retries, ");
        ASSERT_NE(end, std::string::npos) << output_;
        // 34 is the length of "completed, 8192 bytes, 0 retries, ", so `seconds` points at the
        // duration, which runs up to the end of that line.
        const size_t seconds = end + name.size() + 34;
        EXPECT_TRUE(IsSecondsText(output_.substr(seconds, output_.find('\n', end) - seconds)))
            << output_.substr(end);
    }
    // The third phone came after the first two were done: it took the next free entry.
    EXPECT_EQ(report["entries"][2]["entry"], 3);
    EXPECT_NE(output_.find("3 of 3 phones completed"), std::string::npos) << output_;

    // One history line per phone, each a report of that phone alone with its own times.
    const auto history = History();
    ASSERT_EQ(history.size(), 3u);
    for (size_t k = 0; k < history.size(); ++k) {
        const json& line = history[k];
        EXPECT_EQ(line["mode"], "station");
        EXPECT_EQ(line["exitStatus"], 0);
        ASSERT_EQ(line["entries"].size(), 1u);
        // A history line's own start and end times are those of its single entry.
        EXPECT_EQ(line["startTime"], line["entries"][0]["startTime"]);
        EXPECT_EQ(line["endTime"], line["entries"][0]["endTime"]);
        EXPECT_EQ(line["images"], report["images"]);
    }
    EXPECT_EQ(history[2]["entries"][0], report["entries"][2]);
}

// A phone that fails ends alone, with its reason; the others complete.
TEST_F(Station, FaultyPhoneFailsAloneWithItsReason) {
    phonesim::Phone& good = AddPhone("tfusbmd00");
    // Only this phone is given a fault, so the report's exit status of 1 comes from it alone.
    phonesim::Phone& bad = AddPhone("tfusbmd01", "nak-invalid:request:2");
    phonesim::Phone& other = AddPhone("tfusbmd02");
    EXPECT_EQ(Run({"--no", "--station-count", "3"}), 1) << output_ << errors_.Text();

    ExpectImageIn(good);
    ExpectImageIn(other);
    const json report = Report();
    EXPECT_EQ(report["exitStatus"], 1);
    const json failed = EntryOn(report, bad.SlavePath());
    ASSERT_FALSE(failed.is_null()) << report.dump(2);
    EXPECT_EQ(failed["outcome"], "failed");
    EXPECT_EQ(failed["reason"], "Invalid command!!");
    EXPECT_EQ(EntryOn(report, good.SlavePath())["outcome"], "completed");
    EXPECT_EQ(EntryOn(report, other.SlavePath())["outcome"], "completed");
    // The end line of the failing phone carries the reason in parentheses.
    const size_t verdict = output_.find(" (" + bad.SlavePath() + "): failed (Invalid command!!), ");
    ASSERT_NE(verdict, std::string::npos) << output_;
    // rfind gives npos when the verdict is on the first line; npos + 1 wraps to 0, the start of
    // the output.
    const size_t lineStart = output_.rfind('\n', verdict) + 1;
    EXPECT_EQ(output_.compare(lineStart, 6, "Phone "), 0) << output_.substr(lineStart);
    // The status texts are printed as in a lock-step run.
    EXPECT_NE(output_.find(": Invalid command!!\n"), std::string::npos) << output_;
    const auto history = History();
    ASSERT_EQ(history.size(), 3u);
    int failedLines = 0;
    for (const auto& line : history) {
        // One history line per phone; only the failed phone's line has exit status 1.
        failedLines += line["exitStatus"] == 1 ? 1 : 0;
    }
    EXPECT_EQ(failedLines, 1);
}

// A model mismatch asks nobody: --no refuses it (a red text), --yes accepts it.
TEST_F(Station, ModelMismatchIsAnsweredByTheStartsAnswer) {
    const struct {
        const char* answer;
        int status;
        const char* outcome;
    } rows[] = {{"--no", 1, "failed"}, {"--yes", 0, "completed"}};
    // phones_ is cleared first so each row has a single fresh phone; the report file is rewritten
    // by every run.
    for (const auto& row : rows) {
        phones_.clear();
        phonesim::Phone& phone = AddPhone("tfusbmd00", "nak-model:block:3");
        EXPECT_EQ(Run({row.answer, "--station-count", "1"}), row.status) << row.answer << output_;
        const json entry = Report()["entries"][0];
        EXPECT_EQ(entry["outcome"], row.outcome) << row.answer;
        // Only a refused mismatch logs the refused text; an accepted one writes the image instead.
        const bool refused = HasLogText(entry, 3, kModelMismatchRefusedText);
        EXPECT_EQ(refused, row.status != 0) << row.answer << entry["log"];
        if (row.status == 0) {
            ExpectImageIn(phone);
        } else {
            EXPECT_EQ(entry["reason"], kModelMismatchRefusedText);
        }
    }
    // Neither answer led to a [y/n] question on standard error.
    EXPECT_EQ(errors_.Text().find("[y/n]"), std::string::npos);
}

// A phone that has ended and stays in its socket is not started again; the next phone put in
// that socket starts on its entry. The socket is a node that stays while the phones behind it
// change, as a USB socket keeps its COM number.
TEST_F(Station, FinishedPhoneStaysAndTheNextInItsSocketStarts) {
    // The map link points at the socket and the socket at the phone, so a new phone can be put
    // behind the same map link by repointing only the socket.
    const std::string socket = folder_ + "/socket-a";
    phonesim::Phone& first = AddPhone("");
    fs::create_symlink(first.SlavePath(), socket);
    fs::create_symlink(socket, map_ + "/tfusbmd00");
    auto run = RunInBackground({"--no", "--station-count", "3"});
    ASSERT_TRUE(HistoryHolds(1)) << errors_.Text();
    // Holds how many requests the first phone had once it ended, to check later that it is not
    // started again.
    const size_t firstRequests = first.Requests().size();

    phonesim::Phone& second = AddPhone("tfusbmd01");
    ASSERT_TRUE(HistoryHolds(2)) << errors_.Text();
    // The first phone is still linked and has ended, yet got no new request while the second one
    // ran.
    EXPECT_EQ(first.Requests().size(), firstRequests);

    // Taken out, and another phone put in the same socket.
    fs::remove(map_ + "/tfusbmd00");
    // A phone with no link of its own; the socket will point at it.
    phonesim::Phone& third = AddPhone("");
    // The old socket link goes and a new one pointing at the third phone takes its place before
    // the map link comes back.
    fs::remove(socket);
    fs::create_symlink(third.SlavePath(), socket);
    fs::create_symlink(socket, map_ + "/tfusbmd00");
    ASSERT_EQ(run.get(), 0) << output_ << errors_.Text();

    ExpectImageIn(first);
    ExpectImageIn(second);
    ExpectImageIn(third);
    EXPECT_EQ(first.Requests().size(), firstRequests);
    const json entries = Report()["entries"];
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2]["phone"], 3);
    // The third phone reused the first phone's entry and COM number; the second phone, plugged in
    // while the first was still linked, got another entry.
    EXPECT_EQ(entries[2]["entry"], entries[0]["entry"]);
    EXPECT_EQ(entries[2]["com"], entries[0]["com"]);
    EXPECT_NE(entries[1]["entry"], entries[0]["entry"]);
}

// With twenty phones in their sockets, the twenty-first port waits, is named, and starts when a
// finished phone is taken out and its entry is free.
TEST_F(Station, TwentyFirstPortWaitsForAFreeEntry) {
    // A 2 KiB image: twenty-one phones have to be written.
    SetImage(2 * 1024);
    // The loop runs from 0 to kEntryCount inclusive, kEntryCount + 1 phones: one more than there
    // are entries.
    for (unsigned i = 0; i <= kEntryCount; ++i) {
        AddPhone(phonesim::DeviceLinkName(i));
    }
    auto run = RunInBackground({"--no", "--station-count", "21"});
    // Once twenty phones have ended, the last phone still had no request: every entry was held by
    // a finished phone.
    ASSERT_TRUE(HistoryHolds(20)) << errors_.Text();
    const phonesim::Phone& last = *phones_.back();
    EXPECT_TRUE(last.Requests().empty());
    const json taken = History()[0]["entries"][0];
    // Stops the phone of the first history line, removing its link and freeing its entry for the
    // waiting phone.
    for (auto& phone : phones_) {
        if (phone->SlavePath() == taken["device"]) {
            phone->Stop();  // taken out: its link goes
        }
    }
    ASSERT_EQ(run.get(), 0) << output_ << errors_.Text();

    for (const auto& phone : phones_) {
        ExpectImageIn(*phone);
    }
    const json report = Report();
    ASSERT_EQ(report["entries"].size(), 21u);
    const json& waited = report["entries"][20];
    EXPECT_EQ(waited["phone"], 21);
    EXPECT_EQ(waited["device"], last.SlavePath());
    EXPECT_EQ(waited["outcome"], "completed");
    // The waiting phone took the entry freed by the phone taken out.
    EXPECT_EQ(waited["entry"], taken["entry"]);
    const std::string waitingLine = "COM" + std::to_string(waited["com"].get<int>()) + " (" +
                                    last.SlavePath() + "): waiting for a free entry\n";
    const size_t waiting = output_.find(waitingLine);
    EXPECT_NE(waiting, std::string::npos) << output_;
    // The port was named as waiting before its phone started.
    EXPECT_LT(waiting, output_.find("Phone 21 on "));
    EXPECT_EQ(History().size(), 21u);
}

// `--json -`: the station's report is all standard output holds; each phone's lines and the
// verdict go to standard error.
TEST_F(Station, DashPutsTheReportAloneOnStandardOutput) {
    phonesim::Phone& phone = AddPhone("tfusbmd00");
    // "-" as the --json value sends the report to standard output.
    json_ = "-";
    ASSERT_EQ(Run({"--no", "--station-count", "1"}), 0) << output_ << errors_.Text();

    ExpectImageIn(phone);
    // Parsing without exceptions gives a discarded value when standard output holds anything
    // besides the JSON report.
    const json report = json::parse(output_, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << output_;
    EXPECT_EQ(report["mode"], "station");
    ASSERT_EQ(report["entries"].size(), 1u);
    EXPECT_EQ(report["entries"][0]["outcome"], "completed");
    EXPECT_EQ(report["entries"][0]["device"], phone.SlavePath());
    const std::string errors = errors_.Text();
    const std::string name = " on COM" + std::to_string(report["entries"][0]["com"].get<int>()) +
                             " (" + phone.SlavePath() + "): ";
    EXPECT_NE(errors.find(name + "started\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find(name + "completed, 8192 bytes"), std::string::npos) << errors;
    EXPECT_NE(errors.find("\n1 of 1 phones completed\n"), std::string::npos) << errors;
}

// A station that cannot start touches no phone, writes no history line and exits with 2.
TEST_F(Station, RefusedStartExitsWithTwo) {
    // This phone is linked, so a station that did start would take it.
    phonesim::Phone& phone = AddPhone("tfusbmd00");
    const std::string odd = folder_ + "/odd.bin";  // starts at 0x2000: the start question
    // The image starts at 0x2000, not at 0, so the start question is asked; --no refuses it with
    // "User Cancel".
    ASSERT_TRUE(sample::WriteFile(odd, sample::PhoneCodeImage(0x8000, 0x2000, 41)));
    const std::string text = folder_ + "/code.txt";
    // Same bytes as code.bin; only the file name differs, and this file is refused.
    ASSERT_TRUE(sample::WriteFile(text, image_));
    // The row's --code comes after the fixture's own, and the expected errors show it is the one
    // used.
    const struct {
        Args args;
        std::string error;
    } rows[] = {
        {{"--no", "--code", odd}, "User Cancel"},
        {{"--no", "--code", text}, "다운로드용 파일이 아닙니다."},
        {{"--no", "--json", folder_ + "/missing/report.json"}, folder_ + "/missing"},
    };
    // errors_.Text() holds everything written so far, so each row's error is searched in the
    // output of all runs up to it.
    for (const auto& row : rows) {
        EXPECT_EQ(Run(row.args), 2) << row.error;
        EXPECT_NE(errors_.Text().find(row.error), std::string::npos) << row.error << "\n"
                                                                     << errors_.Text();
    }
    EXPECT_TRUE(phone.Requests().empty());
    // No refused start wrote a history line or sent a phone any request.
    EXPECT_TRUE(History().empty());
}

}  // namespace
}  // namespace tarnflow::cli
