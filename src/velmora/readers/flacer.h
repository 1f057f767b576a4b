#pragma once
// The source for FLAC files (".flac"), decoded by libFLAC through the file layer.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmora/readers/decoding_reader.h"

class Velmora_Flacer final : public Velmora_DecodingReader {
public:
    Velmora_Flacer();
    void CreateSpare() override;
    // True when a file image's first bytes are of this format.
    static bool Recognises(const uint8_t* head, size_t size);
};

// Opens the file from its first byte; throws with the reason.
std::unique_ptr<Velmora_Decoder> OpenFlacDecoder(InputFile& input);
