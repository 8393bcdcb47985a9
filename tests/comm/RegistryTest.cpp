// SPDX-License-Identifier: Apache-2.0
#include "comm/Registry.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tarnflow {
namespace {

namespace fs = std::filesystem;

// Name of the value read and written in the default section (kKeyPath) by the tests below.
constexpr const char* kFolderValue = "NEW_PHONE_BIN_PATH";

using testing::ScopedEnv;

// Each test gets a fresh folder under /tmp. TARNFLOW_CONFIG points two folder levels below it, and
// those folders do not exist yet, so a write must create them.
class RegistryFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, which is why the pattern is a writable array and
        // not a string literal.
        char pattern[] = "/tmp/tarnflow-registry-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        path = root / "sub/deeper/registry.ini";
        // Held in an optional, so TearDown can restore the environment before the folder is
        // removed.
        config.emplace("TARNFLOW_CONFIG", path.c_str());
    }
    void TearDown() override {
        config.reset();
        fs::remove_all(root);
    }

    // Read in binary mode, so carriage returns and a byte-order mark are compared as they lie in
    // the file.
    std::string Text() {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    }
    void Put(const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Every write leaves exactly the file itself in its folder.
    void ExpectOnlyTheFile() {
        // A temporary or backup file left beside registry.ini would appear here and fail the
        // comparison.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"registry.ini"});
    }

    fs::path root;
    fs::path path;
    std::optional<ScopedEnv> config;
};

// With no file, FilePath still names the TARNFLOW_CONFIG path, strings read empty, and ReadInt
// returns its default. The first write creates the folders and the file with just the section
// header and the value.
TEST_F(RegistryFile, MissingFileReadsEmptyAndTheFirstWriteCreatesIt) {
    EXPECT_EQ(CRegistry::FilePath(), path.string());
    EXPECT_EQ(CRegistry::ReadString(kFolderValue), "");
    EXPECT_EQ(CRegistry::ReadInt("COUNT", 9), 9);

    ASSERT_TRUE(CRegistry::WriteString(kFolderValue, "/images/"));
    EXPECT_EQ(CRegistry::ReadString(kFolderValue), "/images/");
    EXPECT_EQ(Text(), "[SOFTWARE\\ORVENNA\\TARNFLOW]\nNEW_PHONE_BIN_PATH=/images/\n");
    ExpectOnlyTheFile();
}

// The file's layout is preserved. A changed value is rewritten in its line, and a new name in an
// existing section goes after that section's last value, before the trailing comment. A new
// section is appended at the end. Names of over 300 characters and values containing '=' are kept.
TEST_F(RegistryFile, RewritesKeepOtherValuesSectionsAndComments) {
    const std::string socket = "pci-0000:00:14.0-usb-0:1.2.3.4.1.2:1.0-" + std::string(300, 'p');
    Put("; kept by hand\n[OTHER]\nX=1\n\n[SOFTWARE\\ORVENNA\\TARNFLOW]\nA=old\n# note\n");
    // The owner-only mode set here must survive the rewrites.
    chmod(path.c_str(), 0600);

    ASSERT_TRUE(CRegistry::WriteString("A", "1"));
    ASSERT_TRUE(CRegistry::WriteSectionString("PORTS", socket, "7"));
    ASSERT_TRUE(CRegistry::WriteString("B", "two=2"));
    ASSERT_TRUE(CRegistry::WriteSectionString("PORTS", "usb-0:1", std::string(300, 'v')));
    ASSERT_TRUE(CRegistry::WriteString("A", "3"));

    EXPECT_EQ(CRegistry::ReadString("A"), "3");
    EXPECT_EQ(CRegistry::ReadString("B"), "two=2");
    EXPECT_EQ(CRegistry::ReadSectionString("PORTS", socket), "7");
    EXPECT_EQ(CRegistry::ReadSectionString("PORTS", "usb-0:1"), std::string(300, 'v'));
    EXPECT_EQ(CRegistry::ReadSectionString("OTHER", "X"), "1");
    // Sections are separate: A exists only in the default section.
    EXPECT_EQ(CRegistry::ReadSectionString("PORTS", "A"), "");
    EXPECT_EQ(Text(),
              "; kept by hand\n[OTHER]\nX=1\n\n[SOFTWARE\\ORVENNA\\TARNFLOW]\nA=3\nB=two=2\n"
              "# note\n[PORTS]\n" +
                  socket + "=7\nusb-0:1=" + std::string(300, 'v') + "\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ExpectOnlyTheFile();
}

// In the default section, 127 characters is the longest value accepted.
TEST_F(RegistryFile, WritesThatWouldNotReadBackAreRefused) {
    ASSERT_TRUE(CRegistry::WriteString("V", std::string(127, 'a')));
    EXPECT_EQ(CRegistry::ReadString("V"), std::string(127, 'a'));

    struct Case {
        std::string section, name, value;
    };
    // Refused cases include 128 characters, a line break, a carriage return or a NUL in a value.
    // Names may not be empty, contain '=' or a line break, or start with '[', ';' or a blank
    // followed by '#'. Section names may not be empty or contain a line break.
    const Case refused[] = {
        {CRegistry::kKeyPath, "V", std::string(128, 'b')},
        {CRegistry::kKeyPath, "V", "two\nlines"},
        {CRegistry::kKeyPath, "V", "carriage\rreturn"},
        {CRegistry::kKeyPath, "V", std::string("zero\0byte", 9)},
        {CRegistry::kKeyPath, "", "x"},
        {CRegistry::kKeyPath, "A=B", "x"},
        {CRegistry::kKeyPath, "A\nB", "x"},
        {CRegistry::kKeyPath, "[V", "x"},
        {CRegistry::kKeyPath, ";V", "x"},
        {CRegistry::kKeyPath, " #V", "x"},
        {"PORTS", "pci-0000:00:14.0=usb", "1"},
        {"PORTS", "usb-0:1", "1\n2"},
        {"POR\nTS", "usb-0:1", "1"},
        {"", "usb-0:1", "1"},
    };
    for (const auto& c : refused) {
        // Cases in the default section go through WriteString, all others through
        // WriteSectionString.
        const bool written = c.section == CRegistry::kKeyPath
                                 ? CRegistry::WriteString(c.name, c.value)
                                 : CRegistry::WriteSectionString(c.section, c.name, c.value);
        EXPECT_FALSE(written) << c.section << " / " << c.name << " = " << c.value;
    }
    EXPECT_EQ(CRegistry::ReadString("V"), std::string(127, 'a'));
    // After all the refusals, the file holds only the first write.
    EXPECT_EQ(Text(), "[SOFTWARE\\ORVENNA\\TARNFLOW]\nV=" + std::string(127, 'a') + "\n");
}

// One bad part makes the whole file read as empty. Bad parts here are a line without '=', an empty
// name, a value before any section, an unclosed header, a NUL, and a file over 64 KiB.
TEST_F(RegistryFile, DamagedFileReadsAsEmptyAndIsReplacedOnWrite) {
    const std::string good = "[SOFTWARE\\ORVENNA\\TARNFLOW]\nNEW_PHONE_BIN_PATH=/x/\n";
    const std::string damaged[] = {
        good + "not a line\n",
        good + "=no name\n",
        "NEW_PHONE_BIN_PATH=/x/\n[SOFTWARE\\ORVENNA\\TARNFLOW\n",
        good + std::string("A=\0", 3) + "\n",
        good + "; padding " + std::string(64 * 1024, 'z') + "\n",
    };
    for (const auto& text : damaged) {
        Put(text);
        EXPECT_EQ(CRegistry::ReadString(kFolderValue), "") << text.substr(0, 80);
    }
    // The last damaged file put in place was the oversized one. The write replaces it whole,
    // keeping none of its lines.
    ASSERT_TRUE(CRegistry::WriteString(kFolderValue, "/y/"));
    EXPECT_EQ(Text(), "[SOFTWARE\\ORVENNA\\TARNFLOW]\nNEW_PHONE_BIN_PATH=/y/\n");

    // Files edited elsewhere still read: line ends of two characters, a byte-order mark,
    // comments set in, exactly 64 KiB.
    const std::string sound[] = {
        "[SOFTWARE\\ORVENNA\\TARNFLOW]\r\nNEW_PHONE_BIN_PATH=/x/\r\n",
        "\xEF\xBB\xBF" + good,
        "  ; comment\n\t\n" + good,
        good + "; " + std::string(64 * 1024 - good.size() - 3, 'z') + "\n",
    };
    for (const auto& text : sound) {
        Put(text);
        EXPECT_EQ(CRegistry::ReadString(kFolderValue), "/x/") << text.substr(0, 80);
    }
}

// Each write adds a line of over 1000 bytes. Writing stops at the first refusal, which comes after
// more than 60 writes; 100 is only a guard. The refused write leaves a file of at most 64 KiB with
// earlier values intact and no stray file beside it.
TEST_F(RegistryFile, AFileThatWouldGrowPast64KiBIsNotWritten) {
    int written = 0;
    while (CRegistry::WriteSectionString("PORTS", "socket" + std::to_string(written),
                                         std::string(1000, 'v'))) {
        ASSERT_LT(++written, 100);
    }
    EXPECT_GT(written, 60);
    EXPECT_LE(fs::file_size(path), 64u * 1024);
    EXPECT_EQ(CRegistry::ReadSectionString("PORTS", "socket0"), std::string(1000, 'v'));
    ExpectOnlyTheFile();
}

TEST_F(RegistryFile, LocationsThatCannotHoldTheFileFailQuietly) {
    std::ofstream(root / "file") << "x";
    fs::create_directories(root / "folder");
    // One location lies below a regular file and the other is an existing folder. Neither can hold
    // the file, so writes fail while reads give empty strings and defaults.
    for (const fs::path& location : {root / "file/registry.ini", root / "folder"}) {
        ScopedEnv inside("TARNFLOW_CONFIG", location.c_str());
        EXPECT_FALSE(CRegistry::WriteString(kFolderValue, "/y/")) << location;
        EXPECT_EQ(CRegistry::ReadString(kFolderValue), "") << location;
        EXPECT_EQ(CRegistry::ReadInt("N", 4), 4);
    }
    EXPECT_TRUE(fs::is_directory(root / "folder"));
    // The failed writes created nothing inside the folder.
    EXPECT_TRUE(fs::is_empty(root / "folder"));
}

// A write through a symbolic link changes its target's content and leaves the link itself in
// place.
TEST_F(RegistryFile, ALinkedFileIsUpdatedWhereItLies) {
    const fs::path real = root / "real.ini";
    std::ofstream(real) << "[SOFTWARE\\ORVENNA\\TARNFLOW]\nA=1\n";
    fs::create_directories(path.parent_path());
    fs::create_symlink(real, path);
    ASSERT_TRUE(CRegistry::WriteString("B", "2"));
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(CRegistry::ReadString("A"), "1");
    EXPECT_EQ(CRegistry::ReadString("B"), "2");
}

// ReadInt parses leading digits. "12abc" gives 12, "abc" gives 0 and not the default, a leading
// blank is skipped, and out-of-range numbers clamp to INT_MAX or INT_MIN. Only a missing value
// returns the default.
TEST_F(RegistryFile, IntegersReadTheirLeadingDigits) {
    CRegistry::WriteInt("N", 42);
    EXPECT_EQ(CRegistry::ReadInt("N", 5), 42);
    CRegistry::WriteInt("N", -7);
    EXPECT_EQ(CRegistry::ReadInt("N", 5), -7);
    EXPECT_EQ(CRegistry::ReadString("N"), "-7");

    const std::pair<std::string, int> texts[] = {
        {"12abc", 12}, {"abc", 0}, {" 8", 8}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const auto& [text, number] : texts) {
        ASSERT_TRUE(CRegistry::WriteString("T", text));
        EXPECT_EQ(CRegistry::ReadInt("T", 5), number) << text;
    }
    EXPECT_EQ(CRegistry::ReadInt("missing", 5), 5);
}

// TARNFLOW_CONFIG wins whenever set. Otherwise the file is tarnflow/registry.ini under
// XDG_CONFIG_HOME, or under HOME/.config when that is unset. Passing nullptr unsets a variable,
// and the inner scope restores XDG_CONFIG_HOME on exit.
TEST(RegistryPath, ConfigFolderFromTheEnvironment) {
    ScopedEnv config("TARNFLOW_CONFIG", nullptr);
    ScopedEnv home("HOME", "/home/operator");
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/etc/xdg-operator");
        EXPECT_EQ(CRegistry::FilePath(), "/etc/xdg-operator/tarnflow/registry.ini");
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(CRegistry::FilePath(), "/home/operator/.config/tarnflow/registry.ini");
    ScopedEnv own("TARNFLOW_CONFIG", "/srv/rig/settings.ini");
    EXPECT_EQ(CRegistry::FilePath(), "/srv/rig/settings.ini");
}

}  // namespace
}  // namespace tarnflow
