// A file of one decoding reader's family (built once per family, the file's
// extension given as VELMORA_FUZZ_EXTENSION) opened through the reader
// registry, decoded block by block to its end with a seek, loops and a pause,
// into 8- or 16-bit, mono or stereo output, rounded as the high mode reads
// or cut as the exact mode does. Input: the plan bytes, then the file. For
// Ogg Opus the mutator gives mutated pages fresh CRCs.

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

constexpr size_t kOutputChoice = 18;  // plan byte: bit 0 8-bit output, bit 1 mono
constexpr bool SameText(const char* a, const char* b) {
    return *a == *b && (*a == '\0' || SameText(a + 1, b + 1));
}
constexpr bool kOggPages = SameText(VELMORA_FUZZ_EXTENSION, "opus");

testsupport::TestEngine* engines[4] = {};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CreateSharedError();
    engines[0] = new testsupport::TestEngine(44100, 2, 16, 8820);
    engines[1] = new testsupport::TestEngine(22050, 2, 8, 4410);
    engines[2] = new testsupport::TestEngine(48000, 1, 16, 4800);
    engines[3] = new testsupport::TestEngine(8000, 1, 8, 800);
    RegisterReaders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t plan = size < fuzzsupport::kPlanBytes ? size : fuzzsupport::kPlanBytes;
    const uint8_t choice = size > kOutputChoice ? data[kOutputChoice] : 0;
    currentEngine = engines[choice & 3];
    const std::string path = fuzzsupport::ScratchDir() + "/input." VELMORA_FUZZ_EXTENSION;
    fuzzsupport::WriteBytes(path, data + plan, size - plan);
    fuzzsupport::PlaySourceByPlan(path, data, plan);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (kOggPages) fuzzsupport::RefreshMutatedOggCrcs(data, size, seed);
    return size;
}
