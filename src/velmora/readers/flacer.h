#pragma once
// The source for FLAC files (".flac"), decoded by libFLAC through the file layer.

#include <memory>

#include "velmora/readers/decoding_reader.h"

class Velmora_Flacer final : public Velmora_DecodingReader {
public:
    Velmora_Flacer();
    void CreateSpare() override;
};

// Opens the file from its first byte; throws with the reason.
std::unique_ptr<Velmora_Decoder> OpenFlacDecoder(InputFile& input);
