// SPDX-License-Identifier: Apache-2.0
#include "cli/LiveView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/DloadEngine.h"

namespace tarnflow::cli {

namespace {

// An inclusive range of code points: a code matches when first <= code <= last.
struct CodeRange {
    char32_t first;
    char32_t last;
};

// Combining marks, and the Hangul vowel and final jamo that join the syllable before them.
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x1160, 0x11FF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xD7B0, 0xD7FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

// East Asian wide characters: Hangul, CJK, full-width forms and the wide emoji blocks.
constexpr CodeRange kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

template <size_t N>
bool InRanges(char32_t code, const CodeRange (&ranges)[N]) {
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [code](const CodeRange& r) { return code >= r.first && code <= r.last; });
}

bool IsControl(char32_t code) {
    // C0 controls below the space, DEL and the C1 controls: DisplayWidth counts them as no columns
    // and FitToColumns prints them as a space.
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// Columns of one printable code point.
int CodeWidth(char32_t code) {
    if (InRanges(code, kZeroWidth)) {
        return 0;
    }
    // Every code in neither table, such as Latin or Cyrillic letters, counts as one column.
    return InRanges(code, kWide) ? 2 : 1;
}

// One UTF-8 sequence at a position; a malformed one is its first byte alone.
struct Glyph {
    // The defaults describe a malformed glyph: one byte long and not valid, so a caller steps past
    // the bad byte and counts it as one column.
    size_t length = 1;
    char32_t code = 0;
    bool valid = false;
};

// The length and payload bits of a sequence starting with `lead`; length 0 for no lead byte.
Glyph LeadByte(unsigned char lead) {
    // ASCII decodes to itself. 0xC0 and 0xC1 are left out because they could only start overlong
    // two-byte forms, leads above 0xF4 would pass U+10FFFF, and continuation bytes fall through to
    // length 0.
    if (lead < 0x80) {
        return {1, lead, true};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, static_cast<char32_t>(lead & 0x1F), true};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return {3, static_cast<char32_t>(lead & 0x0F), true};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return {4, static_cast<char32_t>(lead & 0x07), true};
    }
    return {0, 0, false};
}

Glyph DecodeAt(std::string_view text, size_t pos) {
    Glyph glyph = LeadByte(static_cast<unsigned char>(text[pos]));
    const Glyph malformed{};
    // A sequence cut off by the end of the text is malformed, and only its lead byte is consumed.
    if (glyph.length == 0 || pos + glyph.length > text.size()) {
        return malformed;
    }
    for (size_t k = 1; k < glyph.length; ++k) {
        const auto next = static_cast<unsigned char>(text[pos + k]);
        // Each continuation byte must be 10xxxxxx and adds six bits: 0xC3 0xA9 gives (0x03 << 6) |
        // 0x29 = 0xE9.
        if ((next & 0xC0) != 0x80) {
            return malformed;
        }
        glyph.code = (glyph.code << 6) | (next & 0x3F);
    }
    // Two-byte overlongs are already barred by the lead byte's range; three- and four-byte
    // overlongs, UTF-16 surrogates and codes past U+10FFFF from an 0xF4 lead are caught here.
    const bool overlong =
        (glyph.length == 3 && glyph.code < 0x800) || (glyph.length == 4 && glyph.code < 0x10000);
    const bool surrogate = glyph.code >= 0xD800 && glyph.code <= 0xDFFF;
    if (overlong || surrogate || glyph.code > 0x10FFFF) {
        return malformed;
    }
    return glyph;
}

std::string DurationText(int64_t seconds) {
    char text[48];
    // Under an hour shows minutes and seconds, from an hour on hours and minutes with the seconds
    // dropped: 125 gives "2 min 5 sec" and 7500 gives "2 h 5 min".
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds % 3600 / 60));
    } else {
        std::snprintf(text, sizeof text, "%lld min %lld sec", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string joined;
    for (const auto& part : parts) {
        // A separator goes only after text already joined, so leading empty parts add none.
        joined += (joined.empty() ? "" : separator) + part;
    }
    return joined;
}

// The entry rows of a block that may hold `maxRows` rows besides the summary.
std::vector<std::string> EntryRows(const std::vector<EntryView>& entries, size_t maxRows,
                                   int columns) {
    std::vector<std::string> rows;
    const bool allFit = entries.size() <= maxRows;
    // With no room at all and entries to cut, not even the "more" row fits, so no entry rows are
    // given.
    if (!allFit && maxRows == 0) {
        return rows;
    }
    // When not all fit, one row is kept for the count: 20 entries and maxRows 5 show 4 entries and
    // "... and 16 more".
    const size_t shown = allFit ? entries.size() : maxRows - 1;
    for (size_t k = 0; k < shown; ++k) {
        rows.push_back(FitToColumns(EntryRow(entries[k]), columns));
    }
    if (!allFit) {
        rows.push_back(
            FitToColumns("... and " + std::to_string(entries.size() - shown) + " more", columns));
    }
    return rows;
}

}  // namespace

bool TerminalTakesLiveProgress(const char* term) {
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

int DisplayWidth(std::string_view text) {
    int width = 0;
    for (size_t pos = 0; pos < text.size();) {
        // Two ASCII letters and one Hangul syllable give 1 + 1 + 2 = 4 columns; a malformed byte
        // adds one, a control character none.
        const Glyph glyph = DecodeAt(text, pos);
        if (!glyph.valid) {
            width += 1;
        } else if (!IsControl(glyph.code)) {
            width += CodeWidth(glyph.code);
        }
        pos += glyph.length;
    }
    return width;
}

std::string FitToColumns(std::string_view text, int columns) {
    std::string fitted;
    int used = 0;
    for (size_t pos = 0; pos < text.size();) {
        const Glyph glyph = DecodeAt(text, pos);
        std::string_view piece = text.substr(pos, glyph.length);
        int width = 1;
        if (!glyph.valid) {
            piece = "?";
        } else if (IsControl(glyph.code)) {
            piece = " ";
        } else {
            width = CodeWidth(glyph.code);
        }
        // The first glyph that would pass the limit ends the text, so a wide character straddling
        // the edge is dropped whole: 3 columns and two Hangul syllables keep one. Zero-width marks
        // right after the last fitted glyph still fit, so they stay with their base.
        if (used + width > columns) {
            break;
        }
        fitted += piece;
        used += width;
        pos += glyph.length;
    }
    return fitted;
}

std::string RateText(uint64_t bytes, int64_t elapsedMs) {
    if (elapsedMs <= 0) {
        return "--";
    }
    // 3,145,728 bytes in 2000 ms make 1,572,864 B/s, which passes 1024 * 1024 and prints as "1.5
    // MiB/s".
    const double perSecond = static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsedMs);
    char text[48];
    if (perSecond < 1024.0) {
        std::snprintf(text, sizeof text, "%.0f B/s", perSecond);
    } else if (perSecond < 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KiB/s", perSecond / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB/s", perSecond / (1024.0 * 1024.0));
    }
    return text;
}

std::string TimeLeftText(uint64_t bytesToGo, uint64_t bytesDone, int64_t elapsedMs) {
    // With nothing left the result is "0 min 0 sec", even before any byte was written.
    if (bytesToGo == 0) {
        return DurationText(0);
    }
    if (bytesDone == 0 || elapsedMs <= 0) {
        return "--";
    }
    // The time left is bytesToGo at the rate so far: 30 MiB to go after 10 MiB in 10,000 ms gives
    // 30,000 ms, "0 min 30 sec"; the ceil makes 29.2 s show as 30.
    const double ms = static_cast<double>(bytesToGo) * static_cast<double>(elapsedMs) /
                      static_cast<double>(bytesDone);
    return DurationText(static_cast<int64_t>(std::ceil(ms / 1000.0)));
}

std::string EntryRow(const EntryView& view) {
    const std::string& label = view.label;
    const std::string stage = " (" + view.stageText + ")";
    const size_t colon = label.find(": ");
    // A label needs a ": " and must end in " (stage)" after it; any other shape, or an empty
    // stage, is returned unchanged.
    if (view.stageText.empty() || colon == std::string::npos || !label.ends_with(stage) ||
        colon + 2 + stage.size() > label.size()) {
        return label;
    }
    // "where" is the text between ": " and " (stage)": "Entry 3 (COM7): 0x400 / 0x1000 (25%)" with
    // stage "25%" gives "Entry 3 (COM7): 25%  0x400 / 0x1000". An empty "where" leaves just the
    // stage.
    const std::string where = label.substr(colon + 2, label.size() - stage.size() - colon - 2);
    return label.substr(0, colon + 2) + view.stageText + (where.empty() ? "" : "  " + where);
}

std::string SummaryRow(const LiveSnapshot& snapshot) {
    std::vector<std::string> parts;
    // Leading spaces of the engine's elapsed text are cut; an empty or all-space text drops the
    // Elapsed part.
    const size_t first = snapshot.elapsedText.find_first_not_of(' ');
    if (first != std::string::npos) {
        parts.push_back("Elapsed " + snapshot.elapsedText.substr(first));
    }
    parts.push_back(RateText(snapshot.bytesAcknowledged, snapshot.elapsedMs));
    parts.push_back(
        snapshot.partName + " left: " +
        TimeLeftText(snapshot.bytesToGo, snapshot.bytesAcknowledged, snapshot.elapsedMs));
    return Join(parts, " | ");
}

std::vector<std::string> LiveRows(const LiveSnapshot& snapshot, TerminalSize size) {
    if (snapshot.entries.empty() && snapshot.elapsedText.empty()) {
        return {};
    }
    // The last column stays free: a character there would leave the cursor waiting to wrap.
    const int columns = std::max(size.columns - 1, 0);
    // One line below the block holds the cursor.
    const size_t maxRows = static_cast<size_t>(std::max(size.rows - 1, 1));
    // maxRows - 1 keeps a row for the summary: 24 rows give 23 for the block and 22 for entries.
    // With one or two rows, entries get none and only the summary shows.
    std::vector<std::string> rows = EntryRows(snapshot.entries, maxRows - 1, columns);
    rows.push_back(FitToColumns(SummaryRow(snapshot), columns));
    return rows;
}

std::string StationSummaryRow(const StationSnapshot& snapshot) {
    std::vector<std::string> parts = {"Completed " + std::to_string(snapshot.completed),
                                      "Failed " + std::to_string(snapshot.failed)};
    if (snapshot.interrupted > 0) {
        parts.push_back("Interrupted " + std::to_string(snapshot.interrupted));
    }
    parts.push_back("Running " + std::to_string(snapshot.running));
    // The hourly rate is given completed plus failed phones; interrupted ones are not counted in
    // it.
    parts.push_back(PhonesPerHourText(snapshot.completed + snapshot.failed, snapshot.elapsedMs));
    const size_t first = snapshot.elapsedText.find_first_not_of(' ');
    if (first != std::string::npos) {
        parts.push_back("Elapsed " + snapshot.elapsedText.substr(first));
    }
    if (snapshot.stopping) {
        parts.push_back("stopping");
    }
    return Join(parts, " | ");
}

std::vector<std::string> StationRows(const StationSnapshot& snapshot, TerminalSize size) {
    const int columns = std::max(size.columns - 1, 0);
    const size_t maxRows = static_cast<size_t>(std::max(size.rows - 1, 1));
    std::vector<std::string> tail;
    if (!snapshot.waitingPorts.empty()) {
        std::vector<std::string> names;
        for (const int port : snapshot.waitingPorts) {
            names.push_back("COM" + std::to_string(port));
        }
        tail.push_back(FitToColumns("Waiting for a free entry: " + Join(names, ", "), columns));
    }
    tail.push_back(FitToColumns(StationSummaryRow(snapshot), columns));
    std::vector<EntryView> sockets;
    for (const auto& socket : snapshot.sockets) {
        // With an empty stage text EntryRow returns the label unchanged, so socket rows go through
        // EntryRows exactly as SocketRow made them.
        sockets.push_back({SocketRow(socket), ""});
    }
    std::vector<std::string> rows =
        EntryRows(sockets, maxRows > tail.size() ? maxRows - tail.size() : 0, columns);
    rows.insert(rows.end(), tail.begin(), tail.end());
    return rows;
}

std::string RedrawBytes(int rowsShown, const std::vector<std::string>& logLines,
                        const std::vector<std::string>& rows) {
    std::string bytes;
    if (rowsShown > 0) {
        // For 3 rows shown this writes "\033[3A\r\033[J" before the new lines; the first draw
        // moves nothing.
        bytes += "\033[" + std::to_string(rowsShown) + "A\r\033[J";
    }
    for (const auto& line : logLines) {
        bytes += line + "\n";
    }
    for (const auto& row : rows) {
        bytes += row + "\n";
    }
    return bytes;
}

uint64_t BytesAcknowledged(const CDloadEngine& engine) {
    uint64_t bytes = 0;
    for (const auto& e : engine.entries) {
        bytes += e.bytesWritten;
    }
    return bytes;
}

uint64_t BytesToGo(const CDloadEngine& engine) {
    uint64_t bytes = 0;
    for (int i = 0; i < kEntryCount; ++i) {
        const EntryRecord& e = engine.entries[i];
        // In whole blocks, as the engine counts the blocks of the entry's image.
        const int64_t blocks = engine.PositionOf(i).byteCount / kBlockSize;
        // An entry waiting for the others has written the image; one sent the final jump has
        // written them all, its block index back at 0.
        const bool writing =
            e.outcome == EntryOutcome::Running && e.step != DL_WAIT && e.step != DL_RESET;
        // A negative block index is taken as 0, so the whole image counts; a 10-block image at
        // block 4 adds 6 blocks.
        if (writing && e.blockIndex < blocks) {
            bytes += static_cast<uint64_t>(blocks - std::max(e.blockIndex, 0)) * kBlockSize;
        }
    }
    return bytes;
}

}  // namespace tarnflow::cli
