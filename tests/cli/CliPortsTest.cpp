// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StderrTap.h"
#include "cli/CliOptions.h"
#include "cli/DownloadRun.h"
#include "cli/HeadlessHost.h"
#include "cli/PortSource.h"
#include "phonesim/DeviceLink.h"
#include "phonesim/Phone.h"
#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/PortNames.h"
#include "sampleimages/SampleImages.h"

namespace tarnflow::cli {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Ports found through a device-map folder: Port Search over its tagged links, or links there
// and appearing while the command line waits for them.
class CliPorts : public ::testing::Test {
  protected:
    void SetUp() override {
        // `errors_` captures standard error for the tests' `Text()` and `WaitFor()` checks.
        ASSERT_TRUE(errors_.Open());
        // Every test's nodes are new: the COM numbers must not run out over a whole run.
        PortNames::ResetForTesting();
        // `mkdtemp` fills in the XXXXXX in place. The folder holds the map, the image and the
        // plain nodes, and TearDown removes all of it.
        char pattern[] = "/tmp/tarnflow-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        map_ = folder_ + "/map";
        fs::create_directory(map_);
        // Points the port search at this test's map folder; the final 1 overwrites any value
        // already set.
        setenv("TARNFLOW_DEVICE_MAP", map_.c_str(), 1);
        // An 8 KiB sample image. ExpectImageIn compares each phone's flash from address 0 over the
        // image's full size.
        image_ = sample::PhoneCodeImage(8 * 1024, 0, 3);
        path_ = folder_ + "/code.bin";
        ASSERT_TRUE(sample::WriteFile(path_, image_));
    }
    void TearDown() override {
        unsetenv("TARNFLOW_DEVICE_MAP");
        // The phones are released before the folder that holds their links is removed.
        phones_.clear();
        fs::remove_all(folder_);
    }
    static phonesim::PhoneOptions LinkedAs(const std::string& link) {
        phonesim::PhoneOptions options;
        options.deviceLink = link;
        return options;
    }
    // Each phone's device link is created in the map folder under the given name. The returned
    // reference stays valid as `phones_` grows, because the vector holds pointers and not the
    // phones themselves.
    phonesim::Phone& AddPhone(const std::string& linkName) {
        auto phone = std::make_unique<phonesim::Phone>();
        EXPECT_TRUE(phone->Start(LinkedAs(map_ + "/" + linkName))) << phone->Error();
        phones_.push_back(std::move(phone));
        return *phones_.back();
    }
    // Unplugged and plugged in again: a fresh phone on a newly opened pseudo-terminal, under its
    // old link.
    static void Replug(phonesim::Phone& phone) {
        // The link is read before Stop, so the restarted phone appears under the same name.
        const std::string link = phone.DeviceLink();
        phone.Stop();
        ASSERT_TRUE(phone.Start(LinkedAs(link))) << phone.Error();
    }
    // A link to a plain file, for tests that never open the port.
    std::string AddLink(const std::string& linkName) {
        // The node is a regular file holding one newline. The map link points to it, and the
        // returned path is what an assignment should resolve that link to.
        const std::string node = folder_ + "/node-" + linkName;
        std::ofstream(node).put('\n');
        fs::create_symlink(node, map_ + "/" + linkName);
        return node;
    }
    int Run(const std::vector<std::string>& extra) {
        // `--no` answers every question with no, so a run never waits for input.
        std::vector<std::string> args = {"--code", path_, "--no"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto parsed = ParseOptions(args);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        ::testing::internal::CaptureStdout();
        const int status = RunDownload(parsed.options);
        output_ = ::testing::internal::GetCapturedStdout();
        return status;
    }
    std::future<int> RunInBackground(const std::vector<std::string>& extra) {
        // The run gets a thread of its own so the test can plug phones in while it waits. The
        // lambda copies `extra` because callers pass a temporary list.
        return std::async(std::launch::async, [this, extra] { return Run(extra); });
    }
    void ExpectImageIn(const phonesim::Phone& phone) {
        EXPECT_EQ(phone.ReadFlash(0, image_.size()), image_) << phone.DeviceLink();
    }

    StderrTap errors_;
    std::string folder_, map_, path_, output_;
    Bytes image_;
    std::vector<std::unique_ptr<phonesim::Phone>> phones_;
};

// The engine as the command line sets it up, for the port assignment alone.
struct CliEngine {
    CliEngine() {
        // The host is given its engine before OnInitDialog runs.
        host.AttachEngine(&engine);
        engine.OnInitDialog();
    }
    std::vector<int> Ports() const {
        std::vector<int> ports;
        for (const auto& e : engine.entries) {
            ports.push_back(e.comPort);
        }
        return ports;
    }

    // Member order matters: the loop uses the clock, the host uses the loop, and the engine uses
    // the host and the clock. Members are initialised in declaration order.
    SteadyClock clock;
    MessageLoop loop{clock};
    HeadlessHost host{loop, QuestionPolicy::No, false};
    CDloadEngine engine{host, clock};
};

TEST_F(CliPorts, SearchTakesTheTaggedDevicesOnly) {
    // The untagged phone sits between two tagged ones. It must get no request, and exactly two
    // entries run.
    phonesim::Phone& first = AddPhone("tfusbmd00");
    phonesim::Phone& other = AddPhone("modem-untagged");
    phonesim::Phone& second = AddPhone("tfusbmd01");
    ASSERT_EQ(Run({"--search"}), 0) << output_;
    ExpectImageIn(first);
    ExpectImageIn(second);
    EXPECT_TRUE(other.Requests().empty());
    EXPECT_NE(output_.find("Entry 2: Downloading Completed."), std::string::npos);
    EXPECT_EQ(output_.find("Entry 3:"), std::string::npos);
}

// The map holds 22 links: an untagged one that sorts first, and 21 tagged ones. Only 20 entries
// exist, so the 21st tagged link is named on standard error as left out. The untagged link is
// never mentioned. The stop callback never asks to stop.
TEST_F(CliPorts, SearchGivesTwentyEntriesInMapOrderAndNamesTheRest) {
    AddLink("a-modem");  // untagged, first in the map's order
    std::vector<std::string> nodes;
    for (unsigned i = 0; i < 21; ++i) {
        nodes.push_back(AddLink(phonesim::DeviceLinkName(i)));
    }
    CliEngine cli;
    PortAssignment assignment;
    const auto parsed = ParseOptions({"--code", path_, "--search"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_TRUE(AssignPorts(parsed.options, cli.engine, assignment, [] { return false; }));

    const auto ports = cli.Ports();
    ASSERT_EQ(assignment.devices.size(), 20u);
    for (unsigned i = 0; i < 20; ++i) {
        // Entry i+1 takes the i-th tagged link in map order. `devices` is keyed by the entry's COM
        // port and records the link name and the node it resolves to.
        ASSERT_EQ(assignment.devices.count(ports[i]), 1u) << "entry " << i + 1;
        EXPECT_EQ(assignment.devices[ports[i]].deviceName, phonesim::DeviceLinkName(i));
        EXPECT_EQ(assignment.devices[ports[i]].node, nodes[i]);
    }
    const std::string errors = errors_.Text();
    EXPECT_NE(errors.find("left out: tfusbmd20 (" + nodes[20] + ")\n"), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("a-modem"), std::string::npos) << errors;
}

TEST_F(CliPorts, WaitPortsTakesThePortsThatArrive) {
    // The run first reports that none of the 2 phones is present. It then ends with status 0 once
    // both arriving phones have been downloaded.
    auto run = RunInBackground({"--wait-ports", "2"});
    ASSERT_TRUE(errors_.WaitFor("Waiting for 2 phone(s), 0 present")) << errors_.Text();
    AddPhone("tfusbmd00");
    AddPhone("tfusbmd01");
    ASSERT_EQ(run.get(), 0) << output_ << errors_.Text();
    for (const auto& phone : phones_) {
        ExpectImageIn(*phone);
    }
}

// Phones plugged in before the start count; one that leaves gives its entry back, and one that
// leaves and comes back is one phone, on its new port.
TEST_F(CliPorts, WaitPortsCountsEachPhonePresentOnce) {
    // Both phones count as present from the start, giving "2 present". The leaving phone's link is
    // removed while its port stays open. The returning phone comes back on a new pseudo-terminal
    // under its old link. With two new phones that makes three, and no fourth entry exists.
    phonesim::Phone& returning = AddPhone("tfusbmd00");
    phonesim::Phone& leaving = AddPhone("tfusbmd01");
    auto run = RunInBackground({"--wait-ports", "3"});
    ASSERT_TRUE(errors_.WaitFor("Waiting for 3 phone(s), 2 present")) << errors_.Text();
    // Its phone keeps its port open: a download that wrongly kept the entry would reach it.
    fs::remove(leaving.DeviceLink());
    Replug(returning);
    phonesim::Phone& second = AddPhone("tfusbmd02");
    phonesim::Phone& third = AddPhone("tfusbmd03");

    ASSERT_EQ(run.get(), 0) << output_ << errors_.Text();
    ExpectImageIn(returning);
    ExpectImageIn(second);
    ExpectImageIn(third);
    EXPECT_TRUE(leaving.Requests().empty());
    EXPECT_EQ(output_.find("Entry 4:"), std::string::npos) << output_;
}

TEST_F(CliPorts, WaitPortsIgnoresUntaggedLinks) {
    // Untagged links never count toward the wait, whether present at the start or arriving later.
    // Only the tagged phone ends it.
    phonesim::Phone& present = AddPhone("modem-untagged");
    auto run = RunInBackground({"--wait-ports", "1"});
    ASSERT_TRUE(errors_.WaitFor("Waiting for 1 phone(s), 0 present")) << errors_.Text();
    phonesim::Phone& arriving = AddPhone("modem-second");
    phonesim::Phone& tagged = AddPhone("tfusbmd00");

    ASSERT_EQ(run.get(), 0) << output_ << errors_.Text();
    ExpectImageIn(tagged);
    EXPECT_TRUE(present.Requests().empty());
    EXPECT_TRUE(arriving.Requests().empty());
}

TEST_F(CliPorts, WaitPortsShortfallDownloadsThePhonesPresentAndFails) {
    AddPhone("tfusbmd00");
    AddPhone("tfusbmd01");
    // After one second only 2 of the 3 phones are present. Both are still downloaded, the run
    // exits with 1, and the shortfall is named.
    EXPECT_EQ(Run({"--wait-ports", "3", "--wait-seconds", "1"}), 1);
    for (const auto& phone : phones_) {
        ExpectImageIn(*phone);
    }
    const std::string errors = errors_.Text();
    EXPECT_NE(errors.find("Only 2 of 3 phones arrived within 1 s.\n"), std::string::npos) << errors;
}

TEST_F(CliPorts, WaitPortsTakesNoMorePhonesThanAskedFor) {
    phonesim::Phone& first = AddPhone("tfusbmd00");
    phonesim::Phone& second = AddPhone("tfusbmd01");
    // Two tagged phones are present but only one is asked for, so only the first in map order is
    // downloaded.
    ASSERT_EQ(Run({"--wait-ports", "1"}), 0) << output_ << errors_.Text();
    ExpectImageIn(first);
    EXPECT_TRUE(second.Requests().empty());
}

// A port that leaves during the wait is no longer an entry's nor in the assignment; a stop ends
// the wait with what is present.
TEST_F(CliPorts, WaitPortsKeepsTheAssignmentRightAndEndsOnStop) {
    // Two plain links and a separate file, `moved`, to which tfusbmd00 is later relinked.
    AddLink("tfusbmd00");
    AddLink("tfusbmd01");
    const std::string moved = folder_ + "/node-moved";
    std::ofstream(moved).put('\n');
    CliEngine cli;
    PortAssignment assignment;
    const auto parsed =
        ParseOptions({"--code", path_, "--wait-ports", "3", "--wait-seconds", "30"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    int polls = 0;
    // On the first poll (polls becomes 1), both links are removed and tfusbmd00 is relinked to
    // `moved`, and the call returns false. The second poll returns true, which stops the wait.
    const auto unplugThenStop = [&] {
        if (polls++ == 0) {
            fs::remove(map_ + "/tfusbmd01");
            fs::remove(map_ + "/tfusbmd00");
            fs::create_symlink(moved, map_ + "/tfusbmd00");
        }
        return polls > 1;
    };
    ASSERT_TRUE(AssignPorts(parsed.options, cli.engine, assignment, unplugThenStop));

    // NumberFor gives the COM number of the relinked node. ResetForTesting in SetUp keeps this
    // numbering fresh for each test.
    const int port = PortNames::NumberFor(moved);
    ASSERT_EQ(assignment.devices.size(), 1u);
    ASSERT_EQ(assignment.devices.count(port), 1u);
    EXPECT_EQ(assignment.devices[port].deviceName, "tfusbmd00");
    const auto ports = cli.Ports();
    // Exactly one entry holds the new port and every other entry reads 0, so the ports of the
    // removed links were given back.
    EXPECT_EQ(std::count(ports.begin(), ports.end(), port), 1);
    EXPECT_EQ(std::count(ports.begin(), ports.end(), 0), kEntryCount - 1);
    EXPECT_EQ(assignment.shortfall, "Only 1 of 3 phones arrived before the wait was stopped.");
}

TEST_F(CliPorts, NoPortArrivingEndsTheWait) {
    // With no phone in the map, the wait ends after one second and the run exits with 1.
    EXPECT_EQ(Run({"--wait-ports", "1", "--wait-seconds", "1"}), 1);
    const std::string errors = errors_.Text();
    EXPECT_NE(errors.find("No Phone is connected."), std::string::npos) << errors;
}

}  // namespace
}  // namespace tarnflow::cli
