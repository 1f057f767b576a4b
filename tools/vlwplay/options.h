#pragma once
// The player's command line: options before a file apply to that file, the
// others to the whole run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora.h"

namespace vlwplay {

constexpr int32_t kDefaultBlockMs = 50;

struct Fade {
    int32_t span = 0;  // milliseconds
    float first = 0;
    float final = 0;
    int32_t at = 0;  // milliseconds after the file starts
};

struct Loop {
    int32_t end = VLW_LOOP_TO_END;  // milliseconds
    int32_t start = 0;
    int32_t count = 1;  // or VLW_LOOP_FOREVER
};

struct FileOptions {
    std::string path;  // "-": standard input
    // Standard input's bytes, read whole before the engine starts (path "-" only).
    std::shared_ptr<const std::vector<uint8_t>> image;
    std::optional<float> volume;  // linear gain
    std::optional<float> pan;     // -1 (left) to +1 (right)
    std::vector<Fade> fades;
    std::vector<Loop> loops;
    std::optional<int32_t> seek;  // milliseconds from the first sample
    int32_t at = 0;               // milliseconds after the playback starts (the earliest file)
    std::optional<float> pitch;   // speed as a ratio of the file's own rate
};

struct Options {
    std::vector<FileOptions> files;
    std::optional<uint32_t> rate;
    std::optional<uint8_t> channels;
    std::optional<uint8_t> bits;
    int32_t block = kDefaultBlockMs;  // milliseconds, or negated bytes
    std::optional<std::string> device;
    std::optional<int32_t> quality;  // VLW_QUALITY_EXACT or VLW_QUALITY_HIGH
    std::optional<std::string> output;
    std::optional<int64_t> duration;  // milliseconds
    bool keepBlocks = false;          // render the device's whole blocks, start-up included
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool listDevices = false;  // print the devices --device can name, and exit
    bool gapless = false;      // each file queued after the one before, not played together
};

// Fills options from argv[1..argc-1]. False with a message for a bad command line.
[[nodiscard]] bool ParseOptions(int argc, const char* const* argv, Options& options,
                                std::string& error);

// True when some file loops forever.
bool HasEndlessLoop(const Options& options);

}  // namespace vlwplay
