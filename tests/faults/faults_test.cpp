// Faults from outside the library, through its public interface: every
// allocation failing in turn during start-up, a play, a mixing pass and the
// shutdown; the descriptor limit; a host that leaves main with an engine
// running. The outcome is always a clear error or the end of one sound, never
// a crash; the sanitizer builds check for leaks and freed memory.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_faults.h"
#include "support/fixtures.h"
#include "velmora.h"

namespace {

using testsupport::TempDir;

constexpr long kMaxSweep = 5000;  // far above the allocations of any one call

// An offline engine (no real time, no calibration) with a WAVE and an Ogg file at hand.
class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELMORA_DEVICE", ("offline:" + dir.File("out.wav")).c_str(), 1);
        wav = dir.File("a.wav");
        testsupport::WriteFile(wav,
                               testsupport::MakeWav(22050, 1, 16, testsupport::Ramp16(22050, 1)));
        ogg = dir.File("b.ogg");
        testsupport::WriteOgg(ogg, 44100, 2, testsupport::Sine(44100, 2, 44100, 440.0));
    }
    void TearDown() override {
        faults::Disarm();
        if (engine) VLW_Finish(engine);
        unsetenv("VELMORA_DEVICE");
    }
    void Start() {
        engine = VLW_Initialize(44100, 2, 16, 20);
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
    }

    TempDir dir;
    std::string wav, ogg;
    VLW_Engine* engine = nullptr;
};

TEST_F(Faults, EveryAllocationOfInitializeFailingInTurn) {
    long k = 1;
    for (; k < kMaxSweep; ++k) {
        faults::FailAllocation(k);
        VLW_Engine* started = VLW_Initialize(44100, 2, 16, 20);
        const bool failed = faults::Disarm();
        if (started) {
            EXPECT_EQ(VLW_RenderBlocks(started, 3), 3) << "k=" << k << ": " << VLW_GetLastError();
            VLW_Finish(started);
            if (!failed) break;  // every allocation has had its turn
        } else {
            EXPECT_TRUE(failed) << "k=" << k << ": " << VLW_GetLastError();
            EXPECT_STRNE(VLW_GetLastError(), "") << "k=" << k;
        }
    }
    EXPECT_GT(k, 10);
    EXPECT_LT(k, kMaxSweep);
    Start();  // nothing was left behind that stops a new engine
    EXPECT_GT(VLW_PlaySound_cs(engine, wav.c_str()), 0) << VLW_GetLastError();
}

TEST_F(Faults, EveryAllocationOfAPlayFailingInTurn) {
    Start();
    for (const std::string& name : {wav, ogg}) {
        long k = 1;
        for (; k < kMaxSweep; ++k) {
            faults::FailAllocation(k);
            const int32_t id = VLW_PlaySound_cs(engine, name.c_str());
            const bool failed = faults::Disarm();
            if (id > 0) {
                EXPECT_EQ(VLW_StopSound(engine, id), 0) << VLW_GetLastError();
                if (!failed) break;
            } else {
                EXPECT_TRUE(failed) << name << " k=" << k;
                EXPECT_STRNE(VLW_GetLastError(), "") << name << " k=" << k;
            }
            ASSERT_EQ(VLW_RenderBlocks(engine, 1), 1) << VLW_GetLastError();
        }
        EXPECT_LT(k, kMaxSweep) << name;
    }
    const int32_t id = VLW_PlaySound_cs(engine, ogg.c_str());
    EXPECT_GT(id, 0) << VLW_GetLastError();
    EXPECT_EQ(VLW_RenderBlocks(engine, 2), 2);
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_PLAYING);
}

// Sounds from memory and samples: a call that cannot allocate fails with a
// message and leaves nothing behind; a sample that could not be freed still
// frees later, and the engine plays on.
TEST_F(Faults, EveryAllocationOfTheMemoryAndSampleCallsFailingInTurn) {
    Start();
    const testsupport::Bytes wavImage = testsupport::ReadFile(wav);
    const testsupport::Bytes oggImage = testsupport::ReadFile(ogg);
    const int32_t sample = VLW_LoadSample(engine, ogg.c_str());
    ASSERT_GT(sample, 0) << VLW_GetLastError();
    struct Call {
        const char* name;
        std::function<int32_t()> prepare;  // unarmed; its result is passed to run
        std::function<int32_t(int32_t)> run;
        std::function<void(int32_t)> undo;  // after a success, unarmed
    };
    const auto none = [] { return 0; };
    const auto stop = [this](int32_t id) { EXPECT_EQ(VLW_StopSound(engine, id), 0); };
    const auto freeSample = [this](int32_t id) { EXPECT_EQ(VLW_FreeSample(engine, id), 0); };
    const Call calls[] = {
        {"wav image", none,
         [&](int32_t) {
             return VLW_PlaySoundMemory(engine, wavImage.data(), uint32_t(wavImage.size()),
                                        nullptr);
         },
         stop},
        {"ogg image", none,
         [&](int32_t) {
             return VLW_PlaySoundMemory(engine, oggImage.data(), uint32_t(oggImage.size()), ".ogg");
         },
         stop},
        {"wav sample", none, [&](int32_t) { return VLW_LoadSample(engine, wav.c_str()); },
         freeSample},
        {"ogg image sample", none,
         [&](int32_t) {
             return VLW_LoadSampleMemory(engine, oggImage.data(), uint32_t(oggImage.size()),
                                         nullptr);
         },
         freeSample},
        {"play sample", none, [&](int32_t) { return VLW_PlaySample(engine, sample); }, stop},
        {"free a playing sample",
         [&] {
             const int32_t s = VLW_LoadSample(engine, wav.c_str());
             EXPECT_GT(VLW_PlaySample(engine, s), 0);
             return s;
         },
         [&](int32_t s) { return VLW_FreeSample(engine, s) == 0 ? 1 : -1; }, [](int32_t) {}},
    };
    for (const Call& call : calls) {
        long k = 1;
        for (; k < kMaxSweep; ++k) {
            const int32_t prepared = call.prepare();
            faults::FailAllocation(k);
            const int32_t got = call.run(prepared);
            const bool failed = faults::Disarm();
            if (got > 0) {
                call.undo(prepared ? prepared : got);
                if (!failed) break;
            } else {
                EXPECT_TRUE(failed) << call.name << " k=" << k;
                EXPECT_STRNE(VLW_GetLastError(), "") << call.name << " k=" << k;
                if (prepared) EXPECT_EQ(VLW_FreeSample(engine, prepared), 0) << call.name;
            }
            ASSERT_EQ(VLW_RenderBlocks(engine, 1), 1) << VLW_GetLastError();
        }
        EXPECT_LT(k, kMaxSweep) << call.name;
    }
    const int32_t id = VLW_PlaySample(engine, sample);
    EXPECT_GT(id, 0) << VLW_GetLastError();
    EXPECT_EQ(VLW_RenderBlocks(engine, 2), 2);
    EXPECT_EQ(VLW_GetSoundState(engine, id), 1);
}

// A pass that cannot allocate ends a sound or drops that block; the engine
// renders on and new sounds play.
TEST_F(Faults, EveryAllocationOfAPassFailingInTurn) {
    Start();
    long k = 1;
    for (; k < kMaxSweep; ++k) {
        for (const std::string& name : {wav, ogg}) {
            const int32_t id = VLW_PlaySound_cs(engine, name.c_str());
            ASSERT_GT(id, 0) << VLW_GetLastError();
            VLW_AddLoopInfo(engine, id, VLW_LOOP_TO_END, 0, VLW_LOOP_FOREVER);
            VLW_SetFade(engine, id, 100, 0.0f, 1.0f);
        }
        faults::FailAllocation(k);
        const int32_t played = VLW_RenderBlocks(engine, 1);
        const bool failed = faults::Disarm();
        if (played != 1) EXPECT_STRNE(VLW_GetLastError(), "") << "k=" << k;
        if (!failed) break;
    }
    EXPECT_LT(k, kMaxSweep);
    EXPECT_EQ(VLW_RenderBlocks(engine, 4), 4) << VLW_GetLastError();
}

TEST_F(Faults, EveryAllocationOfFinishFailingInTurn) {
    long k = 1;
    for (; k < kMaxSweep; ++k) {
        Start();
        ASSERT_GT(VLW_PlaySound_cs(engine, ogg.c_str()), 0);
        faults::FailAllocation(k);
        VLW_Finish(engine);
        engine = nullptr;
        if (!faults::Disarm()) break;
    }
    EXPECT_LT(k, kMaxSweep);
    Start();
}

// Every playing sound holds one descriptor; at the limit a play fails with
// the system's reason and the sounds already playing go on.
TEST_F(Faults, DescriptorLimitFailsThePlayWithTheSystemsReason) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker of that build needs a descriptor for its
    // own type checks and reports valid objects as invalid without one.
    GTEST_SKIP() << "not at the descriptor limit in the sanitizer build";
#endif
    Start();
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit low = before;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int32_t> ids;
    std::string error;
    for (int i = 0; i < 80 && error.empty(); ++i) {
        const int32_t id = VLW_PlaySound_cs(engine, (i % 2 ? wav : ogg).c_str());
        if (id > 0) {
            ids.push_back(id);
        } else {
            error = VLW_GetLastError();
        }
    }
    const int32_t rendered = VLW_RenderBlocks(engine, 2);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_FALSE(ids.empty());
    EXPECT_TRUE(error == "Cannot open or create file '" + wav + "': Too many open files" ||
                error == "Cannot open or create file '" + ogg + "': Too many open files")
        << error;
    EXPECT_EQ(rendered, 2);
    for (int32_t id : ids) EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_PLAYING) << id;
}

// A host that returns from main without finishing: the engine's threads still
// run while the process's objects are destroyed. Each child must exit cleanly
// and quietly (a sanitizer's report on a destroyed object goes to its stderr).
TEST(ProcessExit, WithAnEngineStillRunning) {
    TempDir dir;
    const std::string wav = dir.File("a.wav");
    testsupport::WriteFile(wav, testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(4410, 2)));
    std::vector<pid_t> children;
    for (int i = 0; i < 12; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!std::freopen(dir.File("err" + std::to_string(i)).c_str(), "w", stderr)) _exit(4);
            setenv("VELMORA_DEVICE", "null", 1);
            VLW_Engine* engine = VLW_Initialize(44100, 2, 16, 1);
            if (!engine) _exit(3);
            const int32_t id = VLW_PlaySound_cs(engine, wav.c_str());
            VLW_AddLoopInfo(engine, id, VLW_LOOP_TO_END, 0, VLW_LOOP_FOREVER);
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * i));
            std::exit(0);  // what returning from main does
        }
        children.push_back(child);
    }
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child " << i << ": " << (WIFSIGNALED(status) ? "signal " : "status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        const testsupport::Bytes said = testsupport::ReadFile(dir.File("err" + std::to_string(i)));
        EXPECT_EQ(std::string(said.begin(), said.end()), "") << "child " << i;
    }
}

}  // namespace
