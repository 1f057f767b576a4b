#pragma once
// The source for MP3 files (".mp3"), decoded by libmpg123 through the file
// layer: ID3 tags skipped, gapless (the LAME/Xing delay and padding removed),
// scanned at open so duration and seeks are exact also for VBR files.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmora/readers/decoding_reader.h"

class Velmora_Mp3er final : public Velmora_DecodingReader {
public:
    Velmora_Mp3er();
    void CreateSpare() override;
    // True when a file image's first bytes are of this format.
    static bool Recognises(const uint8_t* head, size_t size);
};

// Opens the file from its first byte; throws with the reason.
std::unique_ptr<Velmora_Decoder> OpenMp3Decoder(InputFile& input);
