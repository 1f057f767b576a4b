// What many plays leave behind: open descriptors and resident memory after
// long runs of play and stop, and ten thousand sounds started at once.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

// Needs windows.h first.
#include <psapi.h>
#else
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sanitized.h"
#include "support/fixtures.h"
#include "velmora.h"

namespace {

using testsupport::TempDir;

#ifdef _WIN32
// The process's open handles and working set stand for descriptors and
// resident memory. A process always holds handles: a count of 0 (Wine's)
// means the system does not tell.
std::optional<int> OpenDescriptors() {
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return std::nullopt;
    return static_cast<int>(count);
}

long ResidentKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<long>(counters.WorkingSetSize / 1024);
}
#else
std::optional<int> OpenDescriptors() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++count;
        closedir(d);
    }
    return count;
}

long ResidentKiB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
#endif

class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELMORA_DEVICE", ("offline:" + dir.File("out.wav")).c_str(), 1);
        engine = VLW_Initialize(44100, 2, 16, 10);
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
        wav = dir.File("a.wav");
        testsupport::WriteFile(wav,
                               testsupport::MakeWav(22050, 2, 16, testsupport::Ramp16(2205, 2)));
        ogg = dir.File("b.ogg");
        testsupport::WriteOgg(ogg, 44100, 2, testsupport::Sine(44100, 2, 4410, 440.0));
    }
    void TearDown() override {
        if (engine) VLW_Finish(engine);
        unsetenv("VELMORA_DEVICE");
    }
    // Plays and stops count sounds, both kinds in turn, rendering a block
    // every few so the stopped ones are released.
    void Cycle(int count) {
        for (int i = 0; i < count; ++i) {
            const int32_t id = VLW_PlaySound_cs(engine, (i % 2 ? ogg : wav).c_str());
            ASSERT_GT(id, 0) << VLW_GetLastError();
            ASSERT_EQ(VLW_StopSound(engine, id), 0);
            if (i % 16 == 15) ASSERT_EQ(VLW_RenderBlocks(engine, 1), 1) << VLW_GetLastError();
        }
        ASSERT_EQ(VLW_RenderBlocks(engine, 2), 2);
    }

    TempDir dir;
    std::string wav, ogg;
    VLW_Engine* engine = nullptr;
};

TEST_F(Resources, PlayAndStopCyclesLeaveDescriptorsAndMemoryWhereTheyWere) {
    // Sanitizer builds run a tenth of the cycles; their leak checker covers the rest.
    const int cycles = kSanitized ? 10000 : 100000;
    Cycle(2000);  // warm-up: the mixer's and the allocator's working sets
    const std::optional<int> descriptors = OpenDescriptors();
    const long resident = ResidentKiB();
    Cycle(cycles);
    const long grown = ResidentKiB() - resident;
    std::cout << cycles << " cycles: descriptors " << descriptors.value_or(-1) << " -> "
              << OpenDescriptors().value_or(-1) << ", resident +" << grown << " KiB\n";
    if (descriptors) EXPECT_EQ(OpenDescriptors(), descriptors);
    // A leak of even 100 bytes a cycle would show as 10 MB (1 MB in sanitizer builds).
    if (!kAddressSanitized) EXPECT_LT(grown, 4 * 1024);
}

TEST_F(Resources, TenThousandSoundsAtOncePlayAndEnd) {
#ifndef _WIN32
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t wanted = 10000 + 256;
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted) GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
        limit.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
#endif
    const std::optional<int> descriptors = OpenDescriptors();
    if (!descriptors) std::cout << "the system does not count open handles; not checked\n";
    std::vector<int32_t> ids;
    for (int i = 0; i < 10000; ++i) {
        // One Ogg decoder in ten: each holds far more memory than a WAVE reader.
        const int32_t id = VLW_PlaySound_cs(engine, (i % 10 == 9 ? ogg : wav).c_str());
        ASSERT_GT(id, 0) << i << ": " << VLW_GetLastError();
        ids.push_back(id);
    }
    if (descriptors) EXPECT_EQ(OpenDescriptors(), *descriptors + 10000);
    ASSERT_EQ(VLW_RenderBlocks(engine, 1), 1) << VLW_GetLastError();
    EXPECT_GT(VLW_GetOutputPeak(engine, 0), 0.0f);  // they are mixed
    // 100 ms sounds in 10 ms blocks: all end within a dozen passes.
    ASSERT_EQ(VLW_RenderBlocks(engine, 12), 12) << VLW_GetLastError();
    for (int32_t id : ids) ASSERT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_NONE) << id;
    if (descriptors) EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
