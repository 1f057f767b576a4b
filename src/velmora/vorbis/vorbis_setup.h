#pragma once
// A look at a Vorbis stream's setup header before anything is decoded. The
// decoder library accepts at open some setup headers it cannot decode: a
// codebook whose codeword lengths form no complete code fails the first decode,
// and the next decode then runs on empty books and divides by zero, as does a
// residue whose classification book has no dimensions. Either ends the whole
// process, so such a stream is refused at open instead.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/inputfile.h"

// What the setup header says about its codebooks and residues, with the bit
// position of each field that decides whether it can be decoded.
struct VorbisSetup {
    struct Book {
        uint32_t dimensions = 0;
        uint32_t entries = 0;
        uint32_t usedEntries = 0;
        uint32_t lookup = 0;  // 0: no values, 1 and 2: vector values
        // The codeword lengths form a complete prefix code (or there is at
        // most one codeword), so the decoder can build its tables.
        bool wholeCode = true;
        size_t at = 0;  // bit of the sync pattern in the packet
    };
    struct Residue {
        uint32_t type = 0;
        uint32_t classBook = 0;
        size_t classBookAt = 0;  // bit of the classbook number in the packet
    };
    bool parsed = false;  // false: the packet is not a setup header that can be read
    std::vector<Book> books;
    std::vector<Residue> residues;
};

// Reads the setup packet as far as the residues; mappings and modes are not read.
VorbisSetup ParseVorbisSetup(const uint8_t* packet, size_t size);

// Empty when the setup header can be decoded, else why not.
std::string VorbisSetupFault(const VorbisSetup& setup);

// Reads the three header packets of the logical stream with that serial
// number, whose first page starts at offset, and checks its setup header.
// Returns an empty string when it can be decoded, else the reason. The file's
// position is the same afterwards.
std::string CheckVorbisSetup(InputFile& file, int64_t offset, int serial);
