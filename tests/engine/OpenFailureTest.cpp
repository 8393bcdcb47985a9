// SPDX-License-Identifier: Apache-2.0
// What the operator is told when a port cannot be opened: the texts themselves, and the engine
// queuing them for ports that fail for real reasons.
#include "engine/OpenFailure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EngineHarness.h"
#include "platform/PortNames.h"
#include "platform/SerialPort.h"
#include "support/PtyPair.h"

namespace tarnflow {
namespace {

using testing::PhoneCodeImage;
using testing::PtyPair;
using testing::Text;

// The notice queued before the refusal reason among the phone's texts.
const std::string kCheckUsb = "USB 연결 상태를 확인하세요.";

// Each error must give its own text, starting with the device and a colon, with advice fitting the
// cause; the set must end as large as the list, so no two errors share a text.
TEST(OpenFailureText, NamesTheDeviceTheReasonAndWhatToDo) {
    const std::string device = "/dev/ttyACM3";
    struct Case {
        SerialError error;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {SerialError::Permission,
         {"permission denied", "sudo usermod -aG dialout $USER", "packaging/60-tarnflow.rules"}},
        {SerialError::Busy, {"held by another program", "fuser -v " + device}},
        {SerialError::NotATty, {"not a serial device"}},
        {SerialError::NotFound, {"gone", "plugged in"}},
        {SerialError::Config, {"cannot open", SerialErrorText(SerialError::Config)}},
        {SerialError::Io, {"cannot open", SerialErrorText(SerialError::Io)}},
    };
    std::set<std::string> texts;
    for (const Case& c : cases) {
        const std::string text = OpenFailureText(device, c.error);
        SCOPED_TRACE(text);
        // rfind from position 0 can only match at the start, so this checks a prefix.
        EXPECT_EQ(text.rfind(device + ": ", 0), 0u);
        for (const std::string& part : c.parts) {
            EXPECT_NE(text.find(part), std::string::npos) << part;
        }
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(cases));
}

TEST(OpenFailureText, TheUdevRuleItNamesExists) {
    // Named by the build: __FILE__ is relative under -ffile-prefix-map (Debian's build flags).
    const std::filesystem::path root = TARNFLOW_SOURCE_DIR;
    // Checks that the rules file named by the permission text is really in the source tree.
    ASSERT_TRUE(std::filesystem::exists(root / "packaging")) << root;
    EXPECT_TRUE(std::filesystem::exists(root / "packaging/60-tarnflow.rules"));
}

class PortOpenFailure : public testing::EngineFixture {
  protected:
    // Every download in these tests uses a phone code image of eight blocks.
    PortOpenFailure() { SelectPhoneCode(PhoneCodeImage(8 * kBlockSize, 0)); }

    // Starts a download with entry 0 on `node`, which cannot be opened for `error`, and checks
    // that the refusal ends with the reason after the system's own texts.
    void ExpectRefusedFor(const std::string& node, SerialError error) {
        // Boxes and texts from earlier cases are cleared, so only this attempt is checked.
        SCOPED_TRACE(node);
        host.boxes.clear();
        ClearTexts(0);
        const int port = PortNames::NumberFor(node);
        engine.entries[0].comPort = port;
        ASSERT_NE(port, 0);
        engine.OnDownload();

        // The box names the phone's own port, then the reason.
        const std::string why = OpenFailureText(node, error);
        // The box shows COMM with the port number, then the same reason that is stored as
        // openFailure and queued as the error after the USB notice.
        EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{"COM Port(COMM" + std::to_string(port) +
                                                            ") Open Error\n" + why});
        EXPECT_EQ(Texts(0), (std::vector<Text>{{TEXT_NOTICE, kCheckUsb}, {TEXT_ERROR, why}}));
        EXPECT_EQ(engine.entries[0].openFailure, why);
        EXPECT_EQ(engine.entries[0].linkOpen, 0);
        EXPECT_FALSE(engine.DownloadRunning());
    }
};

TEST_F(PortOpenFailure, ReasonFollowsTheSystemsTexts) {
    PtyPair held;
    ASSERT_TRUE(held.Valid()) << held.Error();
    SerialPort holder;
    ASSERT_TRUE(holder.Open(held.SlavePath())) << SerialErrorText(holder.LastError());

    // A path that does not exist, a regular file, a folder, and the slave of a pty already held
    // open by holder each give their own reason. holder stays open for the whole loop so that the
    // busy case holds.
    const std::pair<std::string, SerialError> cases[] = {
        {dir + "/ttyACM-unplugged", SerialError::NotFound},
        {WriteFile("not-a-port.bin", {0x7E, 0x00}), SerialError::NotATty},
        {dir, SerialError::NotATty},
        {held.SlavePath(), SerialError::Busy},
    };
    for (const auto& [node, error] : cases) {
        ExpectRefusedFor(node, error);
    }
}

TEST_F(PortOpenFailure, DeviceWithoutAccess) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens a device whatever its mode";
    }
    PtyPair pty;
    ASSERT_TRUE(pty.Valid()) << pty.Error();
    // With mode 0 a non-root user cannot open the slave, which gives Permission.
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
    ExpectRefusedFor(pty.SlavePath(), SerialError::Permission);
}

// A failed open leaves a reason behind. A later download whose port opens, after Connect(1), must
// clear it, queue no error text and send the start request.
TEST_F(PortOpenFailure, ReasonIsClearedOnceThePortOpens) {
    engine.entries[0].comPort = PortNames::NumberFor(dir + "/ttyACM-unplugged");
    engine.OnDownload();
    ASSERT_FALSE(engine.entries[0].openFailure.empty());

    Connect(1);
    ClearTexts(0);
    engine.OnDownload();
    EXPECT_EQ(engine.entries[0].linkOpen, 1);
    EXPECT_EQ(engine.entries[0].openFailure, "");
    for (const auto& [type, text] : Texts(0)) {
        EXPECT_NE(type, TEXT_ERROR) << text;
    }
    ExpectRequest(0, REQ_DL_START);
}

}  // namespace
}  // namespace tarnflow
