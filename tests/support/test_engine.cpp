/*
 * Fills in the engine base's format and timer by hand, then moves time through the advance
 * methods, which step the virtual clock and measure the timer.
 */
#include "support/test_engine.h"

namespace testsupport {

TestEngine::TestEngine(uint32_t rate, uint8_t ch, uint8_t bits, uint32_t blockBytes)
    : Velmora_EngineBase("velmora.engine.Velmora_Engine") {
    ownTimer = std::make_unique<Velmora_Timer>(clock);
    timer = ownTimer.get();
    sampleRate = rate;
    channels = ch;
    bitsPerSample = bits;
    bufferSize = blockBytes;
    ComputeBytesPerSecond();
    readAhead = &ownReadAhead;
    currentEngine = this;
}

TestEngine::~TestEngine() {
    if (currentEngine == this) currentEngine = nullptr;
}

uint32_t TestEngine::BlockMs() const {
    return static_cast<uint32_t>(uint64_t{bufferSize} * 1000u / bytesPerSecond);
}

void TestEngine::AdvanceOneBlock() {
    // In 64 bits, as the product passes 32: 8820 bytes at 176400 per second give 50000000 ns.
    clock.Advance(uint64_t{bufferSize} * 1000000000u / bytesPerSecond);
    timer->Measure();
}

void TestEngine::AdvanceMs(uint32_t ms) {
    clock.Advance(uint64_t{ms} * 1000000u);
    timer->Measure();
}

}  // namespace testsupport
