#pragma once
// The player's guess at a file's format, read from its header before the
// engine starts, so the output can match the first file.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vlwplay {

struct OutputFormat {
    uint32_t rate = 44100;
    uint8_t channels = 2;
    uint8_t bits = 16;
};

// A WAVE file's rate, channels and bits from its "fmt " chunk; an Ogg Vorbis
// file's rate and channels from its identification header, with 16 bits.
// Channels above 2 become 2 and bits other than 8 become 16. Nothing when the
// file cannot be read or is neither.
std::optional<OutputFormat> ReadFileFormat(const std::string& path);
// Reads a stream to its end. False with a message when it fails or holds
// 4 GiB or more (the most one call of the library takes).
bool ReadWholeStream(std::FILE* stream, std::vector<uint8_t>& bytes, std::string& error);

// The same, of a file's bytes held in memory.
std::optional<OutputFormat> ReadImageFormat(const std::vector<uint8_t>& image);

}  // namespace vlwplay
