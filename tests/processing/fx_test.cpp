/*
 * Exercises the effect base class through a minimal subclass whose runs can be journalled.
 * Constructing an effect enters it in the list shared by the whole process and destroying it takes
 * it out, so the tests that check counts or snapshots need earlier tests to have left that list
 * empty. Time comes from a test engine advanced by hand, and effects see it only when they are
 * processed. Effects are otherwise independent of a sound source, except that one given a source
 * is destroyed with it.
 */
#include "velmora/fx/fx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_source.h"
#include "support/fixtures.h"
#include "support/test_engine.h"

namespace {

// The smallest effect: counts its runs into a shared journal.
class Probe final : public Velmora_Fx {
public:
    Probe(std::vector<const Probe*>* journal = nullptr, Velmora_Filer* source = nullptr)
        : Velmora_Fx("velmora.test.Probe", source), runs(journal) {}
    // The base call adds the timer's interval to the elapsed time; without it the timing test
    // would read zero throughout.
    void Process() override {
        Velmora_Fx::Process();
        if (runs) runs->push_back(this);
    }
    // Returns a reference into the table itself, so a test can watch the stored value; at() throws
    // if the name was never set.
    const int32_t& IntRef(const std::string& name) const { return intAttributes.at(name); }
    const float& FloatRef(const std::string& name) const { return floatAttributes.at(name); }

private:
    std::vector<const Probe*>* runs;
};

TEST(Effect, HasAttributesChecksBothTablesAndLogsTheFirstMissingName) {
    Probe fx;
    fx.SetIntAttribute("Span", 5);
    fx.SetFloatAttribute("Gain", 0.5f);
    testsupport::LogCapture log;

    EXPECT_TRUE(fx.HasAttributes({}));
    EXPECT_TRUE(fx.HasAttributes({"Gain"}));
    EXPECT_TRUE(fx.HasAttributes({"Span", "Gain"}));
    EXPECT_TRUE(log.Lines().empty());

    // Span is found among the integers, Missing in neither table. The search stops there, so Other
    // is not logged although it is unset too.
    EXPECT_FALSE(fx.HasAttributes({"Span", "Missing", "Gain", "Other"}));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Attribute: Missing is not defined"});

    // Names are compared exactly.
    EXPECT_FALSE(fx.HasAttributes({"span"}));
    EXPECT_FALSE(fx.HasAttributes({"Gain "}));
}

TEST(Effect, StoredValuesKeepTheirPlace) {
    Probe fx;
    fx.SetIntAttribute("Span", 1);
    fx.SetFloatAttribute("Level", 0.25f);
    const int32_t& span = fx.IntRef("Span");
    const float& level = fx.FloatRef("Level");

    // Enough insertions to make a container that relocates its elements do so, which would leave
    // the two references dangling.
    for (int i = 0; i < 200; ++i) {
        fx.SetIntAttribute("I" + std::to_string(i), i);
        fx.SetFloatAttribute("F" + std::to_string(i), static_cast<float>(i));
    }
    fx.SetIntAttribute("Span", 2);
    fx.SetFloatAttribute("Level", 0.75f);
    EXPECT_EQ(span, 2);
    EXPECT_EQ(level, 0.75f);
    EXPECT_EQ(fx.GetIntAttribute("Span"), 2);
    EXPECT_EQ(fx.GetFloatAttribute("Level"), 0.75f);
}

TEST(Effect, TablesAreIndependentAndUnsetNamesReadZero) {
    Probe fx;
    fx.SetIntAttribute("Both", -7);
    fx.SetFloatAttribute("Both", 3.5f);
    EXPECT_EQ(fx.GetIntAttribute("Both"), -7);
    EXPECT_EQ(fx.GetFloatAttribute("Both"), 3.5f);

    fx.SetFloatAttribute("RealOnly", 2.0f);
    EXPECT_EQ(fx.GetIntAttribute("RealOnly"), 0);
    EXPECT_EQ(fx.GetIntAttribute("Nothing"), 0);
    EXPECT_EQ(fx.GetFloatAttribute("Nothing"), 0.0f);
}

TEST(Effect, ElapsedAddsTheTimersLastInterval) {
    testsupport::TestEngine engine(44100, 2, 16, 8820);
    Probe fx;
    for (int run = 0; run < 3; ++run) fx.Process();
    EXPECT_EQ(fx.Elapsed(), 0u) << "no measurement yet";

    engine.AdvanceMs(100);
    fx.Process();
    EXPECT_EQ(fx.Elapsed(), 100u);
    fx.Process();  // a second block refilled after the same notice
    EXPECT_EQ(fx.Elapsed(), 200u);
    // Each run adds the latest interval again, whether or not time moved: 100 + 100 + 35 gives
    // 235, though the clock advanced only 135 ms.
    engine.AdvanceMs(35);
    fx.Process();
    EXPECT_EQ(fx.Elapsed(), 235u);
}

TEST(Effect, AllEffectsRunNewestFirstAndMayLeaveDuringTheWalk) {
    std::vector<const Probe*> runs;
    auto* older = new Probe(&runs);
    auto* newer = new Probe(&runs);
    for (Velmora_Fx* fx : Velmora_Fx::List().Snapshot()) fx->Process();
    EXPECT_EQ(runs, (std::vector<const Probe*>{newer, older}));

    runs.clear();
    // The walk goes over a copied vector of pointers, so deleting the current effect does not
    // disturb the iteration.
    for (Velmora_Fx* fx : Velmora_Fx::List().Snapshot()) {
        fx->Process();
        if (fx == newer) delete newer;  // as an effect releasing itself
    }
    EXPECT_EQ(runs, (std::vector<const Probe*>{newer, older}));
    EXPECT_EQ(Velmora_Fx::List().Count(), 1);
    delete older;
    EXPECT_EQ(Velmora_Fx::List().Count(), 0);
}

TEST(Effect, DestroyedSourceTakesItsEffectsWithIt) {
    auto* doomed = new testsupport::FakeSource;
    testsupport::FakeSource kept;
    // No pointer is kept because the source's destruction deletes this effect; deleting it here as
    // well would free it twice.
    new Probe(nullptr, doomed);
    auto* other = new Probe(nullptr, &kept);
    new Probe(nullptr, doomed);
    auto* untargeted = new Probe;
    ASSERT_EQ(Velmora_Fx::List().Count(), 4);

    delete doomed;
    EXPECT_EQ(Velmora_Fx::List().Snapshot(), (std::vector<Velmora_Fx*>{untargeted, other}));
    delete untargeted;
    delete other;
}

}  // namespace
