// An Ogg Vorbis file opened through the reader registry and decoded block by
// block to its end, with a seek, loops and a pause, in 8- or 16-bit output.
// Input: the plan bytes, then the file. The mutator mixes pages as files
// damaged on disk mix them: most get a fresh CRC (so mutations reach the
// decoder instead of being dropped), some keep a damaged one, some move to a
// foreign serial number with a right CRC; and some plans seek in the first
// blocks, after damaged pages and before the read that would end the sound.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "source_driver.h"
#include "support/test_engine.h"
#include "velmora/core.h"
#include "velmora/filer.h"
#include "velmora/readers.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr size_t kOutputChoice = 18;  // plan byte: bit 0 picks 8-bit output

testsupport::TestEngine* sixteenBit = nullptr;
testsupport::TestEngine* eightBit = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CreateSharedError();
    eightBit = new testsupport::TestEngine(22050, 1, 8, 2205);
    sixteenBit = new testsupport::TestEngine(44100, 2, 16, 8820);
    RegisterReaders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t plan = size < fuzzsupport::kPlanBytes ? size : fuzzsupport::kPlanBytes;
    const bool narrow = size > kOutputChoice && (data[kOutputChoice] & 1);
    currentEngine = narrow ? eightBit : sixteenBit;
    const std::string path = fuzzsupport::ScratchDir() + "/input.ogg";
    fuzzsupport::WriteBytes(path, data + plan, size - plan);
    fuzzsupport::PlaySourceByPlan(path, data, plan);
    return 0;
}

namespace {

uint32_t Next(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 8;
}

// One mutation in eight keeps every damaged CRC, one in eight refreshes all;
// the rest choose page by page.
void MixPageDamage(uint8_t* file, size_t size, uint32_t seed) {
    const uint32_t mode = seed % 8;
    if (mode == 0) return;
    uint32_t state = seed;
    fuzzsupport::WalkOggPagesChoosingCrcs(file, size, [&](fuzzsupport::OggPage& page) {
        if (mode == 1) return true;
        const uint32_t r = Next(state);
        if (r % 8 == 0) {
            fuzzsupport::SetOggSerial(page, fuzzsupport::OggSerial(page) ^ (1u + r / 8 % 3));
            return true;
        }
        return r % 4 != 1;  // one page in four keeps its damaged CRC
    });
}

// A seek before one of the first blocks, to the start or somewhere in the first seconds.
void PlanEarlySeek(uint8_t* plan, uint32_t seed) {
    uint32_t state = seed ^ 0x5eed;
    plan[fuzzsupport::kPlanSeekBlock] = static_cast<uint8_t>(Next(state) % 4);
    const uint32_t position = Next(state) % 2 ? 0 : Next(state) % 10000;
    for (size_t i = 0; i < 4; ++i) {
        plan[fuzzsupport::kPlanSeekPosition + i] = static_cast<uint8_t>(position >> (8 * i));
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (size <= fuzzsupport::kPlanBytes) return size;
    MixPageDamage(data + fuzzsupport::kPlanBytes, size - fuzzsupport::kPlanBytes, seed);
    if (seed / 8 % 4 == 0) PlanEarlySeek(data, seed);
    return size;
}
