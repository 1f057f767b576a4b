#pragma once
// The one-line live status shown on a terminal, fitted to its width: each
// file's name, position / duration and state, a peak meter per output
// channel, and the late blocks when there are any; and the summary at the end.

#include <cstdint>
#include <string>
#include <vector>

namespace vlwplay {

enum class SoundState { Waiting, Playing, Paused, Ended };

struct SoundStatus {
    std::string name;  // the file's name as given
    SoundState state = SoundState::Waiting;
    int32_t position = -1;  // milliseconds, -1 when unknown
    int32_t duration = -1;  // milliseconds, -1 when unknown
};

struct Status {
    std::vector<SoundStatus> sounds;
    std::vector<float> peaks;  // per output channel, 0..1
    int64_t lateBlocks = 0;
};

// "m:ss.cc"
std::string FormatTime(double milliseconds);

// A meter of width cells for a peak of 0..1 on a -60..0 dB scale, "!" at full scale.
std::string FormatMeter(float peak, int width);

// The status in at most width - 1 columns, so the terminal never wraps it:
// detail is given up step by step (meter width, names, tenths, durations,
// then the last sounds, counted as "+N"); the meters stay whole.
std::string FormatStatus(const Status& status, int width);

// Columns the text takes on a terminal; wide characters count two.
int DisplayWidth(const std::string& text);

// "played 0:03.00", with the clipped samples and late blocks when not 0.
std::string FormatSummary(double playedMs, int64_t clippedSamples, int64_t lateBlocks);

// The width of the terminal on fd: its size, else $COLUMNS, else 80.
int TerminalWidth(int fd);

// What follows a status line of columns on a terminal of width to clear the
// rest of the old one: an erase sequence, or spaces where consoles take none.
std::string ClearToLineEnd(int columns, int width);

}  // namespace vlwplay
