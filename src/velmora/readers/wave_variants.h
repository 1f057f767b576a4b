#pragma once
// The WAVE files the WAVE reader's own parser leaves to libsndfile: wider
// integer PCM, float, A-law and mu-law, ADPCM, RF64 and BW64, WAVE_FORMAT_EXTENSIBLE
// forms of these, and three to eight channels.

#include <memory>

#include "velmora/inputfile.h"
#include "velmora/readers/decoder.h"

// Opens the file from its first byte; throws with libsndfile's reason.
std::unique_ptr<Velmora_Decoder> OpenWaveVariant(InputFile& input);
