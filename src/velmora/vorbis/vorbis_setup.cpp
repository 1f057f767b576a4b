/*
 * Checks whether the setup header of an Ogg Vorbis stream can be decoded, without decoding any
 * audio. CheckVorbisSetup seeks to the stream and has libogg rebuild its packets, then the third
 * one goes through ParseVorbisSetup and the result through VorbisSetupFault. Parsing walks
 * codebooks, time entries, floors and residues in stored order through one shared BitReader; since
 * no field has an address of its own, even unused fields must be consumed at their exact width.
 * Structural damage stops the parse, while an incomplete code or an unusable classification book
 * is recorded and judged afterwards.
 */
#include "velmora/vorbis/vorbis_setup.h"

#include <ogg/ogg.h>

#include <exception>

namespace {

constexpr const char* kDamaged = "damaged Vorbis setup header";
// Equals the bytes 0x42, 0x43, 0x56 in packet order, because the reader puts the first byte in the
// lowest bits.
constexpr uint32_t kBookSync = 0x564342;
constexpr int kHeaderPackets = 3;
constexpr long kReadChunk = 4096;

// The packet's bits, least significant first, as the format packs them. A
// read past the end yields 0 and marks the reader failed for good.
class BitReader {
public:
    BitReader(const uint8_t* bytes, size_t size) : data(bytes), bits(size * 8) {}

    uint32_t Read(int count) {
        // The subtraction cannot wrap, as position never passes bits. Failure is sticky, so
        // callers may read several fields and test Failed() once, provided the zeros returned
        // meanwhile do no harm.
        if (failed || bits - position < static_cast<size_t>(count)) {
            failed = true;
            return 0;
        }
        uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++position) {
            const uint32_t bit = (data[position / 8] >> (position % 8)) & 1u;
            value |= bit << i;
        }
        return value;
    }
    void Skip(uint64_t count) {
        if (failed || bits - position < count) {
            failed = true;
            return;
        }
        position += static_cast<size_t>(count);
    }
    bool Failed() const { return failed; }
    size_t Position() const { return position; }

private:
    const uint8_t* data;
    size_t bits;
    size_t position = 0;
    bool failed = false;
};

// Bits needed to write value: 0 gives 0, 4 gives 3, 8 gives 4.
int BitsOf(uint32_t value) {
    int n = 0;
    for (; value != 0; value >>= 1) ++n;
    return n;
}

// The greatest r with r to the power dimensions not above entries (dimensions > 0).
int64_t Lookup1Values(uint32_t entries, uint32_t dimensions) {
    const auto fits = [&](uint64_t r) {
        uint64_t power = 1;
        for (uint32_t i = 0; i < dimensions; ++i) {
            power *= r;
            // Leaving as soon as the limit is passed keeps the product within 64 bits: both
            // factors are at most entries before each multiplication.
            if (power > entries) return false;
            // Powers of 0 and 1 no longer change, so the remaining dimensions need no loop.
            if (r <= 1) return true;
        }
        return true;
    };
    uint64_t low = 0;                       // fits
    uint64_t high = uint64_t{entries} + 1;  // does not fit
    while (high - low > 1) {
        const uint64_t middle = low + (high - low) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return static_cast<int64_t>(low);
}

// Codeword lengths add up to a whole prefix code when the sum of 2^-length
// over the used entries is 1; counted here in units of 2^-32.
constexpr uint64_t kWholeCode = uint64_t{1} << 32;

void CountCodeword(VorbisSetup::Book& book, uint32_t length, uint32_t count, uint64_t& sum) {
    book.usedEntries += count;
    // Length must be 1 to 32 or the shift is invalid; both callers ensure it. Lengths 1, 2, 2 add
    // 2^31 + 2^30 + 2^30, exactly kWholeCode.
    sum += uint64_t{count} << (32 - length);
}

bool ReadCodebook(BitReader& in, VorbisSetup::Book& book) {
    book.at = in.Position();
    if (in.Read(24) != kBookSync) return false;
    book.dimensions = in.Read(16);
    book.entries = in.Read(24);
    uint64_t sum = 0;
    if (in.Read(1) == 0) {  // unordered lengths, maybe sparse
        const bool sparse = in.Read(1) != 0;
        for (uint32_t i = 0; i < book.entries && !in.Failed(); ++i) {
            // A sparse book stores a flag before each entry, and an entry whose flag is clear has
            // no length field and stays unused.
            if (!sparse || in.Read(1) != 0) CountCodeword(book, in.Read(5) + 1, 1, sum);
        }
    } else {
        uint32_t length = in.Read(5) + 1;
        for (uint32_t entry = 0; entry < book.entries && !in.Failed(); ++length) {
            // Ordered books store how many entries share each successive length, in just enough
            // bits for the entries left. With 6 entries starting at length 2, counts 2 and 4 take
            // 3 bits each and give a whole code: 2/4 + 4/8.
            const uint32_t number = in.Read(BitsOf(book.entries - entry));
            if (number > book.entries - entry || length > 32) return false;
            CountCodeword(book, length, number, sum);
            entry += number;
        }
    }
    // One used entry is a code of its own, whatever its length.
    book.wholeCode = book.usedEntries <= 1 || sum == kWholeCode;
    book.lookup = in.Read(4);
    if (book.lookup == 0) return !in.Failed();
    if (book.lookup > 2) return false;
    in.Skip(64);  // minimum value and delta
    const uint32_t valueBits = in.Read(4) + 1;
    in.Read(1);
    // A book without dimensions has no values, as the decoder library reads it.
    const int64_t values = book.lookup == 2       ? int64_t{book.entries} * book.dimensions
                           : book.dimensions == 0 ? 0
                                                  : Lookup1Values(book.entries, book.dimensions);
    // The product stays far below 64 bits: at most 2^24 entries times 2^16 dimensions times 16
    // bits.
    in.Skip(static_cast<uint64_t>(values) * valueBits);
    return !in.Failed();
}

bool ReadFloor(BitReader& in) {
    const uint32_t type = in.Read(16);
    if (type == 0) {
        in.Skip(8 + 16 + 16 + 6 + 8);  // order, rate, bark map size, amplitude bits and offset
        in.Skip(8 * (uint64_t{in.Read(4)} + 1));
        return !in.Failed();
    }
    if (type != 1) return false;
    const uint32_t partitions = in.Read(5);
    uint32_t partitionClass[32] = {};
    uint32_t classes = 0;
    for (uint32_t i = 0; i < partitions; ++i) {
        partitionClass[i] = in.Read(4);
        // Class bodies are stored for every number up to the highest one used, so partitions of
        // classes 0 and 2 still mean three bodies to read.
        if (partitionClass[i] + 1 > classes) classes = partitionClass[i] + 1;
    }
    uint32_t classDimensions[16] = {};
    for (uint32_t c = 0; c < classes; ++c) {
        classDimensions[c] = in.Read(3) + 1;
        const uint32_t subclasses = in.Read(2);
        // The 8-bit field exists only when subclasses is not 0, but the list after it always has
        // 2^subclasses numbers: one for 0, four for 2.
        if (subclasses != 0) in.Read(8);
        in.Skip(8 * (uint64_t{1} << subclasses));
    }
    in.Read(2);
    const uint32_t rangeBits = in.Read(4);
    for (uint32_t i = 0; i < partitions; ++i) {
        // Each partition stores one rangeBits-wide value per dimension of its class, so the
        // classes must have been read first.
        in.Skip(uint64_t{classDimensions[partitionClass[i]]} * rangeBits);
    }
    return !in.Failed();
}

bool ReadResidue(BitReader& in, uint32_t books, VorbisSetup::Residue& residue) {
    residue.type = in.Read(16);
    if (residue.type > 2) return false;
    in.Skip(24 + 24 + 24);  // begin, end, partition size
    const uint32_t classifications = in.Read(6) + 1;
    residue.classBookAt = in.Position();
    // Kept unchecked here; VorbisSetupFault compares it with the number of books.
    residue.classBook = in.Read(8);
    uint32_t cascade[64] = {};
    for (uint32_t i = 0; i < classifications; ++i) {
        cascade[i] = in.Read(3);
        // The low 3 bits come first, then a flag, then 5 high bits if it is set. Low 5 and high 1
        // give 13, so bits 0, 2 and 3 each announce a book number below.
        if (in.Read(1) != 0) cascade[i] |= in.Read(5) << 3;
    }
    // A separate loop, because all the cascades are stored before the first book number.
    for (uint32_t i = 0; i < classifications; ++i) {
        for (int j = 0; j < 8; ++j) {
            if ((cascade[i] >> j & 1u) != 0 && in.Read(8) >= books) return false;
        }
    }
    return !in.Failed();
}

bool ReadSetup(BitReader& in, VorbisSetup& setup) {
    static const uint8_t kMagic[] = {5, 'v', 'o', 'r', 'b', 'i', 's'};
    for (const uint8_t byte : kMagic) {
        if (in.Read(8) != byte) return false;
    }
    // Counts are stored less one, so there is at least one book and at most 256.
    setup.books.resize(in.Read(8) + 1);
    for (VorbisSetup::Book& book : setup.books) {
        if (!ReadCodebook(in, book)) return false;
    }
    const uint32_t times = in.Read(6) + 1;
    for (uint32_t i = 0; i < times; ++i) {
        if (in.Read(16) != 0) return false;
    }
    const uint32_t floors = in.Read(6) + 1;
    for (uint32_t i = 0; i < floors; ++i) {
        if (!ReadFloor(in)) return false;
    }
    setup.residues.resize(in.Read(6) + 1);
    for (VorbisSetup::Residue& residue : setup.residues) {
        if (!ReadResidue(in, static_cast<uint32_t>(setup.books.size()), residue)) return false;
    }
    return !in.Failed();
}

// libogg's reading state for one logical stream, released on every path.
struct OggReading {
    ogg_sync_state sync;
    ogg_stream_state stream;
    explicit OggReading(int serial) {
        ogg_sync_init(&sync);
        ogg_stream_init(&stream, serial);
    }
    ~OggReading() {
        ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
    }
    // The libogg states own heap buffers, which a copy would release a second time.
    OggReading(const OggReading&) = delete;
    OggReading& operator=(const OggReading&) = delete;
};

// Pages from the file until the stream's third header packet is out; the
// packet's fault, or the damaged reason when it never comes whole.
std::string ReadAndCheck(InputFile& file, int serial) {
    OggReading ogg(serial);
    int packets = 0;
    for (;;) {
        ogg_page page;
        const int found = ogg_sync_pageout(&ogg.sync, &page);
        // 0 asks for more input, while a negative result means bytes were skipped to find a page,
        // and the search simply goes on.
        if (found == 0) {
            char* buffer = ogg_sync_buffer(&ogg.sync, kReadChunk);
            if (!buffer) return kDamaged;
            const uint32_t got = file.ReadBlock(buffer, static_cast<uint32_t>(kReadChunk));
            if (got == 0) return kDamaged;
            ogg_sync_wrote(&ogg.sync, static_cast<long>(got));
            continue;
        }
        if (found < 0 || ogg_page_serialno(&page) != serial) continue;
        if (ogg_stream_pagein(&ogg.stream, &page) != 0) return kDamaged;
        ogg_packet packet;
        for (int r; (r = ogg_stream_packetout(&ogg.stream, &packet)) != 0;) {
            // A negative result reports a gap in the stream's data, after which the packet count
            // could not be relied on.
            if (r < 0) return kDamaged;
            if (++packets == kHeaderPackets) {
                const auto size = static_cast<size_t>(packet.bytes);
                // The packet's bytes belong to ogg.stream; they are parsed before ogg is
                // destroyed, and the result keeps no pointer to them.
                return VorbisSetupFault(ParseVorbisSetup(packet.packet, size));
            }
        }
    }
}

}  // namespace

VorbisSetup ParseVorbisSetup(const uint8_t* packet, size_t size) {
    VorbisSetup setup;
    BitReader in(packet, size);
    // When this is false, books and residues hold only what was read before the failure, so parsed
    // must be tested first.
    setup.parsed = ReadSetup(in, setup);
    return setup;
}

std::string VorbisSetupFault(const VorbisSetup& setup) {
    if (!setup.parsed) return kDamaged;
    // The library builds every book's tables before the first decode; when
    // one fails, the next attempt decodes with empty books and divides by zero.
    for (const VorbisSetup::Book& book : setup.books) {
        if (!book.wholeCode) return kDamaged;
    }
    for (const VorbisSetup::Residue& residue : setup.residues) {
        // This bound must be tested before the next line uses the number as an index.
        if (residue.classBook >= setup.books.size()) return kDamaged;
        if (setup.books[residue.classBook].dimensions == 0) return kDamaged;
    }
    return "";
}

std::string CheckVorbisSetup(InputFile& file, int64_t offset, int serial) {
    try {
        const uint64_t resume = file.Position();
        file.Seek(offset, SeekOrigin::Start);
        const std::string fault = ReadAndCheck(file, serial);
        file.Seek(static_cast<int64_t>(resume), SeekOrigin::Start);
        return fault;
    } catch (const std::exception&) {
        return "read error";
    }
}
