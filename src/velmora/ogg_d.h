#pragma once
// The decoder library's data source over an InputFile, plain or seen through
// a filter of its pages, and four callbacks that never let an exception
// unwind through the library's C frames.

#include <cstdint>
#include <vector>

#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

#include "velmora/inputfile.h"

// The file as the decoder library sees it: only whole pages whose checksum
// holds and whose serial number is one the current link's first pages named
// (any serial before the first of them). Damaged pages, pages of a foreign
// stream and bytes between pages are left out, so the library never takes
// one in: after a seek, some mixes of them make libogg copy a negative length
// and end the process. A file with nothing to leave out reads as it is.
class OggPageFilter {
public:
    // Reads the whole file once, on the opening thread; throws the file's
    // errors, and std::bad_alloc when the page tables cannot be made.
    explicit OggPageFilter(InputFile& file);
    OggPageFilter(const OggPageFilter&) = delete;
    OggPageFilter& operator=(const OggPageFilter&) = delete;

    // 0 at the end. Throws the file's errors.
    uint32_t Read(void* buffer, uint32_t n);
    // whence as in fseek; false for a position before the start.
    bool Seek(int64_t offset, int whence);
    int64_t Tell() const { return position; }
    // Where a position of the filtered stream lies in the file itself.
    int64_t FileOffset(int64_t filtered) const;
    // Something was left out, or the pages kept break the stream's own order
    // (a first page that is not one whole packet, a serial number whose first
    // page comes again, a page out of its stream's sequence). On such a
    // stream the library's sample seek can loop for ever.
    bool Irregular() const { return irregular; }
    void Close() { file.Close(); }

private:
    struct Run {
        int64_t at;      // in the filtered stream
        int64_t fileAt;  // in the file
        int64_t length;
    };
    void Scan();
    void Keep(int64_t fileAt, int64_t length);
    void CheckOrder(const ogg_page& page);

    InputFile& file;
    std::vector<Run> runs;      // consecutive kept pages, in file order
    int64_t size = 0;           // of the filtered stream
    int64_t position = 0;       // in the filtered stream
    int64_t filePosition = -1;  // where the file is, when known
    bool irregular = false;
    struct LastPage {
        int serial;
        long sequence;
    };
    std::vector<LastPage> lastPages;  // per serial number, while scanning
};

// The callback records for ov_open_callbacks, whose data source is an
// InputFile* or an OggPageFilter*.
ov_callbacks OggDataSourceCallbacks();
ov_callbacks OggFilteredCallbacks();
