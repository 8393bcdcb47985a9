// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <functional>

#include "cli/CliOptions.h"
#include "cli/DownloadRun.h"
#include "cli/HeadlessHost.h"

namespace tarnflow::cli {
namespace {

using Args = std::vector<std::string>;

// Parses one full command line and checks where each option lands: `--code` sets both the check
// flag and the path of KIND_CODE_NEW, and each repeated `--port` adds its path in the order given.
TEST(CliOptions, ImagesPortsAndAnswers) {
    const auto parsed = ParseOptions({"--code", "a.bin", "--boot-change", "--port", "/dev/pts/1",
                                      "--port", "/dev/pts/2", "--yes", "--json", "r.json"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const CliOptions& o = parsed.options;
    EXPECT_EQ(o.selection.check[KIND_CODE_NEW], 1);
    EXPECT_EQ(o.selection.imagePath[KIND_CODE_NEW], "a.bin");
    EXPECT_EQ(o.selection.m_bChangeBootArea, 1);
    EXPECT_EQ(o.ports, (Args{"/dev/pts/1", "/dev/pts/2"}));
    EXPECT_EQ(o.questions, QuestionPolicy::Yes);
    EXPECT_EQ(o.jsonPath, "r.json");
    EXPECT_EQ(o.selection.m_nDloadType, 0);
}

// Bad usage names its problem in one line of its own.
TEST(CliOptions, BadUsageIsRefusedWithOneLineNamingTheProblem) {
    // Each row pairs an argument list with the exact one-line error text expected for it.
    struct Row {
        Args args;
        std::string error;
    };
    // The same message covers a run with no port source at all and one with two port sources, such
    // as `--search` together with `--port`.
    const std::string ports =
        "give the phones' ports one way: --port PATH..., --search or "
        "--wait-ports N";
    // The rows cover several edge cases: both refused ends of `--wait-ports` (0 and 21), `--yes`
    // with `--no`, and `--font-address` without `--font`. An unknown option is reported even when
    // `--help` follows it. In the bundled short flags `-hv`, the unknown letter is named. An
    // `=value` on an option that takes none is refused.
    const Row rows[] = {
        {{"--code", "a.bin"}, ports},
        {{"--code", "a.bin", "--search", "--port", "/dev/x"}, ports},
        {{"--code", "a.bin", "--search", "--type", "fast"}, "unknown download type: fast"},
        {{"--code", "a.bin", "--wait-ports", "21"}, "--wait-ports needs a count from 1 to 20"},
        {{"--code", "a.bin", "--wait-ports", "0"}, "--wait-ports needs a count from 1 to 20"},
        {{"--code", "a.bin", "--search", "--yes", "--no"}, "give --yes or --no once"},
        {{"--code", "a.bin", "--search", "--font-address", "100"},
         "--font-address belongs to --font"},
        {{"--font", "f.bin", "--search"}, "--font needs --font-address HEX"},
        {{"--code", "a.bin", "--search", "--colour"}, "unknown option '--colour'"},
        {{"--colour", "--help"}, "unknown option '--colour'"},
        {{"-hv"}, "unknown option '-v'"},
        {{"--code", "a.bin", "--search", "stray"}, "unexpected argument 'stray'"},
        {{"--code", "a.bin", "--port", "/dev/x", "/dev/y"},  // one path per --port
         "unexpected argument '/dev/y'"},
        {{"--code", "a.bin", "--search=no"}, "--search takes no value"},
        {{"--code", "a.bin", "--search", "--yes=false"}, "--yes takes no value"},
        {{"--help=1"}, "--help takes no value"},
    };
    for (const auto& row : rows) {
        // Declared outside `EXPECT_NO_THROW` so the checks below still have a result to read. If
        // parsing threw, that result stays default-constructed.
        ParseResult parsed;
        EXPECT_NO_THROW(parsed = ParseOptions(row.args)) << row.error;
        EXPECT_FALSE(parsed.ok) << row.error;
        EXPECT_EQ(parsed.error, row.error);
    }
}

// The problem text gets the program-name prefix, and a second line points to `--help`. Each of the
// two lines ends with a newline.
TEST(CliOptions, UsageErrorIsTheProblemAndWhereToReadMore) {
    EXPECT_EQ(UsageErrorText("unknown option '--colour'"),
              "tarnflow-cli: unknown option '--colour'\n"
              "Try 'tarnflow-cli --help' for more information.\n");
}

// Every option that takes a value must parse the same as `--opt value` and as `--opt=value`, and
// in both forms it must change the options.
TEST(CliOptions, ValueJoinedWithEqualsMeansTheSame) {
    using Read = std::function<std::string(const CliOptions&)>;
    // The reader returns the path only when the kind's check flag is set. An option that stored a
    // path without choosing its kind therefore reads "(not chosen)", the same as the default.
    auto image = [](int kind) -> Read {
        return [kind](const CliOptions& o) {
            return o.selection.check[kind] ? o.selection.imagePath[kind] : "(not chosen)";
        };
    };
    struct Row {
        std::string option;
        std::string value;
        Read read;
        Args rest;  // what else the run needs to be accepted
    };
    // Most rows need only `--search` as their port source. The `--port` and `--wait-ports` rows
    // are their own port source, so their rest is empty.
    const Args search = {"--search"};
    // The font rows pair `--font` with `--font-address` because each requires the other. The value
    // "r=1.json" shows that only the first '=' splits option from value, so the file name keeps
    // its own '='.
    const Row rows[] = {
        {"--code", "a.bin", image(KIND_CODE_NEW), search},
        {"--old", "o.bin", image(KIND_CODE_OLD), search},
        {"--font", "f.bin", image(KIND_FONT), {"--font-address", "1F0", "--search"}},
        {"--vpx-boot", "b.bin", image(KIND_VPX_BOOT), search},
        {"--vpx-code", "c.bin", image(KIND_VPX_CODE), search},
        {"--vpx-font", "f.bin", image(KIND_VPX_FONT), search},
        {"--vpx-contents", "c.rbin", image(KIND_VPX_CONTENTS), search},
        {"--vpx-lfs", "l.lfs", image(KIND_VPX_LFS), search},
        {"--vpx-factoryfs", "f.ffs", image(KIND_VPX_FACTORYFS), search},
        {"--font-address",
         "1F0",
         [](const CliOptions& o) { return o.selection.m_strFontAddress; },
         {"--font", "f.bin", "--search"}},
        {"--type", "compare",
         [](const CliOptions& o) { return std::to_string(o.selection.m_nDloadType); }, search},
        {"--port",
         "/dev/pts/4",
         [](const CliOptions& o) { return o.ports.empty() ? "" : o.ports.front(); },
         {}},
        {"--wait-ports", "3", [](const CliOptions& o) { return std::to_string(o.waitPorts); }, {}},
        {"--wait-seconds", "90", [](const CliOptions& o) { return std::to_string(o.waitSeconds); },
         search},
        {"--json", "r=1.json", [](const CliOptions& o) { return o.jsonPath; }, search},
        {"--block-gap-ms", "250",
         [](const CliOptions& o) { return std::to_string(o.selection.blockGapMs); }, search},
    };
    for (const auto& row : rows) {
        // Both argument lists get the same trailing arguments, so the only difference is how the
        // value is attached.
        Args spaced = {row.option, row.value};
        Args joined = {row.option + "=" + row.value};
        spaced.insert(spaced.end(), row.rest.begin(), row.rest.end());
        joined.insert(joined.end(), row.rest.begin(), row.rest.end());
        const auto a = ParseOptions(spaced);
        const auto b = ParseOptions(joined);
        ASSERT_TRUE(a.ok) << row.option << ": " << a.error;
        ASSERT_TRUE(b.ok) << row.option << ": " << b.error;
        EXPECT_EQ(row.read(a.options), row.read(b.options)) << row.option;
        // Reading a default-constructed CliOptions gives the value an option must differ from. For
        // example, `--block-gap-ms 250` must read "250", not the default "0".
        EXPECT_NE(row.read(a.options), row.read(CliOptions{})) << row.option << " had no effect";
    }
}

// Joined and spaced `--port` forms can be mixed freely, and the paths stay in command-line order:
// a, b, c.
TEST(CliOptions, PortsKeepTheirOrderWhicheverFormGivesThem) {
    const auto parsed =
        ParseOptions({"--code", "a.bin", "--port=/dev/a", "--port", "/dev/b", "--port=/dev/c"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.ports, (Args{"/dev/a", "/dev/b", "/dev/c"}));
}

// An empty value is refused with that option's own message. This holds for `--port ""` and
// `--port=` alike. In "--port= /dev/x" the following word is not taken as the value. A `--code` at
// the end of the line has no value.
TEST(CliOptions, MissingOrEmptyValueIsRefusedWithTheOptionsMessage) {
    struct Row {
        Args args;
        std::string error;
    };
    const Row rows[] = {
        {{"--code", "a.bin", "--port", ""}, "--port needs a device path"},
        {{"--code", "a.bin", "--port="}, "--port needs a device path"},
        {{"--code", "a.bin", "--port=", "/dev/x"}, "--port needs a device path"},
        {{"--code=", "--search"}, "--code needs a file"},
        {{"--search", "--code"}, "--code needs a file"},
        {{"--code", "a.bin", "--search", "--json="}, "--json needs a file"},
        {{"--code", "a.bin", "--search", "--type", ""},
         "--type needs emergency, change or compare"},
        {{"--code", "a.bin", "--wait-ports="}, "--wait-ports needs a count from 1 to 20"},
    };
    for (const auto& row : rows) {
        const auto parsed = ParseOptions(row.args);
        EXPECT_FALSE(parsed.ok) << row.error;
        EXPECT_EQ(parsed.error, row.error);
    }
}

TEST(CliOptions, BlockGapIsWholeMillisecondsUpToOneSecond) {
    // When `--block-gap-ms` is absent, the gap is 0.
    EXPECT_EQ(ParseOptions({"--code", "a.bin", "--search"}).options.selection.blockGapMs, 0);
    struct Row {
        std::string value;
        int gap;  // -1: refused
    };
    // Only plain decimal digits from 0 to 1000 are accepted, and leading zeros are allowed ("0042"
    // gives 42). Signs, fractions, units, hex, a leading space, words and the empty string are
    // refused, and so is a number far beyond any integer type's range.
    const Row rows[] = {
        {"0", 0},     {"1", 1},    {"20", 20},  {"1000", 1000}, {"0042", 42},
        {"1001", -1}, {"-1", -1},  {"+5", -1},  {"1.5", -1},    {"20ms", -1},
        {"0x10", -1}, {" 20", -1}, {"ten", -1}, {"", -1},       {"99999999999999999999", -1},
    };
    for (const auto& row : rows) {
        const auto parsed =
            ParseOptions({"--code", "a.bin", "--search", "--block-gap-ms", row.value});
        // Every refused value gets the same single message, whatever made it wrong.
        if (row.gap < 0) {
            EXPECT_FALSE(parsed.ok) << row.value;
            EXPECT_EQ(parsed.error, "--block-gap-ms needs whole milliseconds from 0 to 1000")
                << row.value;
        } else {
            ASSERT_TRUE(parsed.ok) << row.value << ": " << parsed.error;
            EXPECT_EQ(parsed.options.selection.blockGapMs, row.gap) << row.value;
        }
    }
}

// `--version` and `-h` parse on their own, with no image or port source, and each sets only its
// own flag. An unknown option next to `--version` still makes parsing fail.
TEST(CliOptions, VersionAndHelpNeedNoRun) {
    const auto version = ParseOptions({"--version"});
    ASSERT_TRUE(version.ok) << version.error;
    EXPECT_TRUE(version.options.version);
    EXPECT_FALSE(version.options.help);
    const auto help = ParseOptions({"-h"});
    ASSERT_TRUE(help.ok) << help.error;
    EXPECT_TRUE(help.options.help);
    EXPECT_FALSE(help.options.version);
    EXPECT_FALSE(ParseOptions({"--version", "--frobnicate"}).ok);
}

// Every row parses. Acceptance is decided by CheckSelection alone, which returns empty text for an
// accepted selection. Extensions are matched regardless of letter case, and kinds from two groups
// cannot be mixed. `--type compare` requires `--old`.
TEST(CliOptions, SelectionFollowsTheWindowsRules) {
    struct Row {
        Args args;
        bool accepted;
    };
    const Row rows[] = {
        {{"--code", "a.bin"}, true},
        {{"--code", "A.BIN"}, true},        // capitals accepted
        {{"--vpx-code", "c.rbin"}, false},  // another kind's extension
        {{"--vpx-contents", "c.rbin", "--vpx-lfs", "l.lfs"}, true},
        {{"--vpx-lfs", "l.bin"}, false},
        {{"--code", "a.bin", "--vpx-boot", "b.bin"}, false},  // two groups
        {{"--old", "o.bin"}, false},                          // OLD alone is no download
        {{"--font", "f.bin", "--font-address", "1F0"}, true},
        {{"--font", "f.bin", "--font-address", "0x100000"}, true},
        {{"--font", "f.bin", "--font-address", "XYZ!g12"}, false},
        {{"--code", "noext"}, false},
        {{"--code", "a.bin", "--type", "compare"}, false},  // compare needs --old
        {{"--code", "a.bin", "--old", "o.bin", "--type", "compare"}, true},
    };
    for (const auto& row : rows) {
        Args args = row.args;
        // `--search` is appended only so that ParseOptions accepts the line; the port source plays
        // no part in CheckSelection.
        args.push_back("--search");
        const auto parsed = ParseOptions(args);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        // `args[1]` is the first image path, which names the failing row.
        EXPECT_EQ(CheckSelection(parsed.options.selection).empty(), row.accepted) << args[1];
    }
}

// The font start address is refused before any phone is touched, with the window's texts.
TEST(CliOptions, SelectionRefusesAMalformedFontAddress) {
    // An empty message means the address is accepted. An upper-case "0X" prefix with lower-case
    // digits passes. The empty address has its own message, separate from the malformed-address
    // one. "0x" with no digits, an inner space and nine hex digits are all refused.
    const struct {
        const char* address;
        const char* message;
    } rows[] = {
        {"1F0", ""},
        {"0X1f0", ""},
        {"", "Font Address를 입력하세요!"},
        {"1F 0", "Font Address를 정확하게 써주세요!"},
        {"XYZ!g12", "Font Address를 정확하게 써주세요!"},
        {"0x", "Font Address를 정확하게 써주세요!"},
        {"FFFFFFFFF", "Font Address를 정확하게 써주세요!"},
    };
    for (const auto& row : rows) {
        // The selection is built directly, bypassing ParseOptions, so CheckSelection sees each
        // address exactly as written, including the empty one.
        DownloadSelection selection;
        selection.check[KIND_FONT] = 1;
        selection.imagePath[KIND_FONT] = "f.bin";
        selection.m_strFontAddress = row.address;
        EXPECT_EQ(CheckSelection(selection), row.message) << row.address;
    }
}

// StatusLines drops leading and trailing newlines, even doubled ones, and splits the text at inner
// newlines. It returns nothing for an empty text or a text made only of newlines.
TEST(StatusLines, TrimsSurroundingNewlinesAndSplitsInnerOnes) {
    EXPECT_EQ(StatusLines("\n[RX]Bad CRC in response packet\n"),
              (Args{"[RX]Bad CRC in response packet"}));
    EXPECT_EQ(StatusLines("\nFail to set Comm mask\n\n"), (Args{"Fail to set Comm mask"}));
    EXPECT_EQ(StatusLines("a\nb"), (Args{"a", "b"}));
    EXPECT_EQ(StatusLines("Complete Dload Block 1\n"), (Args{"Complete Dload Block 1"}));
    EXPECT_TRUE(StatusLines("\n\n").empty());
    EXPECT_TRUE(StatusLines("").empty());
}

}  // namespace
}  // namespace tarnflow::cli
