#pragma once
// What the fuzz targets share: a private scratch folder, file writing and reading, a
// little-endian reader of the inputs' control bytes, and Ogg page rewriting
// (fresh CRCs, serial numbers, granule offsets) for the seeds and the mutator.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fuzzsupport {

using Bytes = std::vector<uint8_t>;

// A folder under $TMPDIR (else /tmp) for this process, removed at exit.
const std::string& ScratchDir();
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);
// A file's bytes; empty when it cannot be read (missing, a folder).
Bytes ReadBytes(const std::string& path);

// Reads fixed-size values from the front of an input; past its end every
// value reads as zero, so a short input is still a complete plan.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data(data), size(size) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32();
    bool Empty() const { return at >= size; }
    // The unread rest of the input.
    const uint8_t* Rest() const { return data + (at < size ? at : size); }
    size_t RestSize() const { return at < size ? size - at : 0; }
    // Up to n bytes, fewer at the end of the input.
    Bytes Take(size_t n);

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// One Ogg page inside a byte string, as found by WalkOggPages.
struct OggPage {
    uint8_t* header;  // "OggS" ...
    size_t length;    // header, segment table and body
};

// Calls edit on every complete page found from the start, then stores a fresh
// CRC into each; bytes between pages are left as they are.
void WalkOggPages(uint8_t* data, size_t size, const std::function<void(OggPage&)>& edit);
void RefreshOggCrcs(uint8_t* data, size_t size);
// For an Ogg target's mutator: after the plan bytes, fresh CRCs on seven
// mutations in eight; the eighth keeps its damaged CRCs (a page the library drops).
void RefreshMutatedOggCrcs(uint8_t* input, size_t size, unsigned int seed);
// Likewise, but only pages whose edit returns true get a fresh CRC.
void WalkOggPagesChoosingCrcs(uint8_t* data, size_t size,
                              const std::function<bool(OggPage&)>& edit);
// Page fields the seeds rewrite.
void SetOggSerial(OggPage& page, uint32_t serial);
uint32_t OggSerial(const OggPage& page);
// Adds offset to every page's granule position but header pages (0) and
// pages that finish no packet (-1).
void AddOggGranuleOffset(Bytes& file, int64_t offset);

}  // namespace fuzzsupport
