// An Ogg Vorbis file opened through the reader registry and decoded block by
// block to its end, with a seek, loops and a pause, in 8- or 16-bit output.
// Input: the plan bytes, then the file. The mutator gives every mutated page
// a fresh CRC, so most mutations reach the decoder instead of being dropped
// as damaged pages.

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

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    // One mutation in eight keeps its damaged CRCs: a page the library drops.
    if (seed % 8 != 0 && size > fuzzsupport::kPlanBytes) {
        fuzzsupport::RefreshOggCrcs(data + fuzzsupport::kPlanBytes, size - fuzzsupport::kPlanBytes);
    }
    return size;
}
