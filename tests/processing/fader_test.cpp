#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_source.h"
#include "support/fixtures.h"
#include "support/test_engine.h"
#include "velmora/engine.h"
#include "velmora/filer.h"
#include "velmora/fx/all.h"
#include "velmora/readers.h"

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
    static int32_t FadersOf(const Velmora_Filer* target) {
        int32_t n = 0;
        Velmora_Fx::List().ForEach([&](const Velmora_Fx& fx) { n += fx.Target() == target; });
        return n;
    }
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

// Faders the engine's fade command set up (released when unobservable,
// bounded per sound) give every block the volume all of them together give.
TEST_F(FaderTest, SettledFadersSetTheVolumesOfEveryFaderKept) {
    FakeSource settled;
    settled.MakeReady();
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    int32_t most = 0;
    int32_t fewest = 0;  // the smallest share the settled sound kept
    for (int pass = 0; pass < 3000; ++pass) {
        for (uint32_t fades = next(4) == 0 ? 1 + next(3) : 0; fades > 0; --fades) {
            // Spans from below zero to 3 s, often equal.
            const int32_t span = static_cast<int32_t>(next(62)) * 50 - 100;
            const float first = static_cast<float>(next(5)) / 4.0f;
            const float final = static_cast<float>(next(5)) / 4.0f;
            Fade(span, first, final, &source);
            Velmora_Fx_Fader::Settle(Fade(span, first, final, &settled));
        }
        Block(next(40));
        ASSERT_EQ(settled.GetVolume(), source.GetVolume()) << "pass " << pass;
        most = std::max(most, FadersOf(&source));
        if (FadersOf(&source) > 1)
            fewest = std::max(fewest, FadersOf(&source) - FadersOf(&settled));
    }
    ASSERT_LE(most, kMaxFadersPerSound) << "past the cap the volumes may differ";
    EXPECT_GT(fewest, 0) << "no fader was ever released early";
}

TEST_F(FaderTest, FadersOfOneSoundStayWithinTheCap) {
    FakeSource other;
    other.MakeReady();
    // Many in one pass: each newer one is outlasted by the first.
    for (int i = 0; i < 10000; ++i) Velmora_Fx_Fader::Settle(Fade(60000, 1.0f, 0.0f, &source));
    EXPECT_EQ(FadersOf(&source), 1);
    // One per pass, each lasting longer than those before it.
    for (int i = 0; i < 10000; ++i) {
        Velmora_Fx_Fader::Settle(Fade(600000, 1.0f, 0.0f, &source));
        if (i < 100) Velmora_Fx_Fader::Settle(Fade(600000, 0.0f, 1.0f, &other));
        Block(10);
    }
    EXPECT_EQ(FadersOf(&source), kMaxFadersPerSound);
    EXPECT_EQ(FadersOf(&other), kMaxFadersPerSound);
    // The newest stay: the oldest left sets the volume of a fade begun 63 passes before the last.
    EXPECT_NEAR(source.GetVolume(), 1.0f - 640.0f / 600000.0f, 1e-6);
}

// The engine's fade command keeps the faders of a sound within the cap however
// often it is called: before, every call added a fader that stayed for its span.
TEST(EngineFades, ManyFadesOnOneSoundKeepFewFadersAlive) {
    testsupport::TempDir dir;
    const std::string wav = dir.File("loop.wav");
    testsupport::WriteFile(wav, testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(44100, 2)));
    setenv("VELMORA_DEVICE", ("offline:" + dir.File("out.wav")).c_str(), 1);
    CreateSharedError();
    RegisterReaders();
    auto* engine = new Velmora_Engine(44100, 2, 16, 10);
    const int32_t id = engine->PlaySound(wav);
    engine->AddLoopInfo(id, 0x7FFFFFFF, 0, 0x7FFFFFFF);
    int32_t most = 0;
    for (int call = 1; call <= 20000; ++call) {
        engine->SetFade(id, 3600000, 1.0f, 0.5f);  // an hour each
        if (call % 100 == 0) {
            ASSERT_EQ(engine->RenderBlocks(1), 1);
            most = std::max(most, Velmora_Fx::List().Count());
        }
    }
    EXPECT_EQ(most, kMaxFadersPerSound);
    engine->Finish();
    delete engine;
}

}  // namespace
