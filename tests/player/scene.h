#pragma once
// Sound files the player tests make, and a host that drives a scene through
// the C interface directly with the offline device, one block at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora.h"

namespace playertest {

// A sine tone as a WAVE file: 16-bit or 8-bit integer PCM.
void WriteToneWav(const std::string& path, uint32_t rate, uint16_t channels, uint16_t bits,
                  double seconds, double hz);
// A sine tone as an Ogg Vorbis file.
void WriteToneOgg(const std::string& path, uint32_t rate, uint16_t channels, double seconds,
                  double hz);

using Action = std::function<void(VLW_Engine*, const std::vector<int32_t>& ids)>;

struct DirectScene {
    uint32_t rate = 0;
    uint8_t channels = 0;
    uint8_t bits = 0;
    int32_t block = 50;
    std::vector<std::string> files;  // played in this order
    Action setup;                    // after every file is playing, before the first block
    std::vector<std::pair<int, Action>> steps;  // run before rendering block N (0-based)
    std::optional<int> blocks;  // render exactly this many; else until every sound has
                                // ended and the queued blocks are written
};

// Renders the scene into path. False (with the library's message in error) on failure.
bool RenderDirect(const DirectScene& scene, const std::string& path, std::string& error);

// The message the library gives when it plays this file, or "" when it plays it.
std::string LibraryMessageFor(const std::string& file);

}  // namespace playertest
