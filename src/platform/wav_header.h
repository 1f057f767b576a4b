#pragma once
// The canonical 44-byte header of an integer PCM WAV file: what the offline
// device writes and patches, and what the player reads back to trim a render.
// Header-only, so the player, which links only the library's C interface,
// shares the layout; each caller brings its own system's file calls.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform::wav {

constexpr size_t kHeaderBytes = 44;
// The RIFF size (data + 36) must fit 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFu - (kHeaderBytes - 8);

using Header = std::array<uint8_t, kHeaderBytes>;

namespace detail {

constexpr size_t kRiffSizeAt = 4;
constexpr size_t kDataTagAt = 36;
constexpr size_t kDataSizeAt = 40;

inline void PutU16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(uint8_t* at, uint32_t value) {
    PutU16(at, value & 0xFFFFu);
    PutU16(at + 2, value >> 16);
}

inline uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace detail

// Sets the RIFF and data sizes for dataBytes of data.
inline void SetDataBytes(Header& header, uint32_t dataBytes) {
    detail::PutU32(&header[detail::kRiffSizeAt],
                   dataBytes + static_cast<uint32_t>(kHeaderBytes - 8));
    detail::PutU32(&header[detail::kDataSizeAt], dataBytes);
}

inline Header MakeHeader(uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
                         uint32_t dataBytes) {
    Header h{};
    std::memcpy(&h[0], "RIFF", 4);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    detail::PutU32(&h[16], 16);
    detail::PutU16(&h[20], 1);
    detail::PutU16(&h[22], channels);
    detail::PutU32(&h[24], rate);
    detail::PutU32(&h[28], rate * blockAlign);
    detail::PutU16(&h[32], blockAlign);
    detail::PutU16(&h[34], bits);
    std::memcpy(&h[detail::kDataTagAt], "data", 4);
    SetDataBytes(h, dataBytes);
    return h;
}

// The data size of a header laid out as MakeHeader lays it out; nothing for
// one that is not.
inline std::optional<uint32_t> DataBytesOf(const Header& header) {
    if (std::memcmp(&header[0], "RIFF", 4) != 0 ||
        std::memcmp(&header[detail::kDataTagAt], "data", 4) != 0) {
        return std::nullopt;
    }
    return detail::GetU32(&header[detail::kDataSizeAt]);
}

// Keeps keep bytes of a canonical file's data from skip on (all that follow
// when keep is empty): moves them to the front of the data, patches the
// sizes and cuts the file after them; kept is their count. The system's calls:
// readAt(buffer, n, offset) and writeAt(buffer, n, offset) move all n bytes
// or fail, cutAt(size) ends the file there, systemError() tells why one
// failed. False with a message in error.
template <class ReadAt, class WriteAt, class CutAt, class SystemError>
bool TrimData(ReadAt readAt, WriteAt writeAt, CutAt cutAt, SystemError systemError, uint64_t skip,
              std::optional<uint64_t> keep, uint64_t& kept, std::string& error) {
    constexpr size_t kCopyBytes = 1 << 16;
    Header header{};
    const std::optional<uint32_t> data =
        readAt(header.data(), header.size(), 0) ? DataBytesOf(header) : std::nullopt;
    if (!data) {
        error = "the rendered file has no WAV header";
        return false;
    }
    const uint64_t from = std::min<uint64_t>(skip, *data);
    kept = std::min<uint64_t>(keep.value_or(*data), *data - from);
    std::vector<uint8_t> chunk(kCopyBytes);
    for (uint64_t done = 0; from > 0 && done < kept;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyBytes, kept - done));
        if (!readAt(chunk.data(), n, kHeaderBytes + from + done) ||
            !writeAt(chunk.data(), n, kHeaderBytes + done)) {
            error = systemError();
            return false;
        }
        done += n;
    }
    SetDataBytes(header, static_cast<uint32_t>(kept));
    if (!writeAt(header.data(), header.size(), 0) || !cutAt(kHeaderBytes + kept)) {
        error = systemError();
        return false;
    }
    return true;
}

}  // namespace velmora::platform::wav
