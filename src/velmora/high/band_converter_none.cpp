#include "velmora/high/band_converter.h"

// This build has no band-limited converter.
std::unique_ptr<Velmora_BandConverter> Velmora_BandConverter::Make(uint32_t, uint32_t, uint16_t,
                                                                   Pull, void*, uint32_t, bool) {
    return nullptr;
}
