/*
 * Turns a snapshot of the sounds and peaks into one line of text that fits a given width, and
 * formats the closing summary. FormatStatus has Render build the line from one layout after
 * another and keeps the first that DisplayWidth finds narrow enough. Measuring, shortening and
 * cutting all go through Glyphs, so they agree on columns and never split a character. The
 * functions share constants but no changing state, so they can be called in any order.
 */
#include "status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace vlwplay {
namespace {

// Peaks at or below this level, an amplitude of 0.001, leave the meter empty.
constexpr double kMeterFloorDb = -60.0;
// A coarse split: everything from here up counts as two columns, even narrow characters such as
// U+2013, so the estimate there errs towards a shorter line, not a wrapped one.
constexpr uint32_t kFirstWideCodePoint = 0x1100;

const char* StateName(SoundState state) {
    switch (state) {
        case SoundState::Waiting:
            return "wait";
        case SoundState::Playing:
            return "play";
        case SoundState::Paused:
            return "pause";
        case SoundState::Ended:
            return "end";
    }
    return "";
}

// One character of a text as shown: its bytes and its columns. Control
// characters and broken UTF-8 show as '?', so a file name cannot move the cursor.
struct Glyph {
    std::string bytes;
    int columns;
};

std::vector<Glyph> Glyphs(const std::string& text) {
    std::vector<Glyph> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The lead byte gives the sequence length; 0 marks a stray continuation byte or a byte
        // that cannot start a character.
        const size_t length = c < 0x80             ? 1
                              : (c & 0xE0) == 0xC0 ? 2
                              : (c & 0xF0) == 0xE0 ? 3
                              : (c & 0xF8) == 0xF0 ? 4
                                                   : 0;
        // The bounds test comes first, so the loop below never reads past the end of a truncated
        // sequence.
        bool valid = length > 0 && i + length <= n;
        // The mask strips the length bits: for E2 82 AC it is 0x0F, leaving 2, and the two
        // continuation bytes then make 0x20AC.
        uint32_t cp = length == 1 ? c : c & (0x7Fu >> length);
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            cp = cp << 6 | (p[i + k] & 0x3Fu);
        }
        if (!valid || cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            out.push_back({"?", 1});
            // A broken sequence gives up one byte only, so decoding picks up again at the next
            // possible lead byte; a well-formed control character is skipped whole and shows a
            // single '?'.
            i += valid ? length : 1;
            continue;
        }
        out.push_back({text.substr(i, length), cp >= kFirstWideCodePoint ? 2 : 1});
        i += length;
    }
    return out;
}

std::string Join(const std::vector<Glyph>& glyphs, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) out += glyphs[i].bytes;
    return out;
}

// The first glyphs that fit in columns.
size_t FittingHead(const std::vector<Glyph>& glyphs, int columns) {
    size_t i = 0;
    for (int used = 0; i < glyphs.size() && used + glyphs[i].columns <= columns; ++i) {
        used += glyphs[i].columns;
    }
    return i;
}

std::string Cut(const std::string& text, int columns) {
    const auto glyphs = Glyphs(text);
    return Join(glyphs, 0, FittingHead(glyphs, columns));
}

// The name without its folders, shortened in the middle to at most columns.
std::string ShortName(const std::string& path, int columns) {
    const size_t slash = path.rfind('/');
    const auto glyphs = Glyphs(slash == std::string::npos ? path : path.substr(slash + 1));
    int total = 0;
    for (const Glyph& g : glyphs) total += g.columns;
    if (total <= columns) return Join(glyphs, 0, glyphs.size());
    // One column goes to the "~" and the head gets the odd one left over: 24 columns give 11 for
    // the tail and 12 for the head. Together they stay below the total, so the two parts cannot
    // overlap.
    const int tailColumns = (columns - 1) / 2;
    size_t tail = glyphs.size();
    for (int used = 0; tail > 0 && used + glyphs[tail - 1].columns <= tailColumns; --tail) {
        used += glyphs[tail - 1].columns;
    }
    const size_t head = FittingHead(glyphs, columns - 1 - tailColumns);
    return Join(glyphs, 0, head) + "~" + Join(glyphs, tail, glyphs.size());
}

std::string ShortTime(int32_t milliseconds, bool tenths) {
    if (milliseconds < 0) return tenths ? "-:--.-" : "-:--";
    // Cuts rather than rounds, so a time is not shown before it is reached: 83456 ms gives 834
    // tenths, shown as 1:23.4 or 1:23.
    const int32_t deciseconds = milliseconds / 100;
    const int32_t seconds = deciseconds / 10;
    char text[32];
    if (tenths) {
        std::snprintf(text, sizeof text, "%d:%02d.%d", seconds / 60, seconds % 60,
                      deciseconds % 10);
    } else {
        std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    }
    return text;
}

// How much detail a status line gives.
struct Layout {
    int nameColumns;  // 0: no names
    bool tenths;
    bool durations;
    int meterCells;
};

// Ordered from most to least detail, since FormatStatus takes the first that fits. The last entry
// also serves for the lines with "+N", so it must stay the narrowest.
constexpr Layout kLayouts[] = {
    {24, true, true, 12}, {24, true, true, 8},  {16, true, true, 8}, {12, true, true, 6},
    {12, false, true, 6}, {8, false, true, 4},  {6, false, true, 3}, {0, false, true, 3},
    {0, false, false, 3}, {0, false, false, 1},
};

// "1 block", "2 blocks".
std::string Counted(int64_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// The line with the first shown sounds and "+N" for the others.
std::string Render(const Status& status, const Layout& layout, size_t shown) {
    std::string line;
    for (size_t i = 0; i < shown; ++i) {
        const SoundStatus& sound = status.sounds[i];
        if (!line.empty()) line += "  ";
        if (layout.nameColumns > 0) line += ShortName(sound.name, layout.nameColumns) + " ";
        line += ShortTime(sound.position, layout.tenths);
        if (layout.durations) line += "/" + ShortTime(sound.duration, layout.tenths);
        line += std::string(" ") + StateName(sound.state);
    }
    if (shown < status.sounds.size()) {
        if (!line.empty()) line += "  ";
        line += "+" + std::to_string(status.sounds.size() - shown);
    }
    const char* names[] = {"L", "R"};
    for (size_t c = 0; c < status.peaks.size(); ++c) {
        // The min keeps the index inside names when there are more than two channels.
        const char* name = status.peaks.size() == 1 ? "M" : names[std::min<size_t>(c, 1)];
        line += std::string(c == 0 ? "  " : " ") + name + "[" +
                FormatMeter(status.peaks[c], layout.meterCells) + "]";
    }
    if (status.lateBlocks > 0) line += "  late " + std::to_string(status.lateBlocks);
    return line;
}

}  // namespace

std::string FormatTime(double milliseconds) {
    // Negative times count as 0 and the rest is cut to hundredths: 83456 ms becomes 8345, shown as
    // 1:23.45.
    const auto centis = static_cast<long long>(std::max(0.0, milliseconds) / 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", centis / 6000, centis / 100 % 60,
                  centis % 100);
    return text;
}

std::string FormatMeter(float peak, int width) {
    if (peak >= 1.0f) return std::string(static_cast<size_t>(width), '!');
    int cells = 0;
    // Zero has no logarithm, so silence skips the conversion and stays at no cells. Otherwise a
    // peak of 0.1 is -20 dB, two thirds of the scale, and fills 8 of 12 cells.
    if (peak > 0.0f) {
        const double db = 20.0 * std::log10(static_cast<double>(peak));
        const double fraction = (db - kMeterFloorDb) / -kMeterFloorDb;
        cells = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * width));
    }
    // Padded to the full width, so what follows the meter does not shift as the level changes.
    return std::string(static_cast<size_t>(cells), '=') +
           std::string(static_cast<size_t>(width - cells), ' ');
}

int DisplayWidth(const std::string& text) {
    int columns = 0;
    for (const Glyph& g : Glyphs(text)) columns += g.columns;
    return columns;
}

std::string FormatStatus(const Status& status, int width) {
    const int room = width - 1;  // the last column would wrap on some terminals
    if (room <= 0) return "";
    std::string line;
    for (const Layout& layout : kLayouts) {
        line = Render(status, layout, status.sounds.size());
        if (DisplayWidth(line) <= room) return line;
    }
    // Still too wide: the last sounds give way to "+N", so the meters stay whole.
    for (size_t shown = status.sounds.size(); shown-- > 0;) {
        // The count starts one below the full number, which the loop above has already tried with
        // this layout, and goes down to 0, where only "+N", the meters and any late count remain.
        line = Render(status, kLayouts[std::size(kLayouts) - 1], shown);
        if (DisplayWidth(line) <= room) return line;
    }
    // Reached when even the shortest candidate is too wide; line still holds that one.
    return Cut(line, room);
}

std::string FormatSummary(double playedMs, int64_t clippedSamples, int64_t lateBlocks) {
    std::string line = "played " + FormatTime(playedMs);
    if (clippedSamples > 0) line += ", " + Counted(clippedSamples, "sample") + " clipped";
    if (lateBlocks > 0) line += ", " + Counted(lateBlocks, "block") + " late";
    return line;
}

}  // namespace vlwplay
