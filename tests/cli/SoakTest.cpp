// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/DownloadRun.h"
#include "phonesim/FaultOption.h"
#include "phonesim/Phone.h"
#include "sampleimages/SampleImages.h"

namespace tarnflow::cli {
namespace {

using Bytes = std::vector<uint8_t>;

// Each run starts this many simulated phones; kStart is where the code begins in the image and in
// flash.
constexpr int kPhones = 20;
constexpr uint32_t kStart = 0x4000;

// Faults that end quickly, one way or the other; the seeded generator picks some for each run.
const char* const kFaults[] = {
    "lose-block-answer:3",        "damage-request-answer:1", "damage-block-answer:7",
    "nak-resend:block:2",         "nak-invalid:request:2",   "nak-failed:block:4",
    "nak-failed:block:6:damaged", "unplug-block:5",          "raw-xonxoff",
    "xoff-during-erase",          "silent-request:0",
};

// In /proc/self/statm, the first field is the total program size and the second is the resident
// size, both in pages; with 4096-byte pages, each page counts as 4 KiB. If the file cannot be
// read, the result is 0.
long ResidentKib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The lines the run printed for one entry, to say why it did not complete.
std::string EntryLines(const std::string& output, int entry) {
    // Only lines beginning "Entry N" followed by ':' or ' ' are kept, so entry 1 does not pick up
    // lines of entry 12.
    const std::string prefix = "Entry " + std::to_string(entry + 1);
    std::string lines;
    size_t at = 0;
    while (at < output.size()) {
        // The last line may have no newline; find then gives npos, the min clamps it to the end,
        // and at = end + 1 ends the loop.
        const size_t end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size() &&
            (line[prefix.size()] == ':' || line[prefix.size()] == ' ')) {
            lines += line + "\n";
        }
        at = end + 1;
    }
    return lines;
}

// atoi gives 0 for text that is not a number, so such values and anything below 1 fall back to 3
// runs.
int SoakRuns() {
    const char* runs = std::getenv("TARNFLOW_SOAK_RUNS");
    return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 3;
}

// Twenty phones, downloads one after another with seeded random faults: every run ends, no
// healthy phone fails, no phone is reported completed with a wrong flash, and (in a long run)
// the memory stays flat. TARNFLOW_SOAK_RUNS=30 gives the long run.
TEST(Soak, DownloadsInARowWithRandomFaults) {
    char pattern[] = "/tmp/tarnflow-soak-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const Bytes image = sample::PhoneCodeImage(kStart + 12 * 1024, kStart, 99);
    const std::string path = folder + "/code.bin";
    ASSERT_TRUE(sample::WriteFile(path, image));
    // The bytes from kStart onward are what must end up in each phone's flash at kStart.
    const Bytes code(image.begin() + kStart, image.end());

    // The fixed seed makes the faults drawn for every run the same each time the test is run.
    std::mt19937 random(20261211);
    std::vector<long> resident;
    const int runs = SoakRuns();
    for (int run = 0; run < runs; ++run) {
        std::vector<phonesim::FaultSettings> faults(kPhones);
        std::vector<bool> faulty(kPhones, false);
        // The same phone can be drawn more than once, so a run may have fewer than three faulty
        // phones.
        for (int k = 0; k < 3; ++k) {
            const int phone = static_cast<int>(random() % kPhones);
            const char* option = kFaults[random() % std::size(kFaults)];
            std::string error;
            ASSERT_TRUE(
                phonesim::ApplyFaultOption(std::to_string(phone) + ":" + option, faults, error));
            faulty[phone] = true;
        }
        std::vector<std::unique_ptr<phonesim::Phone>> phones;
        std::vector<std::string> args = {"--code", path, "--no"};
        // Ports are added in phone order, so the summary for phone i is labelled "Entry i+1".
        for (int i = 0; i < kPhones; ++i) {
            phones.push_back(std::make_unique<phonesim::Phone>());
            phonesim::PhoneOptions options;
            options.faults = faults[i];
            ASSERT_TRUE(phones.back()->Start(options)) << phones.back()->Error();
            args.insert(args.end(), {"--port", phones.back()->SlavePath()});
        }
        const auto parsed = ParseOptions(args);
        ASSERT_TRUE(parsed.ok);
        ::testing::internal::CaptureStdout();
        RunDownload(parsed.options);
        const std::string output = ::testing::internal::GetCapturedStdout();
        for (int i = 0; i < kPhones; ++i) {
            // The leading newline and " (COM" anchor the match at the start of a line and exclude
            // entry 12 when seeking entry 1; rfind takes the last such line. The nine characters
            // after "): " must read "completed".
            const std::string summary = "\nEntry " + std::to_string(i + 1) + " (COM";
            const size_t at = output.rfind(summary);
            ASSERT_NE(at, std::string::npos) << output;
            const bool completed = output.compare(output.find("): ", at) + 3, 9, "completed") == 0;
            const bool flashRight = phones[i]->ReadFlash(kStart, code.size()) == code;
            // A faulty phone may fail, but a completed report must always mean the flash is right.
            if (!faulty[i]) {
                EXPECT_TRUE(completed && flashRight) << "run " << run << " phone " << i << "\n"
                                                     << EntryLines(output, i);
            } else if (completed) {
                EXPECT_TRUE(flashRight) << "run " << run << " phone " << i << "\n"
                                        << EntryLines(output, i);
            }
        }
        // The phones are destroyed before each reading, so every sample is taken with no phone
        // alive.
        phones.clear();
        resident.push_back(ResidentKib());
    }
    std::filesystem::remove_all(folder);
    // Memory is judged only in long runs. resident[4] is the fifth run, and since the loop
    // includes it, highest is at least that value; growth must stay under 2048 KiB.
    if (runs >= 10) {
        // From the fifth download on, the memory must not grow.
        long highest = 0;
        for (size_t k = 4; k < resident.size(); ++k) {
            highest = std::max(highest, resident[k]);
        }
        EXPECT_LT(highest - resident[4], 2048) << "resident KiB grew from " << resident[4];
    }
}

}  // namespace
}  // namespace tarnflow::cli
