#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_source.h"
#include "support/fixtures.h"
#include "support/test_engine.h"
#include "velmora/fx/all.h"

namespace {

using testsupport::FakeSource;

class FaderTest : public ::testing::Test {
protected:
    testsupport::TestEngine engine{44100, 2, 16, 8820};
    FakeSource source;

    void SetUp() override { source.MakeReady(); }

    // A fader set up as the engine's fade command does it.
    Velmora_Fx_Fader* Fade(int32_t span, float first, float final, Velmora_Filer* target) {
        auto* fader = new Velmora_Fx_Fader(target);
        fader->SetIntAttribute("Span", span);
        fader->SetFloatAttribute("FirstVolume", first);
        fader->SetFloatAttribute("FinalVolume", final);
        return fader;
    }

    // One mixed block after ms have passed: every effect runs, newest first.
    void Block(uint32_t ms) {
        engine.AdvanceMs(ms);
        for (Velmora_Fx* fx : Velmora_Fx::List().Snapshot()) fx->Process();
    }

    static int32_t Faders() { return Velmora_Fx::List().Count(); }
};

TEST_F(FaderTest, FadeOutStepsDownAndEndsAfterTheSpan) {
    Velmora_Fx* fader = Fade(1000, 1.0f, 0.0f, &source);
    fader->Process();  // before the timer's first measurement
    EXPECT_EQ(source.GetVolume(), 1.0f);

    for (int step = 1; step <= 10; ++step) {
        Block(100);
        EXPECT_NEAR(source.GetVolume(), 1.0f - 0.1f * static_cast<float>(step), 1e-6)
            << "at " << step * 100 << " ms";
        ASSERT_EQ(Faders(), 1) << "equal to the span is not past it";
    }
    EXPECT_EQ(source.GetVolume(), 0.0f);

    Block(100);
    EXPECT_EQ(source.GetVolume(), 0.0f);
    EXPECT_EQ(Faders(), 0);
}

TEST_F(FaderTest, FadeInEndsExactlyOnTheFinalVolume) {
    Fade(1000, 0.0f, 1.0f, &source);
    for (int step = 1; step <= 11; ++step) Block(100);
    EXPECT_EQ(Faders(), 0);
    EXPECT_EQ(source.GetVolume(), 1.0f);

    // A long last interval does not overshoot either.
    Fade(300, 0.5f, 0.8f, &source);
    Block(100);
    Block(250);
    EXPECT_EQ(Faders(), 0);
    EXPECT_EQ(source.GetVolume(), 0.8f);
}

TEST_F(FaderTest, SpanZeroOrNegativeEndsAtTheFinalVolumeAtOnce) {
    for (int32_t span : {0, -1, -1000}) {
        source.SetVolume(1.0f);
        Fade(span, 1.0f, 0.25f, &source);
        Block(0);
        EXPECT_EQ(source.GetVolume(), 0.25f) << "span " << span;
        EXPECT_EQ(Faders(), 0) << "span " << span;
    }
}

TEST_F(FaderTest, MissingAttributesHoldTheFadeUntilAllAreSet) {
    struct Case {
        const char* name;
        std::vector<std::string> ints, reals;
        const char* missing;
    } cases[] = {
        {"nothing set", {}, {}, "Span"},
        {"final volume unset", {"Span"}, {"FirstVolume"}, "FinalVolume"},
        {"span as a real", {}, {"Span", "FirstVolume", "FinalVolume"}, "Span"},
        {"volume as an integer", {"Span", "FirstVolume"}, {"FinalVolume", "Span"}, "FirstVolume"},
    };
    for (const auto& c : cases) {
        source.SetVolume(0.5f);
        auto* fader = new Velmora_Fx_Fader(&source);
        for (const auto& name : c.ints) fader->SetIntAttribute(name, 100);
        for (const auto& name : c.reals) fader->SetFloatAttribute(name, 0.0f);
        {
            testsupport::LogCapture log;
            Block(500);
            EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string("Attribute: ") + c.missing +
                                                            " is not defined"})
                << c.name;
        }
        EXPECT_EQ(source.GetVolume(), 0.5f) << c.name;
        ASSERT_EQ(Faders(), 1) << c.name;

        // Once all three are in their own tables, the span already passed ends it.
        fader->SetIntAttribute("Span", 100);
        fader->SetFloatAttribute("FirstVolume", 1.0f);
        fader->SetFloatAttribute("FinalVolume", 0.75f);
        Block(0);
        EXPECT_EQ(source.GetVolume(), 0.75f) << c.name;
        EXPECT_EQ(Faders(), 0) << c.name;
    }
}

TEST_F(FaderTest, LaterSetsAreSeenThroughTheBoundValues) {
    Velmora_Fx* fader = Fade(1000, 1.0f, 0.0f, &source);
    Block(500);
    EXPECT_NEAR(source.GetVolume(), 0.5f, 1e-6);
    fader->SetFloatAttribute("FinalVolume", 1.0f);
    fader->SetIntAttribute("Span", 2000);
    Block(100);
    EXPECT_EQ(source.GetVolume(), 1.0f);
    EXPECT_EQ(Faders(), 1);
}

TEST_F(FaderTest, WithoutAReadyTargetOnlyTimePasses) {
    FakeSource unready;
    unready.SetVolume(0.3f);
    Fade(250, 1.0f, 0.0f, &unready);
    Fade(250, 1.0f, 0.0f, nullptr);
    for (int step = 0; step < 3; ++step) {
        Block(100);
        EXPECT_EQ(unready.GetVolume(), 0.3f);
    }
    EXPECT_EQ(Faders(), 0);
}

TEST_F(FaderTest, OlderFaderOnTheSameSourceSetsTheVolumeLast) {
    Fade(1000, 1.0f, 0.0f, &source);
    Fade(1000, 0.0f, 1.0f, &source);
    Block(200);
    EXPECT_NEAR(source.GetVolume(), 0.8f, 1e-6);
}

TEST_F(FaderTest, DestroyedSourceReleasesItsFader) {
    auto* doomed = new FakeSource;
    doomed->MakeReady();
    Fade(1000, 1.0f, 0.0f, doomed);
    Velmora_Fx* survivor = Fade(1000, 1.0f, 0.0f, &source);
    Block(100);
    delete doomed;
    EXPECT_EQ(Velmora_Fx::List().Snapshot(), std::vector<Velmora_Fx*>{survivor});
    Block(100);  // runs only the survivor; the doomed fader is gone
    EXPECT_NEAR(source.GetVolume(), 0.8f, 1e-6);
}

}  // namespace
