/*
 * Turns an Ogg file into a stream of its usable pages. Constructing the filter scans the file
 * once: libogg splits it into pages, the link's serial numbers decide which are kept, and the kept
 * byte ranges become a table of runs. Reads and seeks then work on positions in the joined runs,
 * and each read translates its position to a file offset. The templates at the end put either kind
 * of source behind libvorbisfile's C callbacks, where exceptions become error returns.
 */
#include "velmora/ogg_d.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>

namespace {

constexpr long kScanChunk = 65536;

// libogg's page finder, released on every path.
struct SyncState {
    ogg_sync_state sync;
    SyncState() { ogg_sync_init(&sync); }
    ~SyncState() { ogg_sync_clear(&sync); }
    SyncState(const SyncState&) = delete;
    SyncState& operator=(const SyncState&) = delete;
};

// The serial numbers a link's first pages declare; a first page after any
// other page starts the next link of a chain.
class LinkSerials {
public:
    bool Admits(const ogg_page& page) {
        const int serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page)) {
            // First pages in a row belong to one link. For first pages 1 and 2, a data page, then
            // first page 3, the list goes from {1, 2} to {3}.
            if (!inFirstPages) serials.clear();
            inFirstPages = true;
            serials.push_back(serial);
            return true;
        }
        // Even a page about to be refused ends the group of first pages.
        inFirstPages = false;
        // Before any first page the library's own open decides.
        return serials.empty() ||
               std::find(serials.begin(), serials.end(), serial) != serials.end();
    }

private:
    std::vector<int> serials;
    bool inFirstPages = false;
};

}  // namespace

OggPageFilter::OggPageFilter(InputFile& source) : file(source) { Scan(); }

void OggPageFilter::Scan() {
    file.Seek(0, SeekOrigin::Start);
    SyncState state;
    LinkSerials link;
    int64_t fileAt = 0;  // of the next byte the page finder looks at
    for (;;) {
        ogg_page page;
        // Positive is a whole page's length, negative is minus the bytes skipped, and 0 asks for
        // more data. The page points into the sync buffer, so it must be used before the next
        // round.
        const long found = ogg_sync_pageseek(&state.sync, &page);
        if (found > 0) {
            if (link.Admits(page)) {
                CheckOrder(page);
                Keep(fileAt, found);
            } else {
                irregular = true;
            }
            fileAt += found;
            continue;
        }
        if (found < 0) {
            // Subtracting a negative moves forward: -100 at 4000 gives 4100, keeping fileAt in
            // step with the file.
            fileAt -= found;  // skipped: no page starts there, or its checksum fails
            irregular = true;
            continue;
        }
        char* buffer = ogg_sync_buffer(&state.sync, kScanChunk);
        if (!buffer) throw std::bad_alloc();
        const uint32_t got = file.ReadBlock(buffer, static_cast<uint32_t>(kScanChunk));
        if (got == 0) break;
        ogg_sync_wrote(&state.sync, static_cast<long>(got));
    }
    file.Seek(0, SeekOrigin::Start);
    filePosition = 0;
    lastPages.clear();
    lastPages.shrink_to_fit();
}

namespace {

// A first page holds its stream's first packet whole, and nothing else.
bool OneWholePacket(const ogg_page& page) {
    // Byte 26 counts the segments and their lengths follow from byte 27. A length below 255 ends a
    // packet: 255, 45 is one packet of 300 bytes, while 30, 40 is two and a lone 255 is
    // unfinished.
    const int segments = page.header[26];
    if (segments < 1 || ogg_page_continued(&page)) return false;
    for (int i = 0; i < segments - 1; ++i) {
        if (page.header[27 + i] != 255) return false;
    }
    return page.header[27 + segments - 1] < 255;
}

}  // namespace

void OggPageFilter::CheckOrder(const ogg_page& page) {
    const int serial = ogg_page_serialno(&page);
    const long sequence = ogg_page_pageno(&page);
    auto last = std::find_if(lastPages.begin(), lastPages.end(),
                             [serial](const LastPage& p) { return p.serial == serial; });
    if (ogg_page_bos(&page)) {
        if (last != lastPages.end() || !OneWholePacket(page)) irregular = true;
        // A repeated first page leaves the remembered sequence as it was. Entries outlive their
        // link, so a serial number used again in a later link also counts as a repeat.
        if (last == lastPages.end()) lastPages.push_back({serial, sequence});
        return;
    }
    if (last == lastPages.end()) return;  // before any first page: the library's open decides
    if (sequence != last->sequence + 1) irregular = true;
    last->sequence = sequence;
}

// Pages that touch in the file share a run. Pages at 0 (58 bytes) and 58 (4000 bytes) make {0, 0,
// 4058}; after a 100-byte gap, a page of 4200 bytes adds {4058, 4158, 4200}.
void OggPageFilter::Keep(int64_t fileAt, int64_t length) {
    if (!runs.empty() && runs.back().fileAt + runs.back().length == fileAt) {
        runs.back().length += length;
    } else {
        runs.push_back({size, fileAt, length});
    }
    size += length;
}

uint32_t OggPageFilter::Read(void* buffer, uint32_t n) {
    if (n == 0 || position >= size) return 0;
    // Finds the first run that starts beyond position, so the one before it holds the byte. With
    // runs starting at 0 and 4058, position 4100 falls 42 bytes into the second.
    auto run = std::upper_bound(runs.begin(), runs.end(), position,
                                [](int64_t at, const Run& r) { return at < r.at; });
    --run;  // the run holding position: runs start at 0 and cover the stream
    const int64_t into = position - run->at;
    // A read stops at its run's end, so a short count does not mean the end of the stream; only 0
    // does.
    const auto count = static_cast<uint32_t>(std::min<int64_t>(n, run->length - into));
    const int64_t from = run->fileAt + into;
    if (filePosition != from) {
        // Stays unknown if the seek throws, so the next read seeks again.
        filePosition = -1;
        file.Seek(from, SeekOrigin::Start);
    }
    const uint32_t got = file.ReadBlock(buffer, count);
    position += got;
    filePosition = from + got;
    return got;
}

bool OggPageFilter::Seek(int64_t offset, int whence) {
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position : size;
    // Both tests avoid overflow: from base 100, -100 lands on 0 and -101 is refused. A position
    // past the end is accepted, and reads there return 0.
    if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) return false;
    position = base + offset;
    return true;
}

int64_t OggPageFilter::FileOffset(int64_t filtered) const {
    for (const Run& run : runs) {
        // A position on a boundary belongs to the later run, after the gap. Negative positions
        // give the first run's start, and those past the end give the last run's end.
        if (filtered < run.at + run.length)
            return run.fileAt + std::max<int64_t>(filtered - run.at, 0);
    }
    return runs.empty() ? 0 : runs.back().fileAt + runs.back().length;
}

namespace {

// What the callbacks ask of each kind of data source; failures throw.
uint32_t ReadFrom(InputFile& file, void* buffer, uint32_t n) { return file.ReadBlock(buffer, n); }
uint32_t ReadFrom(OggPageFilter& pages, void* buffer, uint32_t n) { return pages.Read(buffer, n); }
bool SeekIn(InputFile& file, int64_t offset, int whence) {
    const SeekOrigin origin = whence == SEEK_SET   ? SeekOrigin::Start
                              : whence == SEEK_CUR ? SeekOrigin::Current
                                                   : SeekOrigin::End;
    file.Seek(offset, origin);
    return true;
}
bool SeekIn(OggPageFilter& pages, int64_t offset, int whence) { return pages.Seek(offset, whence); }
uint64_t PositionOf(InputFile& file) { return file.Position(); }
uint64_t PositionOf(OggPageFilter& pages) { return static_cast<uint64_t>(pages.Tell()); }

// Bytes read, 0 at the end, or -1 (as the library reads it) on a failure.
template <class Source>
size_t ReadFunc(void* destination, size_t size, size_t count, void* source) noexcept {
    if (!source) return static_cast<size_t>(-1);
    try {
        // The result counts bytes, which equals fread's item count because libvorbisfile reads
        // with an item size of 1.
        const size_t wanted = size * count;
        const uint32_t n = wanted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wanted);
        return ReadFrom(*static_cast<Source*>(source), destination, n);
    } catch (...) {
        return static_cast<size_t>(-1);
    }
}

// libvorbisfile probes with a zero seek while opening, and a -1 there makes it treat the source as
// unseekable.
template <class Source>
int SeekFunc(void* source, ogg_int64_t offset, int whence) noexcept {
    if (!source) return -1;
    try {
        return SeekIn(*static_cast<Source*>(source), offset, whence) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

// Closes the underlying file but does not delete the source, which stays with its owner.
template <class Source>
int CloseFunc(void* source) noexcept {
    if (!source) return -1;
    static_cast<Source*>(source)->Close();
    return 0;
}

template <class Source>
long TellFunc(void* source) noexcept {
    if (!source) return -1;
    try {
        // The library's long has 32 bits on Windows: a position beyond it is a failure.
        const uint64_t position = PositionOf(*static_cast<Source*>(source));
        return position > uint64_t{LONG_MAX} ? -1 : static_cast<long>(position);
    } catch (...) {
        return -1;
    }
}

// Source must be the exact type of the pointer given to ov_open_callbacks, since the callbacks
// cast it back from void* unchecked.
template <class Source>
ov_callbacks CallbacksFor() {
    ov_callbacks callbacks;
    callbacks.read_func = ReadFunc<Source>;
    callbacks.seek_func = SeekFunc<Source>;
    callbacks.close_func = CloseFunc<Source>;
    callbacks.tell_func = TellFunc<Source>;
    return callbacks;
}

}  // namespace

ov_callbacks OggDataSourceCallbacks() { return CallbacksFor<InputFile>(); }
ov_callbacks OggFilteredCallbacks() { return CallbacksFor<OggPageFilter>(); }
