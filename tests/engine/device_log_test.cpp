// What the engine says of its device in the log: which one the default
// became, and when a device goes away and comes back.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/messages.h"
#include "platform/system_devices.h"
#include "support/fixtures.h"
#include "velmora/core.h"
#include "velmora/engine.h"
#include "velmora/readers.h"

namespace {

bool Logged(const testsupport::LogCapture& log, const std::string& line) {
    for (int waits = 0; waits < 500 && !log.Contains(line); ++waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return log.Contains(line);
}

TEST(DeviceLog, TheDefaultsChoiceAndALossAndReturnAreLogged) {
    CreateSharedError();
    RegisterReaders();
    testsupport::LogCapture log;
    // No sound server answers here (the suite's own setting), so ALSA's default or null.
    auto* engine = new Velmora_Engine(8000, 1, 16, 20, "default");
    const std::string name = engine->DeviceName();
#ifdef _WIN32
    EXPECT_TRUE(name == "waveout" || name == "null") << name;
#else
    EXPECT_TRUE(name == "alsa:default" || name == "null") << name;
#endif
    EXPECT_TRUE(log.Contains(" Default device: " + name +
                             " (tried in order: " + velmora::platform::DefaultOrder() + ") "));
    // A device tells the engine's window as it goes and comes.
    namespace vp = velmora::platform;
    ASSERT_TRUE(vp::Post(engine->GetWindowHandle(), vp::kDeviceLost, 0, 0));
    EXPECT_TRUE(Logged(log, " Device lost: " + name + " "));
    ASSERT_TRUE(vp::Post(engine->GetWindowHandle(), vp::kDeviceBack, 0, 0));
    EXPECT_TRUE(Logged(log, " Device back: " + name + " "));
    engine->Finish();
    delete engine;
    // A device named is not the default's choice.
    testsupport::LogCapture named;
    engine = new Velmora_Engine(8000, 1, 16, 20, "null");
    for (const std::string& line : named.Lines()) {
        EXPECT_EQ(line.find("Default device"), std::string::npos) << line;
    }
    engine->Finish();
    delete engine;
}

}  // namespace
