/*
 * Gives the fuzz targets a scratch folder, whole-file reads and writes, typed values cut from raw
 * input, and Ogg pages whose checksums match again after an edit. Page work runs through
 * WalkOggPagesChoosingCrcs, which finds a page, hands it to the caller's edit and stores a new CRC
 * if the edit asks for one. Reader keeps one position that only moves forward, so the order of its
 * calls decides which bytes each value gets.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "source_driver.h"

namespace fuzzsupport {

namespace {

constexpr size_t kPageHeaderBytes = 27;
constexpr size_t kCrcOffset = 22;
constexpr size_t kSerialOffset = 14;
constexpr size_t kGranuleOffset = 6;

class Scratch {
public:
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern is the folder's real name only after this
        // call.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + pattern);
        path = pattern;
    }
    ~Scratch() {
        // With an error_code a failed removal is reported, not thrown; an exception leaving a
        // destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// The Ogg CRC: polynomial 0x04C11DB7, no reflection, initial value 0.
uint32_t OggCrc(const uint8_t* data, size_t size) {
    // Built on the first call. Entry i is byte i pushed through eight shifts: for i = 1 the set
    // bit reaches the top after seven, so the eighth gives t[1] = 0x04C11DB7.
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

void Store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

const std::string& ScratchDir() {
    static Scratch scratch;
    return scratch.path;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + path);
    const size_t written = size ? std::fwrite(data, 1, size, out) : 0;
    // fclose is tested first, so the file is closed even after a short write, and data that fails
    // only on flushing is noticed.
    if (std::fclose(out) != 0 || written != size) throw std::runtime_error("cannot write " + path);
}

Bytes ReadBytes(const std::string& path) {
    Bytes bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        std::fclose(f);
    }
    return bytes;
}

uint8_t Reader::U8() {
    const uint8_t value = at < size ? data[at] : 0;
    ++at;
    return value;
}

uint16_t Reader::U16() {
    // Read in its own statement because the operands of | have no fixed order; bytes 34 12 give
    // 0x1234.
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | U8() << 8);
}

uint32_t Reader::U32() {
    const uint32_t low = U16();
    return low | uint32_t{U16()} << 16;
}

float Reader::F32() {
    const uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Bytes Reader::Take(size_t n) {
    const size_t count = std::min(n, RestSize());
    Bytes out(Rest(), Rest() + count);
    at += count;
    return out;
}

void WalkOggPages(uint8_t* data, size_t size, const std::function<void(OggPage&)>& edit) {
    WalkOggPagesChoosingCrcs(data, size, [&edit](OggPage& page) {
        edit(page);
        return true;
    });
}

void WalkOggPagesChoosingCrcs(uint8_t* data, size_t size,
                              const std::function<bool(OggPage&)>& edit) {
    size_t at = 0;
    while (at + kPageHeaderBytes <= size) {
        if (std::memcmp(data + at, "OggS", 4) != 0) {
            ++at;
            continue;
        }
        const size_t segments = data[at + 26];
        if (at + kPageHeaderBytes + segments > size) break;
        size_t body = 0;
        // Table entries 255, 255 and 10 give a body of 520 bytes and a page of 27 + 3 + 520 = 550.
        for (size_t s = 0; s < segments; ++s) body += data[at + kPageHeaderBytes + s];
        const size_t length = kPageHeaderBytes + segments + body;
        if (at + length > size) break;
        OggPage page{data + at, length};
        if (edit(page)) {
            // The CRC is taken over the page with its own field zeroed, so the old value must go
            // first.
            Store32(page.header + kCrcOffset, 0);
            Store32(page.header + kCrcOffset, OggCrc(page.header, page.length));
        }
        at += length;
    }
}

void RefreshOggCrcs(uint8_t* data, size_t size) {
    WalkOggPages(data, size, [](OggPage&) {});
}

void SetOggSerial(OggPage& page, uint32_t serial) { Store32(page.header + kSerialOffset, serial); }

uint32_t OggSerial(const OggPage& page) {
    const uint8_t* at = page.header + kSerialOffset;
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void AddOggGranuleOffset(Bytes& file, int64_t offset) {
    WalkOggPages(file.data(), file.size(), [offset](OggPage& page) {
        uint8_t* field = page.header + kGranuleOffset;
        int64_t granule = 0;
        for (int i = 7; i >= 0; --i) granule = granule << 8 | field[i];
        // Leaves this page's edit only; the walk still renews its CRC and goes on.
        if (granule == 0 || granule == -1) return;
        granule += offset;
        for (int i = 0; i < 8; ++i) field[i] = static_cast<uint8_t>(granule >> (8 * i));
    });
}

void RefreshMutatedOggCrcs(uint8_t* input, size_t size, unsigned int seed) {
    // The size test also keeps the unsigned subtraction from wrapping on inputs shorter than the
    // plan.
    if (seed % 8 != 0 && size > kPlanBytes) RefreshOggCrcs(input + kPlanBytes, size - kPlanBytes);
}

}  // namespace fuzzsupport
