// SPDX-License-Identifier: Apache-2.0
#include "cli/CliOptions.h"

#include "engine/FontAddress.h"
#include "engine/ImageFiles.h"
#include "engine/WholeNumber.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string_view>

namespace tarnflow::cli {

namespace {

// Pairs an image option with the kind index that addresses both selection.imagePath and
// selection.check.
struct ImageOption {
    const char* name;
    int kind;
};

// AddOptions binds each entry's path and ReadOptions marks it chosen, both through the same kind
// index. NeededValue answers "a file" for any name listed here, so adding an image means adding a
// row here.
constexpr ImageOption kImageOptions[] = {
    {"--code", KIND_CODE_NEW},
    {"--old", KIND_CODE_OLD},
    {"--font", KIND_FONT},
    {"--vpx-boot", KIND_VPX_BOOT},
    {"--vpx-code", KIND_VPX_CODE},
    {"--vpx-font", KIND_VPX_FONT},
    {"--vpx-contents", KIND_VPX_CONTENTS},
    {"--vpx-lfs", KIND_VPX_LFS},
    {"--vpx-factoryfs", KIND_VPX_FACTORYFS},
};

// The options other than the images that take a value, and what that value is.
struct ValueOption {
    const char* name;
    const char* needs;
};

// Every option that takes a value and is not an image must be listed here. If one is missing,
// CheckValuesPresent skips it and CLI11 handles an empty value its own way. The second field is
// the text that follows "needs" in the error message.
constexpr ValueOption kValueOptions[] = {
    {"--font-address", "a hexadecimal address"},
    {"--type", "emergency, change or compare"},
    {"--port", "a device path"},
    {"--wait-ports", "a count from 1 to 20"},
    {"--wait-seconds", "a number of seconds"},
    {"--station-count", "a count of phones"},
    {"--json", "a file"},
    {"--block-gap-ms", "whole milliseconds from 0 to 1000"},
};

// The texts in kValueOptions and ApplyWords spell out 1000, so this stops the build if the limit
// changes without them.
static_assert(kMaxBlockGapMs == 1000, "the block gap's texts here name its limit");

// These are passed to add_flag in CLI11's name syntax and read back only through app.count; IsFlag
// compares against the long name alone.
constexpr const char* kFlags[] = {"--boot-change", "--search",  "--yes",        "--no",
                                  "-h,--help",     "--version", "--list-ports", "--station"};

// The most phones --station-count takes: a station's count, not a limit anyone reaches.
constexpr int kMaxStationCount = 1000000;

// The long name of a flag, "--help" for "-h,--help".
std::string_view LongName(std::string_view flag) {
    // For example, "-h,--help" has its comma at 2 and yields "--help", while "--yes" has no comma
    // and is returned whole.
    const size_t comma = flag.find(',');
    return comma == std::string_view::npos ? flag : flag.substr(comma + 1);
}

// "-h" never matches here because only long names are compared; IsKnownOption adds it separately.
bool IsFlag(std::string_view name) {
    return std::any_of(std::begin(kFlags), std::end(kFlags),
                       [&](const char* flag) { return name == LongName(flag); });
}

// The values read as text, turned into settings once CLI11 has read them all.
struct ValueWords {
    // The values are kept as text so that ApplyWords can refuse them with its own messages instead
    // of CLI11's conversion errors.
    std::string type;
    std::string waitPorts;
    std::string waitSeconds;
    std::string blockGap;
    std::string stationCount;
};

// What the option's value is, or null for an option that takes none.
const char* NeededValue(std::string_view name) {
    const bool image = std::any_of(std::begin(kImageOptions), std::end(kImageOptions),
                                   [&](const ImageOption& opt) { return name == opt.name; });
    if (image) {
        return "a file";
    }
    const auto other = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                    [&](const ValueOption& opt) { return name == opt.name; });
    return other == std::end(kValueOptions) ? nullptr : other->needs;
}

// CLI11 drops an empty value and reads "--opt=" as "--opt" taking the next word, so a missing or
// empty value is refused here first. Like CLI11, "--opt WORD" takes WORD whatever it looks like.
// A flag given a value ("--search=no") is refused here too, in words of our own.
std::string CheckValuesPresent(const std::vector<std::string>& args) {
    // Words after "--" are never treated as options.
    for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        const std::string& arg = args[i];
        const size_t equals = arg.find('=');
        // Without '=' the name is the whole word, since substr with npos takes everything.
        const std::string name = arg.substr(0, equals);
        // For example, "--search=no" is refused as "--search takes no value".
        if (equals != std::string::npos && IsFlag(name)) {
            return name + " takes no value";
        }
        const char* needs = NeededValue(name);
        if (needs == nullptr) {
            continue;
        }
        // A joined value must have at least one character after '='. A separate value must be a
        // next word that is not empty. So "--port=", a "--port" at the very end and "--port ''"
        // are all refused with "--port needs a device path".
        const bool present = equals != std::string::npos
                                 ? equals + 1 < arg.size()
                                 : i + 1 < args.size() && !args[i + 1].empty();
        if (!present) {
            return name + " needs " + needs;
        }
        if (equals == std::string::npos) {
            // The value word is skipped so that a value such as "--yes" is not itself checked as
            // an option.
            ++i;
        }
    }
    return "";
}

void AddOptions(CLI::App& app, CliOptions& o, ValueWords& words) {
    app.set_help_flag();  // the usage text is our own, so --help is an ordinary flag
    app.allow_extras();   // unknown words are reported by name after the parse
    // A repeated option takes its last value, and "--search=false" is refused, not a search.
    app.option_defaults()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->disable_flag_override();
    // Each image option writes its path into the slot for its kind, so every kind has its own
    // file.
    for (const ImageOption& image : kImageOptions) {
        app.add_option(image.name, o.selection.imagePath[image.kind]);
    }
    app.add_option("--font-address", o.selection.m_strFontAddress);
    app.add_option("--type", words.type);
    app.add_option("--port", o.ports)->allow_extra_args(false);  // one path per --port
    app.add_option("--wait-ports", words.waitPorts);
    app.add_option("--wait-seconds", words.waitSeconds);
    app.add_option("--json", o.jsonPath);
    app.add_option("--block-gap-ms", words.blockGap);
    app.add_option("--station-count", words.stationCount);
    // Flags are bound to no variable; ApplyFlags and ReadOptions read them through app.count.
    for (const char* flag : kFlags) {
        app.add_flag(flag);
    }
}

// On an unknown word, type is left unchanged and false is returned.
bool ParseType(const std::string& text, int& type) {
    if (text == "emergency") {
        type = 0;
    } else if (text == "change") {
        type = 1;
    } else if (text == "compare") {
        type = DOWNLOAD_COMPARE;
    } else {
        return false;
    }
    return true;
}

std::string ApplyWords(const CLI::App& app, const ValueWords& words, CliOptions& o) {
    // Only options that were actually given are checked, so an absent option keeps the default
    // from CliOptions.
    if (app.count("--type") && !ParseType(words.type, o.selection.m_nDloadType)) {
        return "unknown download type: " + words.type;
    }
    if (app.count("--wait-ports") &&
        !ParseWholeNumber(words.waitPorts, 1, kEntryCount, o.waitPorts)) {
        return "--wait-ports needs a count from 1 to 20";
    }
    if (app.count("--wait-seconds") &&
        !ParseWholeNumber(words.waitSeconds, 1, 86400, o.waitSeconds)) {
        return "--wait-seconds needs a number of seconds";
    }
    if (app.count("--station-count") &&
        !ParseWholeNumber(words.stationCount, 1, kMaxStationCount, o.stationCount)) {
        return "--station-count needs a count of phones from 1";
    }
    if (app.count("--block-gap-ms") && !ParseBlockGapMs(words.blockGap, o.selection.blockGapMs)) {
        return "--block-gap-ms needs whole milliseconds from 0 to 1000";
    }
    return "";
}

std::string ApplyFlags(const CLI::App& app, CliOptions& o) {
    // Giving both flags, or either one twice, yields a count above 1 and is refused.
    const size_t answers = app.count("--yes") + app.count("--no");
    if (answers > 1) {
        return "give --yes or --no once";
    }
    if (answers == 1) {
        // questionsGiven tells Download that the answer came from the command line, so it does not
        // replace it with No when standard input is not a terminal.
        o.questions = app.count("--yes") ? QuestionPolicy::Yes : QuestionPolicy::No;
        o.questionsGiven = true;
    }
    o.selection.m_bChangeBootArea = app.count("--boot-change") ? 1 : 0;
    o.search = app.count("--search") > 0;
    o.station = app.count("--station") > 0;
    o.help = app.count("--help") > 0;
    o.version = app.count("--version") > 0;
    o.listPorts = app.count("--list-ports") > 0;
    return "";
}

std::string ReadOptions(const std::vector<std::string>& args, CliOptions& o) {
    CLI::App app;
    ValueWords words;
    AddOptions(app, o, words);
    // CLI11's vector overload of parse expects the arguments last-first, so the list is reversed
    // to keep the user's order, for example of repeated --port paths.
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 reads from the back
    try {
        app.parse(reversed);
    } catch (const CLI::Error& error) {
        return error.what();
    }
    // Unknown words are collected because of allow_extras; only the first one is reported.
    const std::vector<std::string> unknown = app.remaining();
    if (!unknown.empty()) {
        const std::string& word = unknown.front();
        // A lone "-" or "--" is reported as an unexpected argument, not as an unknown option.
        const bool option = word.size() > 1 && word[0] == '-' && word != "--";
        return (option ? "unknown option '" : "unexpected argument '") + word + "'";
    }
    for (const ImageOption& image : kImageOptions) {
        // An image counts as chosen when its option appeared, whatever path it was given.
        o.selection.check[image.kind] = app.count(image.name) ? 1 : 0;
    }
    // Flags are applied only after all values have been accepted, so only the first error is
    // returned.
    const std::string error = ApplyWords(app, words, o);
    return error.empty() ? ApplyFlags(app, o) : error;
}

// The checks across options, for a run that downloads.
std::string CheckRun(const CliOptions& o) {
    // Counts the ways ports were given. For example, --port a --search gives 2 and is refused, and
    // giving none gives 0, which is also refused outside station mode.
    const int sources = (o.ports.empty() ? 0 : 1) + (o.search ? 1 : 0) + (o.waitPorts ? 1 : 0);
    if (o.stationCount != 0 && !o.station) {
        return "--station-count belongs to --station";
    }
    if (o.station && sources != 0) {
        return "--station finds its phones itself: leave out --port, --search and --wait-ports";
    }
    if (!o.station && sources != 1) {
        return "give the phones' ports one way: --port PATH..., --search or --wait-ports N";
    }
    // Repeated --port options add up, and there may be no more of them than there are entries.
    if (o.ports.size() > static_cast<size_t>(kEntryCount)) {
        return "at most 20 ports";
    }
    // The font address and the font image must be given together, in both directions.
    if (!o.selection.check[KIND_FONT] && !o.selection.m_strFontAddress.empty()) {
        return "--font-address belongs to --font";
    }
    if (o.selection.check[KIND_FONT] && o.selection.m_strFontAddress.empty()) {
        return "--font needs --font-address HEX";
    }
    return "";
}

// A download option's value is not read as an option, whatever it looks like.
bool IsSummaryRun(const std::vector<std::string>& args) {
    // --json is not skipped, because in summary mode it takes no file. Thus "--json --summary" is
    // still detected as a summary run, while in "--port --summary" the second word is read as the
    // port's path.
    for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        // rfind with position 0 is a prefix test, so this matches "--summary=x" as well.
        if (args[i] == "--summary" || args[i].rfind("--summary=", 0) == 0) {
            return true;
        }
        if (NeededValue(args[i]) != nullptr && args[i] != "--json") {
            ++i;
        }
    }
    return false;
}

bool IsKnownOption(std::string_view name) {
    // Adds "-h" because IsFlag compares only long names.
    return IsFlag(name) || NeededValue(name) != nullptr || name == "-h";
}

// --summary reads the history and touches no phone: it takes --days N and --json (no file, or
// "-" for standard output) and refuses every download option.
std::string ReadSummaryOptions(const std::vector<std::string>& args, CliOptions& o) {
    // The summary flag is set even when a later word is refused.
    o.summary = true;
    constexpr const char* kJsonNoFile =
        "--summary --json prints on standard output: give no file (or -)";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const bool joined = equals != std::string::npos;
        const bool hasNext = i + 1 < args.size();
        // For example, "--summary=1" or "--help=x" is refused.
        if ((name == "--summary" || name == "--help" || name == "-h") && joined) {
            return name + " takes no value";
        }
        if (name == "--summary") {
            continue;
        }
        if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--days") {
            // A separate value consumes the next word whatever it is. At the end of the arguments
            // an empty string is passed to ParseWholeNumber.
            const std::string value = joined ? arg.substr(equals + 1) : hasNext ? args[++i] : "";
            if (!ParseWholeNumber(value, 1, kMaxSummaryDays, o.summaryDays)) {
                return "--days needs a count of days from 1 to 366";
            }
        } else if (name == "--json") {
            const std::string next = hasNext ? args[i + 1] : "";
            // Joined, only "--json=-" is accepted. Separate, a next word that is missing, empty or
            // starts with '-' is accepted, while "--json out.json" is refused.
            if (joined ? arg.substr(equals + 1) != "-" : !next.empty() && next[0] != '-') {
                return kJsonNoFile;
            }
            // "--json -" consumes the "-" here, so it is not later read as an unexpected argument.
            if (!joined && next == "-") {
                ++i;
            }
            o.summaryJson = true;
        } else if (IsKnownOption(name)) {
            return "--summary takes only --days N and --json: leave out " + name;
        } else {
            const bool option = arg.size() > 1 && arg[0] == '-' && arg != "--";
            return (option ? "unknown option '" : "unexpected argument '") + arg + "'";
        }
    }
    return "";
}

// --days means nothing to a download.
std::string CheckNoSummaryOptions(const std::vector<std::string>& args) {
    // The value of a value-taking option is skipped, so "--port --days" reads "--days" as a port
    // path instead of refusing it.
    for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--days" || args[i].rfind("--days=", 0) == 0) {
            return "--days belongs to --summary";
        }
        if (NeededValue(args[i]) != nullptr) {
            ++i;  // its value, whatever it looks like
        }
    }
    return "";
}

}  // namespace

std::string CheckSelection(const DownloadSelection& selection) {
    // Both groups chosen or neither is refused. For example, --code together with --vpx-boot makes
    // both checks true and gives the one-group message.
    if (selection.IsPhoneImageChosen() == selection.IsVpxImageChosen()) {
        return selection.IsPhoneImageChosen()
                   ? "Choose images of one group only: Phone (--code, --font) or VPX (--vpx-*)."
                   : "No image chosen: give --code, --font or one of the --vpx-* images.";
    }
    // The extension of each chosen file is checked against its kind; the first mismatch ends the
    // checks.
    for (int kind = 0; kind < kImageKindCount; ++kind) {
        if (selection.check[kind] && !HasImageExtension(selection.imagePath[kind], kind)) {
            return "다운로드용 파일이 아닙니다.\n" + selection.imagePath[kind];
        }
    }
    if (selection.check[KIND_FONT]) {
        uint32_t address = 0;
        // The parsed address is discarded here; only the outcome of the check matters.
        switch (ParseFontAddress(selection.m_strFontAddress, address)) {
            case FontAddressCheck::Empty:
                return kFontAddressEmptyText;
            case FontAddressCheck::Malformed:
                return kFontAddressMalformedText;
            case FontAddressCheck::Ok:
                break;
        }
    }
    if (selection.m_bChangeBootArea && !selection.check[KIND_CODE_NEW]) {
        return "--boot-change needs --code.";
    }
    // A compare run needs both the new and the old code image.
    if (selection.m_nDloadType == DOWNLOAD_COMPARE &&
        (!selection.check[KIND_CODE_NEW] || !selection.check[KIND_CODE_OLD])) {
        return "--type compare needs --code and --old.";
    }
    return "";
}

// The steps run in order and stop at the first error: detect a summary run, refuse --days, check
// that values are present, parse with CLI11, then apply the checks across options. A summary run
// skips all the download steps.
ParseResult ParseOptions(const std::vector<std::string>& args) {
    ParseResult result;
    CliOptions& o = result.options;
    if (IsSummaryRun(args)) {
        result.error = ReadSummaryOptions(args, o);
        result.ok = result.error.empty();
        return result;
    }
    result.error = CheckNoSummaryOptions(args);
    if (result.error.empty()) {
        result.error = CheckValuesPresent(args);
    }
    if (result.error.empty()) {
        result.error = ReadOptions(args, o);
    }
    // Help, version and port listing touch no phone, so they skip the checks on ports and fonts.
    if (result.error.empty() && !o.help && !o.version && !o.listPorts) {
        result.error = CheckRun(o);
    }
    result.ok = result.error.empty();
    return result;
}

std::string UsageErrorText(const std::string& error) {
    return "tarnflow-cli: " + error + "\nTry 'tarnflow-cli --help' for more information.\n";
}

const char* UsageText() {
    // The limits in this text must match the constants the parser checks, such as twenty entries,
    // a 1000 ms block gap and 366 days.
    return R"(usage: tarnflow-cli IMAGES [--type emergency|change|compare] PORTS [options]
       tarnflow-cli --summary [--days N] [--json]

Writes firmware images into phones through their serial boot loaders, up to twenty at once.

Images (one group only):
  Phone:  --code FILE.bin [--boot-change]    Phone Code (NEW), optionally with its boot area
          --font FILE.bin --font-address HEX  Phone Font at a hexadecimal address: up to
                                              eight hex digits, 0x optional
          --old FILE.bin                      Phone Code (OLD), compared with --code
  VPX:    --vpx-boot FILE.bin  --vpx-code FILE.bin  --vpx-font FILE.bin
          --vpx-contents FILE.rbin  --vpx-lfs FILE.lfs  --vpx-factoryfs FILE.ffs
  --type emergency|change|compare   download type (default emergency); compare compares
                                    --old with --code first and writes only what changed
Ports (one way):
  --port PATH            a phone's serial device; repeat for more, one entry each, in order
  --search               Port Search: the tagged devices of the device map
                         (TARNFLOW_DEVICE_MAP folder, else udev's ttys; tag
                         TARNFLOW_DEVICE_TAG, default "tfusbmd")
  --wait-ports N         wait for N tagged phones, counting those already plugged in;
                         one that unplugs frees its entry
  --wait-seconds S       how long --wait-ports waits (default 60); with fewer phones the
                         download runs on those present and the exit status is 1
Station mode (instead of the ports above):
  --station              run until stopped: every tagged phone Port Search sees starts the
                         moment its port appears (those present at the start at once), runs
                         every image on its own and ends with its own verdict; up to twenty at
                         once, later ones wait for a free entry. The first SIGINT, SIGTERM or
                         SIGHUP starts no new phone and lets the running ones finish; a second
                         interrupts them. Each phone's record goes to the history when it ends
  --station-count N      start at most N phones and end when all N have ended
Phones:
  --block-gap-ms N       wait N ms (0 to 1000, default 0) between a block's acknowledgement
                         and the next 1024-byte block, for phones that need time between
                         blocks; at most 1000 so a held block still goes out well within the
                         shortest transfer time-out (3 s)
Questions (start address, model version):
  --yes | --no           answer them; without, asked on the terminal, else No
Output:
  --json FILE            write the run's report (JSON, described in
                         /usr/share/doc/tarnflow/report.md); - for standard output, which
                         then holds the report alone (the run's own lines go to standard
                         error); every run is also appended to the history file
                         (TARNFLOW_HISTORY, default ~/.local/state/tarnflow/history.jsonl;
                         empty: none)
History summary (instead of a download):
  --summary              print the history file's figures for today: per socket (COM number)
                         the phones completed and failed and the yield, "<< stands out" on a
                         socket that fails far more often than the others, the totals and
                         the failure reasons, most frequent first
  --days N               today and the N-1 days before it (1 to 366, default 1)
  --json                 the same as one JSON object on standard output (no file, or -)
Other:
  --list-ports           list what Port Search sees, one line per serial device: device
                         name, node, COM number, socket, VID:PID, serial and whether it
                         carries the driver tag; then exit
  --help, -h             show this text
  --version              show the program's version
An option's value may follow it (--port PATH) or be joined with = (--port=PATH).
Exit status: 0 every phone completed; 1 a phone failed, fewer phones arrived than awaited or
             the download was refused; 2 bad usage, a malformed font address, an image
             refused for what the file is or a report that cannot be written; 128 + N
             stopped by signal N (130 Ctrl-C).
  --station: 0 every phone it started completed (also none); 1 a phone failed; 2 the
             station could not start (bad usage, an image refused, a report that cannot be
             written); 128 + N phones were interrupted by signal N.
  --summary: 0 the summary was printed (also of an empty or missing history); 2 bad usage,
             a history that cannot be read or that is turned off (TARNFLOW_HISTORY empty).
)";
}

}  // namespace tarnflow::cli
