// SPDX-License-Identifier: Apache-2.0
#include "platform/LineFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnflow {
namespace {

namespace fs = std::filesystem;

class LineFileTest : public ::testing::Test {
  protected:
    // Binary mode writes the text as given, with no newline translation.
    void Append(const std::string& text) {
        std::ofstream(path_, std::ios::binary | std::ios::app) << text;
    }
    // Truncates and rewrites the watched file, or another file when a path is given.
    void Write(const std::string& text, const std::string& path = "") {
        std::ofstream(path.empty() ? path_ : path, std::ios::binary | std::ios::trunc) << text;
    }

    // Every line backwards, newest first.
    static std::vector<std::string> Backward(LineFile& file, LineFileStatus expected) {
        std::vector<std::string> lines;
        EXPECT_EQ(file.ReadBackward([&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        }),
                  expected);
        return lines;
    }
    // Collects every complete line read since the last call, in file order.
    static std::vector<std::string> Appended(LineFile& file, LineFileStatus expected) {
        std::vector<std::string> lines;
        EXPECT_EQ(file.ReadAppended([&](std::string_view line) { lines.emplace_back(line); }),
                  expected);
        return lines;
    }

    // The temporary folder exists for the fixture's lifetime. path_ names a file in it that each
    // test creates when needed.
    testing::TempFolder temp_{"linefile"};
    std::string folder_ = temp_.Path();
    std::string path_ = temp_ / "lines";
};

using Lines = std::vector<std::string>;

TEST_F(LineFileTest, ReadsCompleteLinesBackwardAcrossChunkEdges) {
    // Lines longer and shorter than the chunk, a blank line, and a last line still being written.
    const std::string longLine(23, 'x');
    Write("first\n" + longLine + "\n\nab\nc\npartial");
    // Chunk sizes 1, 2, 5 and 7 are all shorter than the 23-character line, so lines cross chunk
    // edges. The larger chunks read everything at once. Each size must give the same lines, with
    // the blank line as "" and the unfinished "partial" left out.
    for (size_t chunk : {1u, 2u, 5u, 7u, 64u, 4096u}) {
        LineFile file(path_, chunk);
        EXPECT_EQ(Backward(file, LineFileStatus::Read), (Lines{"c", "ab", "", longLine, "first"}))
            << chunk;
    }
    // No newline at all: no complete line yet.
    Write("half a line");
    LineFile file(path_, 4);
    EXPECT_EQ(Backward(file, LineFileStatus::Read), Lines{});
    // The unfinished text was never handed out, so once its newline arrives the whole line comes
    // from the start of the file.
    Append(" done\n");
    EXPECT_EQ(Appended(file, LineFileStatus::Read), Lines{"half a line done"});
}

TEST_F(LineFileTest, StopsWhereTheCallerSaysAndReadsOnlyTheTail) {
    // A few megabytes of lines; the caller wants the last three.
    std::string text;
    // Each line is "line N" plus 80 dots and a newline, about 90 bytes, so 40000 lines pass 3 MB.
    for (int i = 0; i < 40000; ++i) {
        text += "line " + std::to_string(i) + std::string(80, '.') + "\n";
    }
    Write(text);
    LineFile file(path_, 4096);
    Lines seen;
    EXPECT_EQ(file.ReadBackward([&](std::string_view line) {
        seen.emplace_back(line.substr(0, line.find('.')));
        // Returning false after the third line stops the backward read.
        return seen.size() < 3;
    }),
              LineFileStatus::Read);
    EXPECT_EQ(seen, (Lines{"line 39999", "line 39998", "line 39997"}));
    EXPECT_GT(text.size(), 3'000'000u);
    // One 4096-byte chunk from the end holds the last three lines, so nothing earlier was read.
    EXPECT_EQ(file.BytesRead(), 4096u);
    // Appends are read from where the last complete line ended, nothing before it.
    Append("next\n");
    EXPECT_EQ(Appended(file, LineFileStatus::Read), Lines{"next"});
    // Six bytes more were read: the five of "next\n" and one more.
    EXPECT_EQ(file.BytesRead(), 4096u + 1 + 5);
    EXPECT_EQ(Appended(file, LineFileStatus::Read), Lines{});
    // With nothing appended, no further bytes are read.
    EXPECT_EQ(file.BytesRead(), 4096u + 1 + 5);
}

TEST_F(LineFileTest, AppendedLinesComeWholeAndInOrder) {
    Write("one\ntw");
    LineFile file(path_);
    // The unfinished "tw" is held back both backward and on the first appended read.
    EXPECT_EQ(Backward(file, LineFileStatus::Read), Lines{"one"});
    EXPECT_EQ(Appended(file, LineFileStatus::Read), Lines{});
    Append("o\nthr");
    // Each append completes the held-back piece. The new unfinished tail waits in turn.
    EXPECT_EQ(Appended(file, LineFileStatus::Read), Lines{"two"});
    Append("ee\nfour\n");
    EXPECT_EQ(Appended(file, LineFileStatus::Read), (Lines{"three", "four"}));
}

TEST_F(LineFileTest, AShrunkReplacedOrRewrittenFileIsReadAgain) {
    Write("one\ntwo\n");
    LineFile file(path_);
    Backward(file, LineFileStatus::Read);
    // The file is now shorter than what was already read, so the next appended read reports
    // Replaced and delivers nothing.
    Write("1\n");  // shrank
    EXPECT_EQ(Appended(file, LineFileStatus::Replaced), Lines{});
    // After Replaced, a backward read takes the new content from its end.
    EXPECT_EQ(Backward(file, LineFileStatus::Read), Lines{"1"});

    // Another file renamed into place, longer than the first.
    Write("alpha\nbeta\ngamma\n", folder_ + "/other");
    fs::rename(folder_ + "/other", path_);
    // The renamed file is longer than the old one and is still reported as Replaced.
    EXPECT_EQ(Appended(file, LineFileStatus::Replaced), Lines{});
    EXPECT_EQ(Backward(file, LineFileStatus::Read), (Lines{"gamma", "beta", "alpha"}));

    // The same file cut and written again past its old length: its last line no longer ends
    // where it did.
    Write("alphabet soup\nmore\n");
    // Gamma's newline was at offset 16. In the 19-byte rewrite that offset holds the 'r' of
    // "more", so the file reads as replaced even though it grew.
    EXPECT_EQ(Appended(file, LineFileStatus::Replaced), Lines{});
}

TEST_F(LineFileTest, AMissingFileIsEmptyUntilItAppears) {
    LineFile file(path_);
    EXPECT_EQ(Backward(file, LineFileStatus::Missing), Lines{});
    EXPECT_EQ(Appended(file, LineFileStatus::Missing), Lines{});
    // The file appearing counts as Replaced once. Lines are then read afresh with ReadBackward.
    Write("new\n");
    EXPECT_EQ(Appended(file, LineFileStatus::Replaced), Lines{});
    EXPECT_EQ(Backward(file, LineFileStatus::Read), Lines{"new"});
    fs::remove(path_);
    // Removal is reported as Replaced on the first read after it, then as Missing.
    EXPECT_EQ(Appended(file, LineFileStatus::Replaced), Lines{});
    EXPECT_EQ(Appended(file, LineFileStatus::Missing), Lines{});
}

TEST_F(LineFileTest, AFolderCannotBeRead) {
    LineFile file(folder_);
    EXPECT_EQ(Backward(file, LineFileStatus::Failed), Lines{});
    // The error text names the path that failed.
    EXPECT_NE(file.Error().find(folder_), std::string::npos);
}

}  // namespace
}  // namespace tarnflow
