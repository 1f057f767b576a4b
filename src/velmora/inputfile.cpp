/*
 * Serves byte reads and seeks from either a system file or a shared memory image; each operation
 * checks for closure, then branches on whether an image is set. ReadBlock advances the position,
 * and ReadExact and ReadUInt32 are built on it, while ReadAt leaves an image's position alone.
 * Reads set or clear the end mark by whether they got bytes, a successful seek clears it, and
 * IsEnd combines it with the position. Failed opens, failed seeks and short exact reads throw
 * Velmora_FileError, but a failed block read only counts as 0 bytes.
 */
#include "velmora/inputfile.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool IsValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07u;
        } else {
            return false;
        }
        // Must come before the loop reads p[i]: a three-byte lead with one byte after it has 2 <=
        // 2 and is refused.
        if (static_cast<size_t>(end - p) <= extra) return false;
        for (size_t i = 1; i <= extra; ++i) {
            if (!IsContinuation(p[i])) return false;
            // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
            cp = (cp << 6) | (p[i] & 0x3Fu);
        }
        // Indexed by the continuation count, the least code point that needs that many: C0 80
        // decodes to 0, below 0x80, so it is refused as overlong.
        static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

InputFile::InputFile(const std::string& fileName) {
    if (!velmora::platform::TakesCodePageNames() && !IsValidUtf8(fileName))
        throw Velmora_FileError("invalid UTF-8 sequence");
    std::string reason;
    if (!file.Open(fileName, reason)) {
        throw Velmora_FileError("Cannot open or create file '" + fileName + "': " + reason);
    }
}

InputFile::InputFile(FileImage fileImage) : image(std::move(fileImage)) {
    // Tests the member, because the parameter has been moved from and is empty by now.
    if (!image) throw Velmora_FileError("no file image");
}

uint32_t InputFile::ReadBlock(void* buffer, uint32_t n) {
    if (IsClosed()) throw Velmora_FileError("Stream is not readable");
    int64_t got = 0;
    if (image) {
        const uint64_t size = image->size();
        // A seek may have left the position past the end, where the plain unsigned subtraction
        // would wrap to a huge count.
        const uint64_t left = imagePosition < size ? size - imagePosition : 0;
        got = static_cast<int64_t>(std::min<uint64_t>(n, left));
        if (got > 0) std::memcpy(buffer, image->data() + imagePosition, static_cast<size_t>(got));
        imagePosition += static_cast<uint64_t>(got);
    } else if (n) {
        got = file.Read(buffer, n);
    }
    uint32_t count = got > 0 ? static_cast<uint32_t>(got) : 0;
    // Set afresh by each read, so one that gets bytes clears it; a request for 0 bytes sets it.
    endMark = count == 0;
    return count;
}

uint32_t InputFile::ReadAt(uint64_t offset, void* buffer, uint32_t n) {
    if (IsClosed()) throw Velmora_FileError("Stream is not readable");
    int64_t got = 0;
    if (image) {
        const uint64_t size = image->size();
        got = offset < size ? static_cast<int64_t>(std::min<uint64_t>(n, size - offset)) : 0;
        if (got > 0) std::memcpy(buffer, image->data() + offset, static_cast<size_t>(got));
    } else if (n) {
        got = file.ReadAt(offset, buffer, n);
    }
    const uint32_t count = got > 0 ? static_cast<uint32_t>(got) : 0;
    endMark = count == 0;
    return count;
}

void InputFile::ReadExact(void* buffer, uint32_t n) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // A block read may return less than asked, so the rest is requested until n bytes are in; on a
    // throw the position has already moved past those read.
    while (done < n) {
        uint32_t got = ReadBlock(bytes + done, n - done);
        if (got == 0) throw Velmora_FileError("not enough data in stream");
        done += got;
    }
}

uint32_t InputFile::ReadUInt32() {
    uint8_t b[4];
    ReadExact(b, 4);
    // Little-endian: bytes 01 02 00 00 give 513. Widening before the shift keeps a high top byte
    // out of a signed int's sign bit.
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

uint64_t InputFile::Seek(int64_t offset, SeekOrigin origin) {
    if (IsClosed()) throw Velmora_FileError("Stream is not seekable");
    if (image) return SeekImage(offset, origin);
    using velmora::platform::SeekFrom;
    SeekFrom from = origin == SeekOrigin::Start     ? SeekFrom::Start
                    : origin == SeekOrigin::Current ? SeekFrom::Current
                                                    : SeekFrom::End;
    int64_t position = file.Seek(offset, from);
    if (position < 0) throw Velmora_FileError("unable to move file pointer");
    endMark = false;
    return static_cast<uint64_t>(position);
}

// As a system seek: any position from 0 on, also past the end.
uint64_t InputFile::SeekImage(int64_t offset, SeekOrigin origin) {
    const int64_t base = origin == SeekOrigin::Start     ? 0
                         : origin == SeekOrigin::Current ? static_cast<int64_t>(imagePosition)
                                                         : static_cast<int64_t>(image->size());
    // The base is never negative, so only a positive offset can overflow, and that is tested
    // before adding. Base 10 with offset -11 is refused and leaves the position unchanged.
    if ((offset < 0 && base + offset < 0) ||
        (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) {
        throw Velmora_FileError("unable to move file pointer");
    }
    imagePosition = static_cast<uint64_t>(base + offset);
    endMark = false;
    return imagePosition;
}

// Being a seek, this also clears the end mark.
uint64_t InputFile::Position() { return Seek(0, SeekOrigin::Current); }

uint64_t InputFile::Size() {
    if (IsClosed()) throw Velmora_FileError("Stream is not seekable");
    if (image) return image->size();
    int64_t size = file.Size();
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

bool InputFile::IsEnd() {
    if (IsClosed()) return false;
    // The mark is tested first, so when set it is not cleared by Position.
    return endMark || Position() == Size();
}

// A closed image reads nothing more; its bytes are let go at destruction.
void InputFile::Close() {
    if (image) imageClosed = true;
    file.Close();
}
