/*
 * Edits Ogg files in memory, page by page, to make damaged or unusual streams. The public
 * functions that take a file go through WalkPages, which finds each page from its header and hands
 * it to a callback. The callback's result decides whether the page gets a new checksum, which is
 * how a test chooses between a valid altered page and a corrupt one. Edits keep the length of the
 * file.
 */
#include "support/ogg_pages.h"

#include <ogg/ogg.h>

#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// Offsets from the start of a page. The fixed part ends with the segment count, and that many
// lacing values follow it.
constexpr size_t kFixedHeader = 27;
constexpr size_t kGranuleAt = 6;
constexpr size_t kSerialAt = 14;
constexpr size_t kSegmentsAt = 26;
// In the identification packet: type, "vorbis", version, channels, then rate.
constexpr size_t kRateInPacket = 12;
constexpr uint32_t kForeignSerial = 0x0bad5e71;

// Lowest byte first, as Ogg and Vorbis store their numbers.
void PutLittle(uint8_t* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Calls edit with each page's index, header and body; a page whose edit
// returns true gets its checksum set again.
void WalkPages(Bytes& file, const std::function<bool(size_t index, uint8_t* header, uint8_t* body,
                                                     size_t bodyLength)>& edit) {
    size_t at = 0;
    for (size_t index = 0; at < file.size(); ++index) {
        if (file.size() - at < kFixedHeader || std::memcmp(&file[at], "OggS", 4) != 0) {
            throw std::runtime_error("not an Ogg page at " + std::to_string(at));
        }
        const size_t segments = file[at + kSegmentsAt];
        const size_t headerLength = kFixedHeader + segments;
        size_t bodyLength = 0;
        // The body length is the sum of the lacing values: two segments of 255 and 10 give a
        // 29-byte header and a 265-byte body.
        for (size_t i = 0; i < segments; ++i) bodyLength += file[at + kFixedHeader + i];
        // Checked before edit runs, so a callback can rely on the whole page being in the buffer.
        if (file.size() - at < headerLength + bodyLength) throw std::runtime_error("cut Ogg page");
        uint8_t* header = &file[at];
        uint8_t* body = header + headerLength;
        if (edit(index, header, body, bodyLength)) {
            ogg_page page;
            page.header = header;
            page.header_len = static_cast<long>(headerLength);
            page.body = body;
            page.body_len = static_cast<long>(bodyLength);
            ogg_page_checksum_set(&page);
        }
        // Uses the lengths measured before the edit, so the walk still finds the next page after a
        // lacing value was changed.
        at += headerLength + bodyLength;
    }
}

}  // namespace

int64_t GranuleOf(const uint8_t* header) {
    uint64_t v = 0;
    // Goes from the highest byte down to undo the little-endian order; eight bytes of FF come out
    // as -1.
    for (int i = 7; i >= 0; --i) v = v << 8 | header[kGranuleAt + static_cast<size_t>(i)];
    return static_cast<int64_t>(v);
}

void EditOggPages(Bytes& file, const std::function<void(uint8_t* header, uint8_t* body)>& edit) {
    WalkPages(file, [&edit](size_t, uint8_t* header, uint8_t* body, size_t) {
        edit(header, body);
        return true;
    });
}

size_t CountOggPages(Bytes& file) {
    size_t pages = 0;
    WalkPages(file, [&pages](size_t, uint8_t*, uint8_t*, size_t) {
        ++pages;
        return false;
    });
    return pages;
}

std::vector<Bytes> SplitOggPages(const Bytes& file) {
    // WalkPages needs a buffer it may change, so a const file is copied first.
    Bytes copy = file;
    std::vector<Bytes> pages;
    WalkPages(copy, [&pages](size_t, uint8_t* header, uint8_t* body, size_t bodyLength) {
        // Header and body lie next to each other, so one range takes the whole page.
        pages.emplace_back(header, body + bodyLength);
        return false;
    });
    return pages;
}

void DamageOggPages(Bytes& file, const std::vector<PageDamage>& damages) {
    WalkPages(file, [&](size_t index, uint8_t* header, uint8_t* body, size_t bodyLength) {
        bool refresh = false;
        for (const PageDamage& d : damages) {
            if (d.page != index) continue;
            switch (d.kind) {
                case PageDamage::kFlipBody:
                    // One bit in the middle changes while the checksum stays old, so the page no
                    // longer matches it. An empty body is left alone.
                    if (bodyLength > 0) body[bodyLength / 2] ^= 0x10;
                    break;
                case PageDamage::kFlipLacing:
                    // The first value with bit 6 clear: the page claims more than it holds.
                    for (size_t i = 0; i < header[kSegmentsAt]; ++i) {
                        if ((header[kFixedHeader + i] & 0x40) == 0) {
                            // Setting the bit adds 64 to the claimed length: a value of 30 becomes
                            // 94.
                            header[kFixedHeader + i] ^= 0x40;
                            break;
                        }
                    }
                    break;
                case PageDamage::kForeignSerial:
                    PutLittle(header + kSerialAt, kForeignSerial, 4);
                    // The page must stay valid apart from its serial. The new checksum also covers
                    // other damage listed for the same page, which then no longer shows as a
                    // mismatch.
                    refresh = true;
                    break;
            }
        }
        return refresh;
    });
}

void ShiftGranules(Bytes& file, int64_t offset) {
    EditOggPages(file, [offset](uint8_t* header, uint8_t*) {
        const int64_t granule = GranuleOf(header);
        // Header pages hold granule 0, pages that end no packet hold -1.
        if (granule > 0) PutLittle(header + kGranuleAt, static_cast<uint64_t>(granule + offset), 8);
    });
}

void SetSerial(Bytes& file, uint32_t serial) {
    EditOggPages(file,
                 [serial](uint8_t* header, uint8_t*) { PutLittle(header + kSerialAt, serial, 4); });
}

void SetVorbisRate(Bytes& file, uint32_t rate) {
    bool first = true;
    EditOggPages(file, [&](uint8_t*, uint8_t* body) {
        // The identification packet opens the first page, so later pages keep their bodies.
        if (first) PutLittle(body + kRateInPacket, rate, 4);
        first = false;
    });
}

}  // namespace testsupport
