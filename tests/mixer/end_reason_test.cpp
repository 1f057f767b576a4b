// A sound whose read fails ends with an error event in either mode, and the
// pass goes on.

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/mix_harness.h"
#include "velmora/events.h"

namespace {

// Open and ready, with a read that always fails.
class FailingSource final : public Velmora_Filer {
public:
    FailingSource() : Velmora_Filer("velmora.test.FailingSource") {
        channels = 1;
        bitsPerSample = 16;
        rate = 44100;
        ready = true;
    }
    bool IsOpen() const override { return true; }
    int32_t Open(const std::string&) override { return 0; }
    void Seek(int32_t, bool) override {}
    int32_t Read(uint8_t*, int32_t) override { throw std::runtime_error("read failed"); }
    int32_t Tell() override { return 0; }
    void Close() override {}
    bool IsEnd() override { return false; }
    void CreateSpare() override {}
};

}  // namespace

TEST(EndReason, AFailedReadEndsTheSoundWithAnErrorEvent) {
    for (const int32_t quality : {kQualityExact, kQualityHigh}) {
        testsupport::MixHarness harness(44100, 1, 16, 882);
        harness.mixer->SetQuality(quality);
        auto* source = new FailingSource();
        source->AttachEngine();
        const int32_t id = source->GetId();
        harness.Pass();
        EXPECT_EQ(harness.Find(id), nullptr) << quality;
        Velmora_Event event;
        ASSERT_TRUE(harness.engine.Events().Poll(event)) << quality;
        EXPECT_EQ(event.kind, kEventSoundEnded);
        EXPECT_EQ(event.soundId, id);
        EXPECT_EQ(event.detail, kEndError);
    }
}
