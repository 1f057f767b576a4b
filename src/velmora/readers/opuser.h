#pragma once
// The source for Ogg Opus files (".opus"), decoded by libopusfile at 48 kHz
// through the file layer: pre-skip removed, the end trimmed, a chain played
// while its links keep the first one's channels. Also what the Ogg reader
// offers an Ogg file whose stream is Opus.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmora/inputfile.h"
#include "velmora/readers/decoding_reader.h"

class Velmora_Opuser final : public Velmora_DecodingReader {
public:
    Velmora_Opuser();
    void CreateSpare() override;
    // True when a file image's first bytes are of this format.
    static bool Recognises(const uint8_t* head, size_t size);
};

// Opens the file from its first byte; throws with the reason.
std::unique_ptr<Velmora_Decoder> OpenOpusDecoder(InputFile& input);
