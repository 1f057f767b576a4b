#pragma once
// An engine base for tests that run mixing passes by hand: a chosen output
// format and a timer on a virtual clock. Constructing one makes it the
// current engine; destroying it clears that again.

#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "velmora/core.h"
#include "velmora/readahead.h"
#include "velmora/timer.h"

namespace testsupport {

class TestEngine final : public Velmora_EngineBase {
public:
    TestEngine(uint32_t rate, uint8_t channels, uint8_t bits, uint32_t blockBytes);
    ~TestEngine() override;

    velmora::platform::VirtualClock& Clock() { return clock; }
    // Advances the virtual clock by one block's duration and measures the timer.
    void AdvanceOneBlock();
    // Advances by ms and measures the timer.
    void AdvanceMs(uint32_t ms);
    uint32_t BlockMs() const;
    // WAVE voices opened from now on read as they play, without read-ahead.
    void WithoutReadAhead() { readAhead = nullptr; }

private:
    velmora::platform::VirtualClock clock;
    std::unique_ptr<Velmora_Timer> ownTimer;
    Velmora_ReadAhead ownReadAhead;  // as the engine's: its filler reads WAVE voices ahead
};

}  // namespace testsupport
