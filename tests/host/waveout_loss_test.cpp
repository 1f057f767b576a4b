// The waveform device losing its sound server while a sound plays, under
// Wine's PulseAudio driver: sound_server.sh runs this against a server of the
// test's own, which it kills and starts again as the test asks. Wine's driver
// shows the loss as blocks that stop coming back.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kRate = 44100;
constexpr UINT kMessage = WM_APP + 9;

class WaveOutLoss : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[MAX_PATH] = "";
        if (!GetEnvironmentVariableA("VELMORA_TEST_SERVER_DIR", folder, sizeof folder)) {
            GTEST_SKIP() << "needs the server that sound_server.sh kills on request";
        }
        control = folder;
        window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        if (engine) VLW_Finish(engine);
        if (window) DestroyWindow(window);
    }

    // Asks sound_server.sh to act on its server; true once it has.
    bool Ask(const char* what) {
        const std::string request = control + "\\" + what;
        const std::string done = request + ".done";
        DeleteFileA(done.c_str());
        testsupport::WriteFile(request, {});
        return Within(milliseconds(20000),
                      [&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; });
    }
    // Waits (up to a generous bound) until done() holds, taking the event
    // window's messages meanwhile.
    bool Within(milliseconds bound, const std::function<bool()>& done) {
        const auto until = Clock::now() + bound;
        for (;;) {
            MSG message;
            while (PeekMessageW(&message, window, kMessage, kMessage, PM_REMOVE)) {
                told.push_back(static_cast<int32_t>(message.wParam));
            }
            if (done()) return true;
            if (Clock::now() > until) return false;
            Sleep(10);
        }
    }
    std::vector<int32_t> DeviceEvents() {
        std::vector<int32_t> details;
        VLW_Event event;
        while (VLW_PollEvent(engine, &event) == 1) {
            if (event.type == VLW_EVENT_DEVICE) details.push_back(event.detail);
        }
        return details;
    }
    int CountTold(int32_t type) const {
        int n = 0;
        for (int32_t seen : told) n += seen == type;
        return n;
    }

    std::string control;
    HWND window = nullptr;
    VLW_Engine* engine = nullptr;
    std::vector<int32_t> told;  // the types of the event window's messages
    testsupport::TempDir dir;
};

TEST_F(WaveOutLoss, TheEngineComesBackByItselfKeepsTheSoundsPlaceAndTellsTheHost) {
    std::vector<int16_t> samples(size_t{kRate} * 2 * 12);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(2000 * std::sin(2 * 3.14159265 * 440 * (i / 2) / kRate));
    }
    const std::string path = dir.File("tone.wav");
    testsupport::WriteFile(path, testsupport::MakeWav(kRate, 2, 16, testsupport::Pcm16(samples)));
    engine = VLW_InitializeOn(kRate, 2, 16, 20, "waveout");
    ASSERT_NE(engine, nullptr) << VLW_GetLastError();
    ASSERT_EQ(VLW_SetEventWindow(engine, window, kMessage), 0) << VLW_GetLastError();
    const int32_t id = VLW_PlaySound_cs(engine, path.c_str());
    ASSERT_GT(id, 0) << VLW_GetLastError();
    ASSERT_TRUE(Within(milliseconds(3000), [&] { return VLW_TellSound(engine, id) >= 500; }));
    EXPECT_EQ(VLW_GetDeviceState(engine), 1);

    ASSERT_TRUE(Ask("kill"));
    ASSERT_TRUE(Within(milliseconds(8000), [&] { return VLW_GetDeviceState(engine) == 0; }));
    EXPECT_EQ(DeviceEvents(), std::vector<int32_t>{VLW_DEVICE_LOST});
    const int32_t lost = VLW_TellSound(engine, id);
    Within(milliseconds(600), [] { return false; });
    EXPECT_GT(VLW_TellSound(engine, id), lost + 300);  // time goes on, in silence

    ASSERT_TRUE(Ask("start"));
    ASSERT_TRUE(Within(milliseconds(8000), [&] { return VLW_GetDeviceState(engine) == 1; }));
    const int32_t back = VLW_TellSound(engine, id);
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_PLAYING);  // the same sound, not restarted
    EXPECT_GT(back, lost);
    EXPECT_EQ(DeviceEvents(), std::vector<int32_t>{VLW_DEVICE_BACK});
    // The blocks come back from the device again, at its pace.
    const auto start = Clock::now();
    ASSERT_TRUE(
        Within(milliseconds(3000), [&] { return VLW_TellSound(engine, id) >= back + 1000; }));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    EXPECT_GT(took, 700) << "not paced by the device";
    EXPECT_EQ(VLW_GetDeviceState(engine), 1);
    EXPECT_EQ(CountTold(VLW_EVENT_DEVICE), 2);  // the host was told of each
}

}  // namespace
