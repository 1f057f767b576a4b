/*
 * Recognises WAVE and Ogg Vorbis data by its leading bytes and turns the header into an output
 * format. A path goes through ReadHead, which yields at most 64 KiB, then takes the same route as
 * bytes in memory: ReadImageFormat picks a parser, which hands its numbers to Fit. An unreadable
 * file becomes an empty buffer, which fails the length checks and gives no format. ReadWholeStream
 * stands apart and collects a stream of unknown length.
 */
#include "fileformat.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "system.h"

namespace vlwplay {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeadBytes = 64 * 1024;  // enough for any header we look at
constexpr size_t kRiffHeader = 12;        // "RIFF", size, "WAVE"
constexpr size_t kChunkHeader = 8;
constexpr size_t kFmtBytes = 16;
constexpr size_t kOggPageHeader = 27;
constexpr size_t kVorbisIdBytes = 16;  // up to and including the rate

Bytes ReadHead(const std::string& path) {
    Bytes head(kHeadBytes);
    std::FILE* f = OpenForReading(path);
    if (!f) return {};
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    return head;
}

uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return U16(p) | (U16(p + 2) << 16); }

OutputFormat Fit(uint32_t rate, uint32_t channels, uint32_t bits) {
    OutputFormat f;
    f.rate = rate;
    f.channels = channels >= 2 ? 2 : 1;
    f.bits = bits == 8 ? 8 : 16;
    return f;
}

std::optional<OutputFormat> WaveFormat(const Bytes& head) {
    size_t at = kRiffHeader;
    while (at + kChunkHeader <= head.size()) {
        const uint8_t* chunk = head.data() + at;
        const uint32_t size = U32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Both the declared size and the bytes really held must cover the 16 bytes read below.
            if (size < kFmtBytes || at + kChunkHeader + kFmtBytes > head.size()) return {};
            const uint8_t* body = chunk + kChunkHeader;
            if (U32(body + 4) == 0 || U16(body + 2) == 0) return {};
            return Fit(U32(body + 4), U16(body + 2), U16(body + 14));
        }
        // Chunks are padded to an even length that size leaves out: a 5-byte chunk at 12 puts the
        // next at 12 + 8 + 5 + 1 = 26.
        at += kChunkHeader + size + (size & 1);
    }
    return {};
}

std::optional<OutputFormat> OggFormat(const Bytes& head) {
    if (head.size() < kOggPageHeader) return {};
    // The header's last byte counts the one-byte entries of the segment table after it; with one
    // entry the packet starts at 27 + 1 = 28.
    const size_t packet = kOggPageHeader + head[kOggPageHeader - 1];
    if (packet + kVorbisIdBytes > head.size()) return {};
    const uint8_t* id = head.data() + packet;
    if (id[0] != 1 || std::memcmp(id + 1, "vorbis", 6) != 0) return {};
    if (id[11] == 0 || U32(id + 12) == 0) return {};
    return Fit(U32(id + 12), id[11], 16);
}

}  // namespace

bool ReadWholeStream(std::FILE* stream, Bytes& bytes, std::string& error) {
    constexpr size_t kChunk = 1 << 16;
    constexpr uint64_t kMost = 0xFFFFFFFFu;
    bytes.clear();
    for (;;) {
        const size_t had = bytes.size();
        bytes.resize(had + kChunk);
        const size_t got = std::fread(bytes.data() + had, 1, kChunk, stream);
        bytes.resize(had + got);
        // Checked after each block, so an endless stream is given up just past the limit.
        if (bytes.size() > kMost) {
            error = "standard input: 4 GiB or more; play it from a file";
            return false;
        }
        // A short read means the end or an error; ferror below tells which.
        if (got < kChunk) break;
    }
    if (std::ferror(stream)) {
        error = "standard input: cannot be read";
        return false;
    }
    return true;
}

std::optional<OutputFormat> ReadFileFormat(const std::string& path) {
    return ReadImageFormat(ReadHead(path));
}

std::optional<OutputFormat> ReadImageFormat(const Bytes& head) {
    if (head.size() >= kRiffHeader && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "WAVE", 4) == 0) {
        return WaveFormat(head);
    }
    if (head.size() >= 4 && std::memcmp(head.data(), "OggS", 4) == 0) return OggFormat(head);
    return {};
}

}  // namespace vlwplay
