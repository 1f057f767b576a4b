#pragma once
// Runs mixing passes by hand: a mixer bound to a test engine with a chosen
// output format, its timer on a virtual clock advanced one block per pass, as
// the engine's refill does before it mixes.

#include <memory>
#include <string>

#include "support/fixtures.h"
#include "support/test_engine.h"
#include "velmora/filer.h"
#include "velmora/mixer.h"
#include "velmora/readers.h"

namespace testsupport {

class MixHarness {
public:
    MixHarness(uint32_t rate, uint8_t channels, uint8_t bits, uint32_t blockBytes);
    ~MixHarness();

    // Opens a file as the engine's play command does; returns the sound's id.
    int32_t Play(const std::string& path);
    // Advances the clock one block, measures, mixes, and returns the block.
    Bytes Pass();
    // The same with a chosen interval in milliseconds.
    Bytes PassAfter(uint32_t ms);
    // Mixes one block without advancing the clock.
    Bytes MixNow();
    Velmora_Filer* Find(int32_t id) { return FindSource(id); }

    TestEngine engine;
    std::unique_ptr<Velmora_Mixer> mixer;
};

}  // namespace testsupport
