#include "velmora/high/band_converter.h"
#include "velmora/high/variable_converter.h"

// This build has no fixed-ratio band-limited converter; a pitched voice still
// gets the variable one, which needs no outside library.
std::unique_ptr<Velmora_BandConverter> Velmora_BandConverter::Make(
    uint32_t fromRate, uint32_t toRate, uint16_t channels, Pull pull, void* state,
    uint32_t chunkFrames, bool variable) {
    if (!variable) return nullptr;
    return std::make_unique<Velmora_VariableConverter>(fromRate, toRate, channels, pull, state,
                                                       chunkFrames);
}
