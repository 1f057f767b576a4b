// Host threads against the audio thread: a long random mix of every command
// with good and bad ids, volumes and positions, engines started and finished
// under the threads' feet; and host calls served while the mixer is saturated.
// ThreadSanitizer watches the runs; an overall time bound catches a deadlock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sanitized.h"
#include "support/fixtures.h"
#include "velmora.h"

namespace {

using testsupport::TempDir;

constexpr auto kOverallBound = std::chrono::minutes(4);

// Runs body on its own thread; a run that does not end in time is a deadlock.
template <class Body>
void WithinBound(Body body) {
    auto run = std::async(std::launch::async, body);
    if (run.wait_for(kOverallBound) != std::future_status::ready) {
        ADD_FAILURE() << "deadlock: the run did not end in time";
        std::abort();  // the stuck threads cannot be joined
    }
    run.get();
}

bool IsOneOf(const std::string& text, std::initializer_list<const char*> allowed) {
    for (const char* a : allowed) {
        if (text == a) return true;
    }
    return false;
}

// One host thread's random commands. The engine handle is read from shared,
// so a thread keeps going with a finished engine's handle for a while.
class Commander {
public:
    Commander(std::atomic<VLW_Engine*>& current, const std::vector<std::string>& files,
              unsigned seed)
        : engine(current), names(files), random(seed) {
        for (const std::string& name : files) {
            if (std::filesystem::exists(name)) images.push_back(testsupport::ReadFile(name));
        }
    }

    void Run(int commands) {
        for (int i = 0; i < commands; ++i) One();
    }

private:
    int32_t AnyId() {
        static const int32_t odd[] = {0,
                                      -1,
                                      1,
                                      2,
                                      std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max(),
                                      123456789};
        if (!ids.empty() && Pick(3) != 0) return ids[Pick(ids.size())];
        return odd[Pick(std::size(odd))];
    }
    float AnyVolume() {
        static const float odd[] = {std::nanf(""),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    -1.0f,
                                    0.0f,
                                    0.5f,
                                    1.0f,
                                    1e30f};
        return odd[Pick(std::size(odd))];
    }
    int32_t AnyPosition() {
        static const int32_t odd[] = {std::numeric_limits<int32_t>::min(), -1, 0, 5, 40,
                                      std::numeric_limits<int32_t>::max()};
        return odd[Pick(std::size(odd))];
    }
    // Samples are the engine's: ids of another thread's or a finished engine's too.
    int32_t AnySample() {
        if (!samples.empty() && Pick(4) != 0) return samples[Pick(samples.size())];
        return static_cast<int32_t>(Pick(6)) - 1;
    }
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }

    // Results are checked against what each call may answer.
    void One() {
        VLW_Engine* e = engine.load();
        const int32_t id = AnyId();
        switch (Pick(17)) {
            case 0:
            case 1: {
                const std::string& name = names[Pick(names.size())];
                const int32_t got = VLW_PlaySound_cs(e, name.c_str());
                if (got > 0) ids.push_back(got);
                if (got < 0) EXPECT_STRNE(VLW_GetLastError(), "");
                break;
            }
            case 2:
                Expect(VLW_StopSound(e, id), {"Invalid Sound-Id", "Invalid engine handle"});
                break;
            case 3:
                Expect(VLW_PauseSound(e, id), {"Invalid Sound-Id", "Invalid engine handle"});
                break;
            case 4:
                Expect(VLW_ResumeSound(e, id), {"Invalid Sound-Id", "Invalid engine handle"});
                break;
            case 5:
                Expect(VLW_SetVolume(e, id, AnyVolume()),
                       {"Invalid Sound-Id", "Invalid engine handle"});
                break;
            case 6:
                Expect(VLW_SetFade(e, id, AnyPosition(), AnyVolume(), AnyVolume()),
                       {"Invalid engine handle"});
                break;
            case 7:
                Expect(VLW_SeekSound(e, id, AnyPosition(), static_cast<uint8_t>(Pick(2))),
                       {"Invalid engine handle"});
                break;
            case 8:
                Expect(VLW_AddLoopInfo(e, id, AnyPosition(), AnyPosition(), AnyPosition()),
                       {"Invalid Sound-Id", "Invalid engine handle"});
                break;
            case 9: {
                const int32_t state = VLW_GetSoundState(e, id);
                EXPECT_TRUE(state >= 0 && state <= 2) << state;
                break;
            }
            case 10:
                EXPECT_GE(VLW_TellSound(e, id), -1);
                break;
            case 11: {
                const testsupport::Bytes& image = images[Pick(images.size())];
                static const char* const types[] = {nullptr, ".wav", ".ogg", ".mp3"};
                const int32_t got = VLW_PlaySoundMemory(e, image.data(), uint32_t(image.size()),
                                                        types[Pick(std::size(types))]);
                if (got > 0) ids.push_back(got);
                if (got <= 0) EXPECT_STRNE(VLW_GetLastError(), "");
                break;
            }
            case 12: {
                const int32_t got = VLW_LoadSample(e, names[Pick(names.size())].c_str());
                if (got > 0) samples.push_back(got);
                if (got <= 0) EXPECT_STRNE(VLW_GetLastError(), "");
                break;
            }
            case 13:
            case 14: {
                const int32_t got = VLW_PlaySample(e, AnySample());
                if (got > 0) ids.push_back(got);
                if (got < 0) {
                    EXPECT_TRUE(IsOneOf(VLW_GetLastError(),
                                        {"Invalid Sample-Id", "Invalid engine handle"}));
                }
                break;
            }
            case 15:
                Expect(VLW_FreeSample(e, AnySample()),
                       {"Invalid Sample-Id", "Invalid engine handle"});
                break;
            default: {
                const float peak = VLW_GetOutputPeak(e, static_cast<int32_t>(Pick(3)) - 1);
                EXPECT_TRUE(peak >= 0.0f && peak <= 1.0f) << peak;
                break;
            }
        }
    }

    void Expect(int32_t result, std::initializer_list<const char*> errors) {
        if (result == 0) {
            EXPECT_STREQ(VLW_GetLastError(), "");
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(IsOneOf(VLW_GetLastError(), errors)) << VLW_GetLastError();
        }
    }

    std::atomic<VLW_Engine*>& engine;
    const std::vector<std::string>& names;
    std::mt19937 random;
    std::vector<int32_t> ids;
    std::vector<int32_t> samples;
    std::vector<testsupport::Bytes> images;
};

TEST(Stress, HostThreadsIssueEveryCommandWhileEnginesComeAndGo) {
    TempDir dir;
    std::vector<std::string> files = {dir.File("a.wav"), dir.File("b.ogg"), dir.File("c.wav"),
                                      dir.File("missing.wav"), dir.File("tune.mp3")};
    testsupport::WriteFile(files[0],
                           testsupport::MakeWav(22050, 1, 16, testsupport::Ramp16(2205, 1)));
    testsupport::WriteOgg(files[1], 44100, 2, testsupport::Sine(44100, 2, 8820, 330.0));
    testsupport::WriteFile(files[2], testsupport::MakeWav(8000, 2, 8, testsupport::Ramp8(400, 2)));
    setenv("VELMORA_DEVICE", "null", 1);
    const int cycles = 3;
    const int threads = 4;
    const int commands = kSanitized ? 1500 : 6000;
    WithinBound([&] {
        std::atomic<VLW_Engine*> engine{nullptr};
        for (int cycle = 0; cycle < cycles; ++cycle) {
            VLW_Engine* started = VLW_Initialize(44100, 2, 16, 2);
            ASSERT_NE(started, nullptr) << VLW_GetLastError();
            engine = started;
            std::vector<std::thread> hosts;
            for (int t = 0; t < threads; ++t) {
                hosts.emplace_back([&, t] {
                    Commander(engine, files, unsigned(cycle * 100 + t)).Run(commands);
                    // One thread ends the engine while the others still use it.
                    if (t == 0) VLW_Finish(engine.load());
                });
            }
            // A second engine is refused meanwhile.
            EXPECT_EQ(VLW_Initialize(44100, 2, 16, 2), nullptr);
            for (std::thread& h : hosts) h.join();
            VLW_Finish(started);  // already finished: refused, harmlessly
            EXPECT_STREQ(VLW_GetLastError(), "Invalid engine handle");
        }
    });
    unsetenv("VELMORA_DEVICE");
}

// A host call waits for at most about one mixing pass, however busy the mixer.
// With enough voices the passes run back to back; a sound's position (one
// block, about a millisecond, a pass) counts the passes between two calls.
// Fair, that is one or two, plus what the host thread loses to preemption,
// which on a loaded machine reaches a few hundred passes; a lock taken back
// to back by the audio thread let calls wait seconds to minutes. The bound
// catches that starvation; the fair lock's own test pins the hand-over.
TEST(Stress, HostCallsAreServedBetweenBackToBackPasses) {
    TempDir dir;
    const std::string wav = dir.File("long.wav");
    testsupport::WriteFile(wav,
                           testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(44100 * 60, 2)));
    setenv("VELMORA_DEVICE", "null", 1);
    WithinBound([&] {
        VLW_Engine* engine = VLW_Initialize(44100, 2, 16, 1);  // 44 frames a block
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
        const int32_t clock = VLW_PlaySound_cs(engine, wav.c_str());
        ASSERT_GT(clock, 0) << VLW_GetLastError();
        int32_t last = VLW_TellSound(engine, clock);
        int32_t widest = 0;  // the most passes between two calls
        for (int i = 0; i < 1000; ++i) {
            ASSERT_GT(VLW_PlaySound_cs(engine, wav.c_str()), 0) << VLW_GetLastError();
            const int32_t now = VLW_TellSound(engine, clock);
            widest = std::max(widest, now - last);
            last = now;
        }
        for (int i = 0; i < 1000; ++i) {
            const int32_t now = VLW_TellSound(engine, clock);
            widest = std::max(widest, now - last);
            last = now;
        }
        VLW_Finish(engine);
        std::cout << "at most " << widest << " passes between two host calls\n";
        EXPECT_LE(widest, 2000);
    });
    unsetenv("VELMORA_DEVICE");
}

}  // namespace
