#pragma once
// Small valid files of every format the readers play, made with the test
// suite's own fixture writers: the fuzz targets' seeds and the interface
// target's fixtures.

#include <string>
#include <vector>

#include "fuzz_support.h"

namespace fuzzsupport {

struct SeedFile {
    std::string name;  // with its extension
    Bytes bytes;
};

// 8- and 16-bit, mono and stereo, several rates; a fact chunk, a LIST chunk
// before and after the data, an odd data size, an extensible fmt chunk.
std::vector<SeedFile> WaveSeedFiles();
// Mono and stereo at several rates. Encoding goes through a file in dir.
std::vector<SeedFile> OggSeedFiles(const std::string& dir);
// Legal streams the Ogg reader has to take too: two links of different
// rates one after the other, and a stream whose granules start at 88200.
std::vector<SeedFile> OggChainAndOffsetFiles(const std::string& dir);
// Small files of a decoding reader's family (wavex: the WAVE forms libsndfile
// reads; flac, opus, mp3), made by Debian's encoders through files in dir:
// mono, stereo and six channels, several rates and encodings, a chained Opus
// file, MP3 with an ID3 tag. Empty when an encoder is missing.
std::vector<SeedFile> EncodedSeedFiles(const std::string& dir, const std::string& family);
// Writes a few of the files above into dir, plus names that fail (missing,
// a folder, a WAVE named .ogg, an extension no reader takes), then one file of
// each decoding reader's family; returns every name as an absolute path.
std::vector<std::string> WriteInterfaceFixtures(const std::string& dir);

}  // namespace fuzzsupport
