#pragma once
// Edits of encoded Ogg files page by page, with each page's checksum made
// right again (or, for damage, left wrong): streams that start at a granule offset, chains of
// streams, identification headers with another rate.

#include <cstdint>
#include <functional>
#include <vector>

#include "support/fixtures.h"

namespace testsupport {

// Calls edit with each page's header (27 bytes and its lacing values) and
// body, then sets the page's checksum. Throws on a file that is not Ogg pages.
void EditOggPages(Bytes& file, const std::function<void(uint8_t* header, uint8_t* body)>& edit);

// Adds offset to the granule position of every page that ends an audio
// packet, as in a stream cut from a live broadcast.
void ShiftGranules(Bytes& file, int64_t offset);
// Gives every page the serial number, so two files can follow one another
// as the links of a chain.
void SetSerial(Bytes& file, uint32_t serial);
// Writes rate into the identification header of a Vorbis stream.
void SetVorbisRate(Bytes& file, uint32_t rate);

// One page's damage, by page index from 0. The flips leave the old checksum,
// so the page no longer matches it: kFlipBody flips a bit in the middle of
// the body, kFlipLacing bit 6 of the first lacing value where it is
// clear, so the page claims more than it holds. kForeignSerial gives the page another stream's
// serial number with a right checksum.
struct PageDamage {
    enum Kind { kFlipBody, kFlipLacing, kForeignSerial };
    size_t page;
    Kind kind;
};
void DamageOggPages(Bytes& file, const std::vector<PageDamage>& damages);
size_t CountOggPages(Bytes& file);
// Each page of the file, header and body.
std::vector<Bytes> SplitOggPages(const Bytes& file);

// The granule position a page header holds.
int64_t GranuleOf(const uint8_t* header);

}  // namespace testsupport
