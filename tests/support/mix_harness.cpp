/*
 * Drives a mixer by hand: Play picks and opens a reader, Pass and PassAfter move the clock, and
 * MixNow mixes one block under the engine lock and copies it out.
 */
#include "support/mix_harness.h"

#include <mutex>

#include "velmora/fx/fx.h"

namespace testsupport {

MixHarness::MixHarness(uint32_t rate, uint8_t channels, uint8_t bits, uint32_t blockBytes)
    : engine(rate, channels, bits, blockBytes) {
    RegisterReaders();
    mixer = std::make_unique<Velmora_Mixer>();
}

MixHarness::~MixHarness() {
    // The mixer goes before the sources and effects are released; the engine, a member, outlives
    // them.
    mixer.reset();
    Velmora_Filer::List().ReleaseAll();
    Velmora_Fx::List().ReleaseAll();
}

int32_t MixHarness::Play(const std::string& path) {
    Velmora_Filer* reader;
    {
        // Held just for the choice; OpenTakenReader receives the lock itself.
        std::lock_guard<Velmora_FairLock> guard(engine.EngineLock());
        reader = SelectReader(path);
    }
    if (!reader) return 0;
    int32_t id = reader->GetId();
    OpenTakenReader(reader, path, &engine.EngineLock());
    return id;
}

Bytes MixHarness::Pass() {
    engine.AdvanceOneBlock();
    return MixNow();
}

Bytes MixHarness::PassAfter(uint32_t ms) {
    engine.AdvanceMs(ms);
    return MixNow();
}

Bytes MixHarness::MixNow() {
    std::lock_guard<Velmora_FairLock> guard(engine.EngineLock());
    mixer->Mix();
    Bytes out(engine.GetBufferSize());
    mixer->CopyTo(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

}  // namespace testsupport
