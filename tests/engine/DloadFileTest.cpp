// SPDX-License-Identifier: Apache-2.0
#include "engine/DloadFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/Checksums.h"
#include "support/FakeOwner.h"

namespace tarnflow {
namespace {

using Bytes = std::vector<uint8_t>;
using Marker = std::array<uint8_t, 3>;
using testing::FakeOwner;

// The three trailer bytes a Phone Code must carry. A marker that differs only in its last byte is
// refused as damaged (see the refusals below).
constexpr Marker kGoodMarker = {0xFF, 0x1D, 0x00};
const std::string kDamaged = "This is a damaged file,replace this file with a good one";
const std::string kBadVersion = "FILE의 s/w 버젼이 올바르지 않습니다.";

// A text of the loader's that does not name the file, with the file on a line of its own.
std::string Naming(const std::string& text, const std::string& path) {
    return text + "\n" + path;
}

// The start-address question: the address as hex digits, followed by the file's path on a line of
// its own.
std::string Question(const std::string& hex, const std::string& path) {
    return Naming("Application 다운로딩 시작 주소가 0x" + hex +
                      " 입니다.\n다운로딩이 실패할 수 있습니다.\n계속 다운로딩 하시겠습니가?",
                  path);
}

// Unlike the Naming texts, the read failure puts the path inside the sentence.
std::string ReadFail(const std::string& path) {
    return " Fail to read from " + path + "\n Please Check bin_file !";
}

// `count` blocks that differ from each other and none of which begins with the Retry
// signature.
Bytes Blocks(size_t count) {
    // The first byte of each block always has its high bit set, so no block can begin with the
    // Retry signature, whose first byte is 0x01. The first two bytes also hold the block's index,
    // so blocks differ from each other. For example, block 130 starts 0x82, 0x01.
    Bytes image(count * kBlockSize);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>((i * 13 + i / kBlockSize * 7 + 0x20) & 0xFF);
    }
    for (size_t b = 0; b < count; ++b) {
        image[b * kBlockSize] = static_cast<uint8_t>(0x80 | (b & 0x7F));
        image[b * kBlockSize + 1] = static_cast<uint8_t>(b >> 7);
    }
    return image;
}

// Writes value least significant byte first.
void PutLe32(Bytes& image, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A Phone Code image of `length` bytes (at least 37) with the given trailer.
Bytes PhoneCode(size_t length, Marker marker, uint32_t version, uint32_t start) {
    // The marker sits 37 bytes before the end, the version 20 bytes before and the start address
    // 16 bytes before. For 2048 bytes, those offsets are 2011, 2028 and 2032.
    Bytes image = Blocks((length + kBlockSize - 1) / kBlockSize);
    image.resize(length);
    std::memcpy(image.data() + length - 37, marker.data(), marker.size());
    PutLe32(image, length - 20, version);
    PutLe32(image, length - 16, start);
    return image;
}

struct Box {
    std::string text;
    MessageBoxStyle style;
};

// Boxes must match in number and order. Styles are compared as ints so a mismatch prints numbers.
void ExpectBoxes(const FakeOwner& owner, const std::vector<Box>& expected) {
    const auto boxes = owner.Boxes();
    ASSERT_EQ(boxes.size(), expected.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].text, expected[i].text) << "box " << i;
        EXPECT_EQ(static_cast<int>(boxes[i].style), static_cast<int>(expected[i].style))
            << "box " << i;
    }
}

// The state a failed Load leaves: no data, size 0, no block checks, and not even block 0 handed
// out.
void ExpectEmpty(const CDloadFile& file) {
    EXPECT_EQ(file.Data(), nullptr);
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.GetBlockCrcCount(), 0u);
    BlockRecord record;
    EXPECT_FALSE(file.GetBlock(0, 0, record));
}

// Each test gets its own directory from mkdtemp, removed in TearDown. owner is declared before
// file, so it is already constructed when file is given its address.
class DloadFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/dloadfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The same name overwrites the earlier file, which the tests rely on when they reuse
    // "code.bin" or "huge.bin".
    std::string WriteFile(const std::string& name, const Bytes& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.good());
        return path;
    }

    std::string dir;
    FakeOwner owner;
    CDloadFile file{&owner};
};

// A VPX file is padded with 0xFF up to a whole number of 1024-byte blocks, here from 1500 to 2048
// bytes. Each block gets a BlockCheckValue, and GetBlock points into Data() at block * 1024.
TEST_F(DloadFileTest, VpxFileIsPaddedToWholeBlocksWithFF) {
    const Bytes content = Blocks(2);
    const Bytes head(content.begin(), content.begin() + 1500);
    ASSERT_TRUE(file.Load(WriteFile("contents.bin", head), KIND_VPX_CONTENTS));

    ASSERT_EQ(file.GetSize(), 2048u);
    EXPECT_EQ(0, std::memcmp(file.Data(), head.data(), head.size()));
    for (size_t i = 1500; i < 2048; ++i) {
        ASSERT_EQ(file.Data()[i], 0xFF) << "offset " << i;
    }
    ASSERT_EQ(file.GetBlockCrcCount(), 2u);
    for (uint32_t b = 0; b < 2; ++b) {
        EXPECT_EQ(file.GetBlockCrc(0, b),
                  BlockCheckValue(file.Data() + b * kBlockSize, kBlockSize));
        BlockRecord record;
        ASSERT_TRUE(file.GetBlock(0, b, record));
        EXPECT_EQ(record.address, b * kBlockSize);
        EXPECT_EQ(record.length, kBlockSize);
        EXPECT_EQ(record.data, file.Data() + b * kBlockSize);
    }
    // A block past the end is refused, but the record still gets the address it would have had,
    // 2048, with no data and length 0.
    BlockRecord beyond;
    EXPECT_FALSE(file.GetBlock(0, 2, beyond));
    EXPECT_EQ(beyond.address, 2048u);
    EXPECT_EQ(beyond.data, nullptr);
    EXPECT_EQ(beyond.length, 0u);
    ExpectBoxes(owner, {});
}

// Addresses 0x10000 and 0 pass without a question. 0x2000, which is below 0x4000, and 0x10800,
// which is not a multiple of 0x1000, each ask one question showing the address in upper-case hex
// without leading zeros. Yes loads the file; No refuses it.
TEST_F(DloadFileTest, PhoneCodeStartAddressQuestion) {
    struct Case {
        const char* name;
        uint32_t start;
        int answer;  // 0: no question expected
        bool loads;
        uint32_t startAfter;
        const char* hex;  // as the question shows it
    };
    const Case cases[] = {
        {"good", 0x10000, 0, true, 0x10000, nullptr},
        {"start 0 is valid", 0, 0, true, 0, nullptr},
        {"below 0x4000, Yes", 0x2000, IDYES, true, 0x2000, "2000"},
        {"below 0x4000, No", 0x2000, IDNO, false, 0, "2000"},
        {"not 4 KiB aligned, Yes", 0x10800, IDYES, true, 0x10800, "10800"},
        {"not 4 KiB aligned, No", 0x10800, IDNO, false, 0, "10800"},
        {"upper-case hex", 0xABCDE, IDYES, true, 0xABCDE, "ABCDE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh owner and loader per case, so no answer or box carries over.
        FakeOwner caseOwner;
        CDloadFile code(&caseOwner);
        if (c.answer != 0) {
            caseOwner.AnswerNext(c.answer);
        }
        const std::string path =
            WriteFile("code.bin", PhoneCode(2 * kBlockSize, kGoodMarker, 1, c.start));
        EXPECT_EQ(code.Load(path, KIND_CODE_NEW), c.loads);
        if (c.hex != nullptr) {
            ExpectBoxes(caseOwner,
                        {{Question(c.hex, path), MessageBoxStyle::YesNoExclamationModal}});
        } else {
            ExpectBoxes(caseOwner, {});
        }
        // Only a No is the operator's: the caller then rightly says the download was cancelled.
        EXPECT_EQ(code.DeclinedByOperator(), c.answer == IDNO);
        // On No the start address stays at the fresh loader's 0 rather than the file's address.
        EXPECT_EQ(code.GetStartAddress(), c.startAfter);
        if (c.loads) {
            EXPECT_EQ(code.GetSize(), 2048u);
            EXPECT_EQ(code.GetBlockCrcCount(), 2u);
        } else {
            ExpectEmpty(code);
        }
    }
}

// Every refusal names the file in the loader's own box and is no answer of the operator's.
TEST_F(DloadFileTest, RefusedFileIsNamedAndNotDeclined) {
    // Differs from kGoodMarker only in its last byte.
    const Marker badMarker = {0xFF, 0x1D, 0x01};
    struct Case {
        const char* name;
        Bytes content;
        ImageKind kind;
        std::string text;  // the system's text, before the file's name
    };
    // Every kind refuses an empty file. A Phone Code shorter than its 37-byte trailer is damaged.
    // A wrong marker is reported even when the version is also bad. A good marker with a bad
    // version reports the version, without asking about the 0x2000 start address.
    const Case cases[] = {
        {"empty Phone Code", {}, KIND_CODE_NEW, kDamaged},
        {"empty old Phone Code", {}, KIND_CODE_OLD, kDamaged},
        {"empty Font", {}, KIND_FONT, kDamaged},
        {"empty VPX Boot", {}, KIND_VPX_BOOT, kDamaged},
        {"empty VPX LFS", {}, KIND_VPX_LFS, kDamaged},
        {"10 bytes, too short for the trailer", Bytes(10, 0x00), KIND_CODE_NEW, kDamaged},
        {"36 bytes, one short of the trailer", Bytes(36, 0x00), KIND_CODE_NEW, kDamaged},
        {"wrong marker", PhoneCode(2048, badMarker, 1, 0x10000), KIND_CODE_NEW, kDamaged},
        {"wrong marker before bad version", PhoneCode(2048, badMarker, 0xFFFFFFFF, 0x2000),
         KIND_CODE_NEW, kDamaged},
        {"bad version", PhoneCode(2048, kGoodMarker, 0xFFFFFFFF, 0x2000), KIND_CODE_NEW,
         kBadVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner caseOwner;
        CDloadFile image(&caseOwner);
        // Whatever the file, an earlier No does not linger.
        caseOwner.AnswerNext(IDNO);
        ASSERT_FALSE(image.Load(WriteFile("odd.bin", PhoneCode(2048, kGoodMarker, 1, 0x2000)),
                                KIND_CODE_NEW));
        ASSERT_TRUE(image.DeclinedByOperator());

        const std::string path = WriteFile("refused.bin", c.content);
        EXPECT_FALSE(image.Load(path, c.kind));
        const auto boxes = caseOwner.Boxes();
        // Box 0 is the question from that first load; box 1 is the refusal.
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, Naming(c.text, path));
        EXPECT_EQ(boxes[1].style, MessageBoxStyle::Ok);
        EXPECT_FALSE(image.DeclinedByOperator());
        ExpectEmpty(image);
    }
}

// A later accepted load, even of another kind, clears the earlier No.
TEST_F(DloadFileTest, DeclinedHoldsOnlyUntilTheNextLoad) {
    owner.AnswerNext(IDNO);
    ASSERT_FALSE(
        file.Load(WriteFile("odd.bin", PhoneCode(2048, kGoodMarker, 1, 0x2000)), KIND_CODE_NEW));
    EXPECT_TRUE(file.DeclinedByOperator());
    ASSERT_TRUE(file.Load(WriteFile("font.bin", Blocks(1)), KIND_FONT));
    EXPECT_FALSE(file.DeclinedByOperator());
}

// Valid start addresses are 0 and multiples of 0x1000 from 0x4000 up, so 0xFFFFF000 is the highest
// valid one. 0x1000 and 0x3000 are too low; 0x10800 and 0xFFFFFFFF are not aligned.
TEST_F(DloadFileTest, StartAddressRule) {
    const std::pair<uint32_t, bool> cases[] = {
        {0, true},       {0x1000, false},  {0x3000, false},     {0x4000, true},
        {0x10000, true}, {0x10800, false}, {0xFFFFF000u, true}, {0xFFFFFFFFu, false},
    };
    for (const auto& [address, valid] : cases) {
        EXPECT_EQ(CDloadFile::IsValidStartAddress(address), valid) << std::hex << address;
    }
}

TEST_F(DloadFileTest, OtherKindsAreNeverTestedForATrailer) {
    // All 0xFF: wrong marker, invalid version and start address if a trailer were read.
    const std::string whole = WriteFile("ff.bin", Bytes(2048, 0xFF));
    const std::string tiny = WriteFile("tiny.bin", Bytes(20, 0xFF));
    // For every kind from KIND_CODE_OLD on, the all-0xFF file loads without a box. The 20-byte
    // file stays at 20 bytes for KIND_CODE_OLD and is padded to 1024 bytes for the other kinds.
    for (int kind = KIND_CODE_OLD; kind < kImageKindCount; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(file.Load(whole, static_cast<ImageKind>(kind)));
        EXPECT_EQ(file.GetSize(), 2048u);
        EXPECT_TRUE(file.Load(tiny, static_cast<ImageKind>(kind)));
        EXPECT_EQ(file.GetSize(), kind == KIND_CODE_OLD ? 20u : 1024u);
    }
    ExpectBoxes(owner, {});
    // No new Phone Code was accepted, so the start address is still 0.
    EXPECT_EQ(file.GetStartAddress(), 0u);
}

// A block that starts with the Retry signature gets one Ok box carrying its index, in block order,
// and the load still succeeds. A copy at offset 100 lies inside block 0 and gives no box.
TEST_F(DloadFileTest, BlocksWithTheRetrySignatureAreWarnedAbout) {
    Bytes image = Blocks(5);
    for (size_t block : {1, 3, 4}) {
        std::memcpy(image.data() + block * kBlockSize, kRetrySignature.data(), 8);
    }
    // Only the start of a block counts.
    std::memcpy(image.data() + 100, kRetrySignature.data(), 8);
    EXPECT_TRUE(file.Load(WriteFile("code.bin", image), KIND_VPX_CODE));
    const char* const prefix = "This binary data is the same pattern as Retry Packet.";
    ExpectBoxes(owner, {{std::string(prefix) + "(1)", MessageBoxStyle::Ok},
                        {std::string(prefix) + "(3)", MessageBoxStyle::Ok},
                        {std::string(prefix) + "(4)", MessageBoxStyle::Ok}});
    EXPECT_EQ(file.GetSize(), 5u * kBlockSize);
    EXPECT_EQ(file.GetBlockCrcCount(), 5u);
}

TEST_F(DloadFileTest, BlockIndexIsRelativeToTheBase) {
    const Bytes image = Blocks(70);
    ASSERT_TRUE(file.Load(WriteFile("contents.bin", image), KIND_VPX_CONTENTS));
    ASSERT_EQ(file.GetBlockCrcCount(), 70u);

    // The block is found at base + index * 1024: 0x10000 + 3 * 1024 is block 67, the same block as
    // index 67 from base 0.
    const uint16_t entry67 = BlockCheckValue(image.data() + 67 * kBlockSize, kBlockSize);
    EXPECT_EQ(file.GetBlockCrc(0x10000, 3), entry67);
    EXPECT_EQ(file.GetBlockCrc(0, 67), entry67);
    EXPECT_NE(file.GetBlockCrc(0, 3), entry67);
    BlockRecord record;
    ASSERT_TRUE(file.GetBlock(0x10000, 3, record));
    EXPECT_EQ(record.address, 67u * kBlockSize);
    EXPECT_EQ(record.data, file.Data() + 67 * kBlockSize);

    // Past the table, also where the 32-bit sum would wrap around to block 0.
    ASSERT_NE(file.GetBlockCrc(0, 0), 0);
    EXPECT_EQ(file.GetBlockCrc(0, 70), 0);
    EXPECT_EQ(file.GetBlockCrc(0xFFFFFC00u, 0x400), 0);
    EXPECT_EQ(file.GetBlockCrc(0, 0xFFFFFFFFu), 0);
    // 0x400 + 0x3FFFFF * 1024 is exactly 0x100000000, which would be address 0 in 32 bits; the
    // block is still refused.
    EXPECT_FALSE(file.GetBlock(0x400, 0x003FFFFF, record));
    EXPECT_EQ(record.data, nullptr);
    EXPECT_FALSE(file.GetBlock(0xFFFFFFFFu, 0xFFFFFFFFu, record));
}

TEST_F(DloadFileTest, UnreadablePathIsReported) {
    // A missing file and a directory both fail with one Information box. GetPath still reports the
    // path that was tried.
    for (const std::string& path : {dir + "/missing.bin", dir}) {
        SCOPED_TRACE(path);
        FakeOwner caseOwner;
        CDloadFile image(&caseOwner);
        EXPECT_FALSE(image.Load(path, KIND_VPX_BOOT));
        EXPECT_EQ(image.GetPath(), path);
        ExpectBoxes(caseOwner, {{ReadFail(path), MessageBoxStyle::Information}});
        ExpectEmpty(image);
    }
}

// 0x100000000 is longer than 32 bits can hold. 0xFFFFFC01 fits, but padding it to a whole block
// reaches 0x100000000. The test is skipped where truncate cannot make such a file.
TEST_F(DloadFileTest, ImageBeyondThirtyTwoBitsIsRefused) {
    // Sparse files: refused from their length, before anything is allocated or read.
    const std::pair<uint64_t, ImageKind> cases[] = {
        {0x100000000ull, KIND_CODE_OLD},
        {0xFFFFFC01ull, KIND_FONT},  // fits, but not once padded to whole blocks
    };
    for (const auto& [length, kind] : cases) {
        SCOPED_TRACE(length);
        const std::string path = WriteFile("huge.bin", {});
        if (::truncate(path.c_str(), static_cast<off_t>(length)) != 0) {
            GTEST_SKIP() << "no sparse file of that length here";
        }
        FakeOwner caseOwner;
        CDloadFile image(&caseOwner);
        EXPECT_FALSE(image.Load(path, kind));
        ExpectBoxes(caseOwner, {{ReadFail(path), MessageBoxStyle::Information}});
        ExpectEmpty(image);
    }
}

// A Phone Code is not padded, so 37 bytes stay 37, and with no whole block there is no block
// check.
TEST_F(DloadFileTest, PhoneCodeOfJustTheTrailerLoads) {
    // 37 bytes are just enough; shorter ones are damaged (see the refusals above).
    EXPECT_TRUE(
        file.Load(WriteFile("37.bin", PhoneCode(37, kGoodMarker, 1, 0x4000)), KIND_CODE_NEW));
    EXPECT_EQ(file.GetSize(), 37u);
    EXPECT_EQ(file.GetStartAddress(), 0x4000u);
    EXPECT_EQ(file.GetBlockCrcCount(), 0u);
    ExpectBoxes(owner, {});
}

// With 3 * 1024 + 100 bytes, only the three whole blocks get checks, and index 3 returns 0.
// GetBlock(100, 2) covers bytes 2148 to 3172, which ends exactly at the image's end; base 101
// would end one byte past it.
TEST_F(DloadFileTest, PartialLastBlockOfPhoneCodeIsNeverHandedOut) {
    const uint32_t length = 3 * kBlockSize + 100;
    ASSERT_TRUE(file.Load(WriteFile("code.bin", PhoneCode(length, kGoodMarker, 1, 0x10000)),
                          KIND_CODE_NEW));
    EXPECT_EQ(file.GetSize(), length);
    EXPECT_EQ(file.GetBlockCrcCount(), 3u);
    EXPECT_EQ(file.GetBlockCrc(0, 3), 0);

    BlockRecord record;
    EXPECT_TRUE(file.GetBlock(0, 2, record));
    EXPECT_FALSE(file.GetBlock(0, 3, record));  // starts inside the image, ends past it
    EXPECT_EQ(record.address, 3u * kBlockSize);
    EXPECT_TRUE(file.GetBlock(100, 2, record));  // ends exactly at the end
    EXPECT_EQ(record.data + record.length, file.Data() + length);
    EXPECT_FALSE(file.GetBlock(101, 2, record));
}

// The Retry packet is 1024 bytes at address 0: the 8-byte signature followed by zeros. Two loaders
// return the same object.
TEST_F(DloadFileTest, RetryPacketIsSharedAndFixed) {
    const BlockRecord& packet = CDloadFile::GetRetryPacket();
    EXPECT_EQ(packet.length, 1024u);
    EXPECT_EQ(packet.address, 0u);
    ASSERT_NE(packet.data, nullptr);
    const uint8_t signature[] = {0x01, 0x12, 0x73, 0x80, 0x40, 0x67, 0x24, 0x01};
    EXPECT_EQ(0, std::memcmp(packet.data, signature, 8));
    for (size_t i = 8; i < 1024; ++i) {
        ASSERT_EQ(packet.data[i], 0) << "offset " << i;
    }
    CDloadFile other;
    EXPECT_EQ(&other.GetRetryPacket(), &file.GetRetryPacket());
}

// An accepted load replaces the size and block checks. A failed load leaves no image at all.
TEST_F(DloadFileTest, LoadReplacesTheImageAndFailureLeavesNone) {
    ASSERT_TRUE(
        file.Load(WriteFile("code.bin", PhoneCode(2048, kGoodMarker, 1, 0x10000)), KIND_CODE_NEW));
    const Bytes font = Blocks(1);
    ASSERT_TRUE(file.Load(WriteFile("font.bin", font), KIND_FONT));
    EXPECT_EQ(file.GetSize(), 1024u);
    EXPECT_EQ(file.GetBlockCrcCount(), 1u);
    EXPECT_EQ(file.GetBlockCrc(0, 0), BlockCheckValue(font.data(), font.size()));
    EXPECT_EQ(file.GetStartAddress(), 0x10000u);  // kept until the next accepted Phone Code

    EXPECT_FALSE(file.Load(dir + "/missing.bin", KIND_FONT));
    ExpectEmpty(file);
}

// Without an owner, no question can be answered, so a start address that needs one counts as a No
// and is refused.
TEST_F(DloadFileTest, WithoutHostAQuestionCountsAsNo) {
    CDloadFile alone;
    EXPECT_FALSE(
        alone.Load(WriteFile("code.bin", PhoneCode(2048, kGoodMarker, 1, 0x2000)), KIND_CODE_NEW));
    EXPECT_TRUE(alone.DeclinedByOperator());
    ExpectEmpty(alone);
}

}  // namespace
}  // namespace tarnflow
