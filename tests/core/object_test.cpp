/*
 * Checks the base object's serial numbers, its link to the current engine, its log lines, and the
 * shared error text. Apple and Pear are bare classes with class names of their own; FakeEngine
 * supplies a fixed output format, so the getters work without a device. The current engine is a
 * global, so the test that sets it must clear it again.
 */
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "velmora/core.h"
#include "velmora/timer.h"

namespace {

struct Apple final : Velmora_Object {
    Apple() : Velmora_Object("velmora.test.Apple") {}
};
struct Pear final : Velmora_Object {
    Pear() : Velmora_Object("velmora.test.Pear") {}
};

class FakeEngine final : public Velmora_EngineBase {
public:
    explicit FakeEngine(velmora::platform::Clock& clock)
        : Velmora_EngineBase("velmora.test.FakeEngine") {
        owned = new Velmora_Timer(clock);
        timer = owned;
        sampleRate = 44100;
        channels = 2;
        bitsPerSample = 16;
        bufferSize = 8820;
        // Called after the format fields are set, as the rate follows from them: 44100 x 2
        // channels x 2 bytes = 176400 bytes per second.
        ComputeBytesPerSecond();
    }
    ~FakeEngine() override { delete owned; }

private:
    Velmora_Timer* owned;
};

// The expected numbers hold only if nothing earlier in the process has made an Apple or a Pear.
TEST(Object, SerialsCountPerExactClassAndAreNeverReused) {
    auto* a1 = new Apple;
    Pear p1, p2;
    delete a1;
    Apple a2;
    EXPECT_EQ(a2.GetSerial(), 2);
    EXPECT_EQ(p1.GetSerial(), 1);
    EXPECT_EQ(p2.GetSerial(), 2);
    // Counts the objects ever made, not those alive: a1 is gone, yet the answer is 2.
    EXPECT_EQ(velmora::InstanceCount("velmora.test.Apple"), 2);
}

TEST(Object, AttachTakesTheCurrentEngineAndItsTimer) {
    Apple early;
    early.AttachEngine();  // no engine yet: nothing changes
    EXPECT_EQ(early.GetEngine(), nullptr);
    EXPECT_EQ(early.GetTimer(), nullptr);

    velmora::platform::VirtualClock clock;
    FakeEngine engine(clock);
    EXPECT_EQ(engine.GetEngine(), nullptr);  // made before it became current
    currentEngine = &engine;
    early.AttachEngine();
    EXPECT_EQ(early.GetEngine(), &engine);
    EXPECT_EQ(early.GetTimer(), engine.GetTimer());

    // Made while an engine is current, so it is attached by its constructor and needs no
    // AttachEngine call.
    Apple late;
    EXPECT_EQ(late.GetEngine(), &engine);
    EXPECT_EQ(late.GetOutputBufferSize(), 8820u);
    EXPECT_EQ(late.GetOutputBytesPerSecond(), 4u * 44100u);
    EXPECT_EQ(late.GetOutputChannels(), 2);
    // Cleared before the local engine is destroyed, or later objects would attach to a dead one.
    currentEngine = nullptr;
}

TEST(Object, CreationAndDestructionAreLogged) {
    testsupport::LogCapture log;
    { Apple a; }
    // The inner scope has closed by now, so the destruction line is already in the log.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Create: Base is this", "Destroy"}));
}

TEST(Object, FormatFillsPlaceholdersWithPlainText) {
    // The uint8_t must come out as the number 2, not as the character with that code.
    EXPECT_EQ(velmora::FormatLog(" BufferSize = %s ( %s Hz ) ",
                                 {velmora::LogText(uint32_t{8820}), velmora::LogText(uint8_t{2})}),
              " BufferSize = 8820 ( 2 Hz ) ");
    EXPECT_EQ(velmora::FormatLog("a %s", {velmora::LogText("x"), velmora::LogText(int16_t{-3})}),
              "a x-3");
}

TEST(Errors, RaisedTextHasNoPrefixButADirectExceptionHasIt) {
    CreateSharedError();
    // A fresh shared error holds only the prefix; RaiseError then replaces the whole text, prefix
    // included.
    EXPECT_EQ(SharedErrorMessage(), "[ Velmora ] Error: ");
    try {
        RaiseError("Invalid Sound-Id");
        FAIL();
    } catch (const Velmora_Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid Sound-Id");
    }
    EXPECT_EQ(SharedErrorMessage(), "Invalid Sound-Id");
    EXPECT_STREQ(Velmora_Exception("abc").what(), "[ Velmora ] Error: abc");
}

TEST(Errors, OutputFormatWithoutAnEngineIsAnErrorNotACrash) {
    Apple lonely;
    // Relies on no engine being current, so lonely was made without one.
    EXPECT_THROW(lonely.GetOutputRate(), Velmora_Exception);
}

TEST(Buffers, NewBufferIsZeroFilled) {
    EXPECT_EQ(NewBuffer(4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(NewBuffer(0).empty());
}

}  // namespace
