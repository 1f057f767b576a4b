// A WAVE file opened through the reader registry, read block by block to its
// end, with a seek, loops and a pause. Input: the plan bytes, then the file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "source_driver.h"
#include "support/test_engine.h"
#include "velmora/core.h"
#include "velmora/filer.h"
#include "velmora/readers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CreateSharedError();
    // The WAVE reader does not depend on the output format.
    static testsupport::TestEngine engine(44100, 2, 16, 8820);
    RegisterReaders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t plan = size < fuzzsupport::kPlanBytes ? size : fuzzsupport::kPlanBytes;
    const std::string path = fuzzsupport::ScratchDir() + "/input.wav";
    fuzzsupport::WriteBytes(path, data + plan, size - plan);
    fuzzsupport::PlaySourceByPlan(path, data, plan);
    return 0;
}
