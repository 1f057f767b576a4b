// The engine on a real sound server of the test's own, in real time: the
// default order, a named sink, the list of devices, and a device that goes
// away (a sink unloaded, the daemon killed) while a sound plays.

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pulse_server.h"
#include "support/fixtures.h"
#include "velmora.h"

namespace {

using Clock = std::chrono::steady_clock;
using servertest::PulseServer;
using std::chrono::milliseconds;

constexpr uint32_t kRate = 44100;
constexpr int32_t kBlockMs = 20;

// A quiet tone of the given length, 16-bit stereo at 44.1 kHz.
std::string Tone(const testsupport::TempDir& dir, double seconds) {
    const auto frames = static_cast<uint32_t>(seconds * kRate);
    std::vector<int16_t> samples(size_t{frames} * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        samples[2 * i] = samples[2 * i + 1] =
            static_cast<int16_t>(2000 * std::sin(2 * 3.14159265 * 440 * i / kRate));
    }
    const std::string path = dir.File("tone.wav");
    testsupport::WriteFile(path, testsupport::MakeWav(kRate, 2, 16, testsupport::Pcm16(samples)));
    return path;
}

// Waits (up to a generous bound) until done() holds.
bool Within(milliseconds bound, const std::function<bool()>& done) {
    const auto until = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// Whether the event descriptor polls readable within a generous bound.
bool Readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 3000) == 1;
}

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.Start()) GTEST_SKIP() << server.Why();
        unsetenv("VELMORA_DEVICE");
    }
    void TearDown() override {
        if (engine) VLW_Finish(engine);
    }
    void Open(const char* device) {
        engine = VLW_InitializeOn(kRate, 2, 16, kBlockMs, device);
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
    }
    int32_t Play(const std::string& path) {
        const int32_t id = VLW_PlaySound_cs(engine, path.c_str());
        EXPECT_GT(id, 0) << VLW_GetLastError();
        return id;
    }
    bool Playing(int32_t id) { return VLW_GetSoundState(engine, id) == VLW_SOUND_PLAYING; }
    // Waits (a generous bound) until count device events have come since the
    // engine opened, taking the waiting events; true when they have.
    bool DeviceEventsCame(size_t count, milliseconds bound = milliseconds(3000)) {
        return Within(bound, [&] {
            VLW_Event event;
            while (VLW_PollEvent(engine, &event) == 1) {
                if (event.type == VLW_EVENT_DEVICE) deviceEvents.push_back(event.detail);
            }
            return deviceEvents.size() >= count;
        });
    }

    PulseServer server;
    testsupport::TempDir dir;
    VLW_Engine* engine = nullptr;
    std::vector<int32_t> deviceEvents;  // the details, in order
};

// Through the server's own backend (the default, since a server answers)
// and through ALSA's PCM on the server, where ALSA has its plugin.
TEST_F(Server, ASoundPlaysThroughItInRealTime) {
    struct Case {
        const char* device;
        const char* name;
    } cases[] = {{nullptr, "pulse"}, {"alsa:pulse", "alsa:pulse"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = VLW_InitializeOn(kRate, 2, 16, kBlockMs, c.device);
        if (engine == nullptr && c.device != nullptr) {
            std::printf("no ALSA PCM 'pulse' here: %s\n", VLW_GetLastError());
            continue;
        }
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
        EXPECT_STREQ(VLW_GetDeviceName(engine), c.name);
        EXPECT_EQ(VLW_GetDeviceState(engine), 1);
        const int32_t id = Play(Tone(dir, 1.0));
        ASSERT_TRUE(Within(milliseconds(1000), [&] { return server.SinkOfTheStream() != ""; }));
        EXPECT_EQ(server.SinkOfTheStream(), "velmora_a");
        // A null sink starts a new stream late (about a second here, paplay's
        // too) while the blocks fill what stands before it, so the time is
        // taken from a point well into the sound to its end.
        int32_t first = 0;
        ASSERT_TRUE(
            Within(milliseconds(5000), [&] { return (first = VLW_TellSound(engine, id)) >= 300; }));
        const auto start = Clock::now();
        ASSERT_TRUE(Within(milliseconds(10000), [&] { return !Playing(id); }));
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        EXPECT_GE(took, 1000 - first - 3 * kBlockMs);  // paced by the server, not faster
        EXPECT_LT(took, 1000 - first + 1500);          // and not held up (a generous bound)
        const int64_t late = VLW_GetLateBlocks(engine);
        EXPECT_GE(late, 0);
        std::printf("%s: the last %d ms of a tone took %lld ms, %lld late blocks\n", c.name,
                    1000 - first, static_cast<long long>(took), static_cast<long long>(late));
        VLW_Finish(engine);
        engine = nullptr;
    }
}

TEST_F(Server, ANamedSinkIsPlayedOn) {
    Open("pulse:velmora_b");
    EXPECT_STREQ(VLW_GetDeviceName(engine), "pulse:velmora_b");
    const int32_t id = Play(Tone(dir, 0.5));
    ASSERT_TRUE(Within(milliseconds(400), [&] { return server.SinkOfTheStream() != ""; }));
    EXPECT_EQ(server.SinkOfTheStream(), "velmora_b");
    ASSERT_TRUE(Within(milliseconds(5000), [&] { return !Playing(id); }));
}

TEST_F(Server, DevicesListTheSinksAndTheDefault) {
    const int32_t size = VLW_ListDevices(nullptr, 0);
    ASSERT_GT(size, 0) << VLW_GetLastError();
    std::string list(static_cast<size_t>(size), '?');
    EXPECT_EQ(VLW_ListDevices(&list[0], size), size);
    EXPECT_EQ(list.back(), '\0');
    for (const char* line :
         {"default\t", "null\t", "pulse\tThe sound server's default sink (now: First)\n",
          "pulse:velmora_a\tFirst\n", "pulse:velmora_b\tSecond\n"}) {
        EXPECT_NE(list.find(line), std::string::npos) << line << " in\n" << list;
    }
    EXPECT_EQ(list.find("default\t"), 0u);
    // Too small a buffer is left alone; the size tells what it needs.
    std::string small(4, 'x');
    EXPECT_EQ(VLW_ListDevices(&small[0], 4), size);
    EXPECT_EQ(small, "xxxx");
    EXPECT_EQ(VLW_ListDevices(nullptr, 5), -1);
    EXPECT_EQ(VLW_ListDevices(&small[0], -1), -1);
}

TEST_F(Server, TheDefaultSinkGoingAwayMovesTheSoundToTheNewDefault) {
    Open("pulse");
    const int32_t id = Play(Tone(dir, 3.0));
    ASSERT_TRUE(Within(milliseconds(400), [&] { return server.SinkOfTheStream() == "velmora_a"; }));
    std::this_thread::sleep_for(milliseconds(500));
    const int32_t before = VLW_TellSound(engine, id);
    server.Control("unload-module " + std::to_string(server.ModuleOf("velmora_a")));
    // The stream now plays on what the server made the default, and the sound goes on from where it
    // was.
    ASSERT_TRUE(Within(milliseconds(3000), [&] { return server.SinkOfTheStream() == "velmora_b"; }))
        << server.Control("list short sink-inputs");
    EXPECT_TRUE(Within(milliseconds(3000), [&] { return VLW_GetDeviceState(engine) == 1; }));
    EXPECT_TRUE(Playing(id));
    const int32_t after = VLW_TellSound(engine, id);
    EXPECT_GE(after, before);
    EXPECT_LT(after, 3000);
}

// A named sink, or the whole server, goes away and comes back: meanwhile the
// engine keeps time without output and says so; then it plays again by itself.
TEST_F(Server, ALostDeviceComesBackByItself) {
    struct Case {
        const char* device;
        bool killDaemon;
        const char* sink;  // where the stream plays once back
    } cases[] = {
        {"pulse:velmora_a", false, "velmora_a"},
        {"pulse", true, "velmora_a"},
        {"alsa:pulse", true, ""},  // ALSA's own PCM on the server, where its plugin is there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        engine = VLW_InitializeOn(kRate, 2, 16, kBlockMs, c.device);
        if (engine == nullptr && std::string(c.device) == "alsa:pulse") {
            std::printf("no ALSA PCM 'pulse' here: %s\n", VLW_GetLastError());
            continue;
        }
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
        const int fd = VLW_GetEventFd(engine);
        ASSERT_GE(fd, 0) << VLW_GetLastError();
        const int32_t id = Play(Tone(dir, 4.0));
        ASSERT_TRUE(Within(milliseconds(1000), [&] { return server.SinkOfTheStream() != ""; }));
        std::this_thread::sleep_for(milliseconds(300));
        deviceEvents.clear();
        if (c.killDaemon) {
            server.Kill();
        } else {
            server.Control("unload-module " + std::to_string(server.ModuleOf("velmora_a")));
        }
        ASSERT_TRUE(Within(milliseconds(3000), [&] { return VLW_GetDeviceState(engine) == 0; }));
        EXPECT_TRUE(Readable(fd));  // the host is told as for any event
        EXPECT_TRUE(DeviceEventsCame(1));
        EXPECT_EQ(deviceEvents, std::vector<int32_t>{VLW_DEVICE_LOST});
        const int32_t lost = VLW_TellSound(engine, id);
        std::this_thread::sleep_for(milliseconds(500));
        EXPECT_TRUE(Playing(id));
        EXPECT_GT(VLW_TellSound(engine, id), lost);  // time goes on without output
        if (c.killDaemon) {
            ASSERT_TRUE(server.Start()) << server.Why();
        } else {
            server.Control("load-module module-null-sink sink_name=velmora_a");
        }
        EXPECT_TRUE(Within(milliseconds(4000), [&] { return VLW_GetDeviceState(engine) == 1; }));
        if (c.sink[0] != '\0') {
            EXPECT_TRUE(
                Within(milliseconds(1000), [&] { return server.SinkOfTheStream() == c.sink; }));
        } else {
            EXPECT_TRUE(Within(milliseconds(1000), [&] { return server.SinkOfTheStream() != ""; }));
        }
        EXPECT_TRUE(Playing(id));                // the same sound, never restarted
        DeviceEventsCame(3, milliseconds(300));  // once each: no more come
        EXPECT_EQ(deviceEvents, (std::vector<int32_t>{VLW_DEVICE_LOST, VLW_DEVICE_BACK}));
        VLW_Finish(engine);
        engine = nullptr;
    }
}

// A server that hangs with its connections open: the engine counts it lost
// after about two seconds without progress, goes on in time, and comes back
// once the server does; a host finishing meanwhile is not held.
TEST_F(Server, AHungServerIsALossAndNeverHoldsTheHost) {
    struct Case {
        const char* device;
        bool waitForTheLoss;  // else Finish comes while the device still waits on the server
        bool thaw;            // the server goes on before Finish
    } cases[] = {
        {"pulse", true, true},
        {"pulse", true, false},
        {"pulse", false, false},
        // ALSA's PCM on the server, where its plugin is there. (A Finish while
        // the plugin waits on the hung server is held by the plugin's own
        // unbounded waits, for the engine's stop bound.)
        {"alsa:pulse", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.waitForTheLoss ? " lost" : " waiting") +
                     (c.thaw ? " thawed" : " frozen"));
        if (&c != cases) ASSERT_TRUE(server.Start()) << server.Why();  // the last one was killed
        engine = VLW_InitializeOn(kRate, 2, 16, kBlockMs, c.device);
        if (engine == nullptr && std::string(c.device) == "alsa:pulse") continue;  // no plugin here
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
        const int32_t id = Play(Tone(dir, 8.0));
        ASSERT_TRUE(Within(milliseconds(1000), [&] { return server.SinkOfTheStream() != ""; }));
        std::this_thread::sleep_for(milliseconds(300));
        deviceEvents.clear();
        server.Freeze();
        if (c.waitForTheLoss) {
            ASSERT_TRUE(
                Within(milliseconds(6000), [&] { return VLW_GetDeviceState(engine) == 0; }));
            EXPECT_TRUE(DeviceEventsCame(1));
            EXPECT_EQ(deviceEvents, std::vector<int32_t>{VLW_DEVICE_LOST});
            const int32_t lost = VLW_TellSound(engine, id);
            std::this_thread::sleep_for(milliseconds(500));
            EXPECT_GT(VLW_TellSound(engine, id), lost);  // time goes on without output
        }
        if (c.thaw) {
            server.Thaw();
            EXPECT_TRUE(
                Within(milliseconds(6000), [&] { return VLW_GetDeviceState(engine) == 1; }));
            EXPECT_TRUE(Playing(id));
            DeviceEventsCame(3, milliseconds(300));  // once each: no more come
            EXPECT_EQ(deviceEvents, (std::vector<int32_t>{VLW_DEVICE_LOST, VLW_DEVICE_BACK}));
        }
        const auto start = Clock::now();
        VLW_Finish(engine);
        engine = nullptr;
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        // Finish gives up on an audio thread that is held after 1 s and leaves
        // it behind, saying so; without that, the device let it go. (Asked of
        // Finish itself: its time alone is the machine's load as well.)
        EXPECT_STRNE(VLW_GetLastError(),
                     "The audio thread did not stop within a second; it ends on its own")
            << "Finish took " << took << " ms";
        server.Thaw();
        server.Kill();
    }
}

TEST(NoServer, TheDefaultIsALSAsAndNamingTheServerFails) {
    PulseServer absent;  // points at a folder where no daemon runs
    unsetenv("VELMORA_DEVICE");
    VLW_Engine* engine = VLW_InitializeOn(kRate, 2, 16, kBlockMs, nullptr);
    ASSERT_NE(engine, nullptr) << VLW_GetLastError();
    const std::string name = VLW_GetDeviceName(engine);
    EXPECT_TRUE(name == "alsa:default" || name == "null") << name;
    VLW_Finish(engine);
    struct Case {
        const char* device;
        const char* message;
    } cases[] = {
        {"pulse", "Cannot open sound server device 'pulse': Connection refused"},
        {"pulse:velmora_a",
         "Cannot open sound server device 'pulse:velmora_a': Connection refused"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VLW_InitializeOn(kRate, 2, 16, kBlockMs, c.device), nullptr) << c.device;
        EXPECT_STREQ(VLW_GetLastError(), c.message);
    }
}

TEST_F(Server, AnUnknownSinkFailsInitialize) {
    EXPECT_EQ(VLW_InitializeOn(kRate, 2, 16, kBlockMs, "pulse:no_such_sink"), nullptr);
    EXPECT_STREQ(VLW_GetLastError(),
                 "Cannot open sound server device 'pulse:no_such_sink': no sink 'no_such_sink'");
}

}  // namespace
