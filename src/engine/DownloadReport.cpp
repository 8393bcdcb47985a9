// SPDX-License-Identifier: Apache-2.0
#include "engine/DownloadReport.h"

#include <unistd.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "engine/DloadEngine.h"
#include "platform/FileDigest.h"
#include "platform/PortNames.h"
#include "platform/ReportFiles.h"
#include "platform/SerialDevices.h"
#include "platform/Version.h"

namespace tarnflow {

namespace {

// Keys keep the order the schema lists them in, for people reading a report.
using json = nlohmann::ordered_json;

// Indexed by image kind number: DescribeImages reads kKindNames[kind] for each kind from 0 to
// kImageKindCount - 1, so this order must follow the kind numbering.
constexpr const char* kKindNames[kImageKindCount] = {"code",         "old",      "font",
                                                     "vpx-boot",     "vpx-code", "vpx-font",
                                                     "vpx-contents", "vpx-lfs",  "vpx-factoryfs"};

// Only 0 and 1 have their own names; every other value, including one out of range, is reported as
// compare.
const char* DownloadTypeName(int type) {
    switch (type) {
        case 0:
            return "emergency";
        case 1:
            return "change";
        default:
            return "compare";
    }
}

std::string ReasonFor(EntryOutcome outcome, const std::vector<CTextQItem>& log,
                      const std::string& refusal, const std::string& interruption) {
    // A completed phone has no reason. An interrupted one takes the interruption text. One that
    // never started takes the refusal if there was one, else the ending text of its log. Failed
    // and still-running phones fall to the default and take that ending text too.
    switch (outcome) {
        case EntryOutcome::Completed:
            return "";
        case EntryOutcome::Interrupted:
            return interruption;
        case EntryOutcome::None:
            return refusal.empty() ? EndingText(log) : refusal;
        default:
            return EndingText(log);
    }
}

json ImageJson(const ReportImage& image) {
    return {{"kind", image.kind},
            {"path", image.path},
            {"size", image.size},
            {"sha256", image.sha256 ? json(*image.sha256) : json(nullptr)}};
}

json EntryJson(const ReportEntry& entry) {
    json log = json::array();
    for (const auto& item : entry.log) {
        // Each log line becomes a two-element array of its type and the text ShownText gives for
        // it.
        log.push_back(json::array({item.type, ShownText(item)}));
    }
    json usb = nullptr;
    if (entry.usb) {
        usb = {{"vendorId", entry.usb->vendorId},
               {"productId", entry.usb->productId},
               {"serial", entry.usb->serial}};
    }
    // "entry" goes in first and "phone" only when known. Because the json type keeps insertion
    // order, update then appends the remaining keys after them in the order listed.
    json out = {{"entry", entry.entry}};
    if (entry.phone) {
        out["phone"] = *entry.phone;
    }
    out.update(json{{"com", entry.com},
                    {"device", entry.device},
                    {"socket", entry.socket ? json(*entry.socket) : json(nullptr)},
                    {"usb", usb},
                    {"outcome", entry.outcome},
                    {"reason", entry.reason},
                    {"bytesWritten", entry.bytesWritten},
                    {"retries", entry.retries},
                    {"seconds", entry.seconds}});
    // The start and end times appear only when the record holds them; otherwise the keys are left
    // out, not set to null.
    if (entry.startTime) {
        out["startTime"] = IsoUtcTime(*entry.startTime);
    }
    if (entry.endTime) {
        out["endTime"] = IsoUtcTime(*entry.endTime);
    }
    out["log"] = log;
    return out;
}

}  // namespace

// In compare mode ImageFor returns the new code image for any kind. The read->kind == kind test
// keeps that image from standing in for another checked kind. Such a kind, like one absent from
// the plan or a null plan, is digested from the file on disk instead.
std::vector<ReportImage> DescribeImages(const DownloadSelection& selection,
                                        const DownloadPlan* plan) {
    std::vector<ReportImage> images;
    for (int kind = 0; kind < kImageKindCount; ++kind) {
        if (!selection.check[kind]) {
            continue;
        }
        const std::string& path = selection.imagePath[kind];
        const PlannedImage* read = plan != nullptr ? plan->ImageFor(kind) : nullptr;
        if (read != nullptr && read->kind == kind) {
            images.push_back({kKindNames[kind], path, read->file->FileLength(), read->sha256});
        } else {
            const FileDigest digest = DigestFile(path);
            images.push_back({kKindNames[kind], path, digest.size, digest.sha256});
        }
    }
    return images;
}

void DescribeSelection(const DownloadSelection& selection, const DownloadPlan* plan,
                       DownloadReport& report) {
    report.downloadType = selection.m_nDloadType;
    // The boot area flag is reported only when the new code image is checked, whatever the
    // selection's flag says.
    report.changeBootArea = selection.check[KIND_CODE_NEW] && selection.m_bChangeBootArea;
    // Reset first so a report that is filled again does not keep a font address from an earlier
    // selection.
    report.fontStartAddress.reset();
    if (selection.check[KIND_FONT]) {
        report.fontStartAddress = selection.fontStartAddress;
    }
    report.images = DescribeImages(selection, plan);
}

DownloadVerdict VerdictOf(const std::vector<ReportEntry>& entries) {
    DownloadVerdict verdict;
    for (const auto& entry : entries) {
        ++verdict.phones;
        // Outcomes are compared by the names OutcomeName gives. Anything neither completed nor
        // interrupted counts as failed and is listed with its reason.
        if (entry.outcome == "completed") {
            ++verdict.completed;
            continue;
        }
        ++(entry.outcome == "interrupted" ? verdict.interrupted : verdict.failed);
        verdict.failures.push_back({entry.entry, entry.com, entry.outcome, entry.reason});
    }
    return verdict;
}

// A device known only by its port: the node name from PortNames, with the rest filled in by
// AddNodeIdentity.
SerialDevice KnownDevice(int com) {
    SerialDevice known{"", PortNames::NodeFor(com), "", {}};
    AddNodeIdentity(known);
    return known;
}

std::vector<ReportEntry> DescribeEntries(const CDloadEngine& engine,
                                         const std::array<int, kEntryCount>& downloadPorts,
                                         const std::function<SerialDevice(int com)>& deviceOf,
                                         const std::string& refusal,
                                         const std::string& interruption) {
    std::vector<ReportEntry> entries;
    for (int i = 0; i < kEntryCount; ++i) {
        // A port of 0 marks an unused slot. Reported entries are numbered from 1, so slot 0 is
        // entry 1.
        if (downloadPorts[i] == 0) {
            continue;
        }
        const EntryRecord& e = engine.entries[i];
        const SerialDevice device = deviceOf(downloadPorts[i]);
        ReportEntry r;
        r.entry = i + 1;
        r.com = downloadPorts[i];
        r.device = device.node;
        if (!device.physicalPath.empty()) {
            r.socket = device.physicalPath;
        }
        r.usb = device.usb;
        r.log = e.textQueue.Log();
        // A signal before the download got going stops entries that never started too.
        const EntryOutcome outcome = e.outcome == EntryOutcome::None && !interruption.empty()
                                         ? EntryOutcome::Interrupted
                                         : e.outcome;
        r.outcome = OutcomeName(outcome);
        r.reason = ReasonFor(outcome, r.log, refusal, interruption);
        // The engine's original outcome is tested here, not the substituted one. An entry
        // interrupted before it started keeps the default byte, retry and time values.
        if (e.outcome != EntryOutcome::None) {
            r.bytesWritten = e.bytesWritten;
            r.retries = e.retries;
            // Seconds are zero when the end is not after the start. For example, startMs 1000 and
            // endMs 4500 give 3.5.
            r.seconds = e.endMs > e.startMs ? (e.endMs - e.startMs) / 1000.0 : 0.0;
        }
        entries.push_back(std::move(r));
    }
    return entries;
}

ReportEntry DescribePhone(const CDloadEngine& engine, int i, const SerialDevice& device) {
    const EntryRecord& e = engine.entries[i];
    ReportEntry r;
    r.entry = i + 1;
    r.phone = e.phone;
    r.com = engine.downloadPorts[i];
    r.device = device.node;
    if (!device.physicalPath.empty()) {
        r.socket = device.physicalPath;
    }
    r.usb = device.usb;
    r.log = e.textQueue.Log();
    r.outcome = OutcomeName(e.outcome);
    // A single phone's record carries no refusal, and its interruption text comes from the engine.
    r.reason = ReasonFor(e.outcome, r.log, "", engine.InterruptionReason());
    r.bytesWritten = e.bytesWritten;
    r.retries = e.retries;
    r.seconds = e.endMs > e.startMs ? (e.endMs - e.startMs) / 1000.0 : 0.0;
    r.startTime = e.phoneStart;
    r.endTime = e.phoneEnd;
    return r;
}

DownloadReport PhoneRecord(const DownloadReport& station, const ReportEntry& phone,
                           int exitStatus) {
    // The station report is copied whole. Mode, times and exit status are then replaced, and the
    // entries are narrowed to this phone alone. A phone time that is not set falls back to the
    // station's.
    DownloadReport record = station;
    record.mode = kStationMode;
    record.startTime = phone.startTime.value_or(station.startTime);
    record.endTime = phone.endTime.value_or(station.endTime);
    record.exitStatus = exitStatus;
    record.entries = {phone};
    return record;
}

DownloadReport ReportOfDownload(const CDloadEngine& engine, const std::string& toolName,
                                const std::function<SerialDevice(int com)>& deviceOf,
                                const std::string& refusal, const std::string& interruption) {
    DownloadReport report;
    report.toolName = toolName;
    report.host = HostName();
    report.startTime = engine.downloadStartTime;
    report.endTime = std::chrono::system_clock::now();
    DescribeSelection(engine.Plan().selection, &engine.Plan(), report);
    report.entries = DescribeEntries(engine, engine.downloadPorts, deviceOf, refusal, interruption);
    report.exitStatus = ExitStatusOf(report.entries);
    return report;
}

bool AppendToHistory(const DownloadReport& report, std::string& error) {
    const std::string path = HistoryFilePath();
    // An empty history path means no history is kept, and that counts as success. Each report is
    // appended as one compact line, since an indent of -1 puts no line breaks in it.
    return path.empty() || AppendLine(path, ReportToJson(report, -1), error);
}

int ExitStatusOf(const std::vector<ReportEntry>& entries) {
    // A download with no phones, or with any phone not completed, exits with 1.
    if (entries.empty()) {
        return 1;
    }
    for (const auto& entry : entries) {
        if (entry.outcome != "completed") {
            return 1;
        }
    }
    return 0;
}

const char* OutcomeName(EntryOutcome outcome) {
    switch (outcome) {
        case EntryOutcome::Completed:
            return "completed";
        case EntryOutcome::Interrupted:
            return "interrupted";
        default:
            return "failed";
    }
}

std::string IsoUtcTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // gmtime_r converts the time to UTC and is POSIX. The format keeps whole seconds only, so
    // fractions of a second are dropped.
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string HostName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps its zeroed last byte, so the name stays
    // terminated even if it is cut short.
    if (gethostname(name, sizeof name - 1) != 0) {
        return "";
    }
    return name;
}

std::string ReportToJson(const DownloadReport& report, int indent) {
    json images = json::array();
    for (const auto& image : report.images) {
        images.push_back(ImageJson(image));
    }
    json entries = json::array();
    for (const auto& entry : report.entries) {
        entries.push_back(EntryJson(entry));
    }
    const json root = {{"schemaVersion", 1},
                       {"tool", {{"name", report.toolName}, {"version", kTarnflowVersion}}},
                       {"host", report.host},
                       {"mode", report.mode},
                       {"startTime", IsoUtcTime(report.startTime)},
                       {"endTime", IsoUtcTime(report.endTime)},
                       {"downloadType", DownloadTypeName(report.downloadType)},
                       {"changeBootArea", report.changeBootArea},
                       {"fontStartAddress",
                        report.fontStartAddress ? json(*report.fontStartAddress) : json(nullptr)},
                       {"images", images},
                       {"exitStatus", report.exitStatus},
                       {"entries", entries}};
    // Invalid UTF-8 in any text, such as garbage a phone sent, is replaced rather than making dump
    // throw.
    return root.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace tarnflow
