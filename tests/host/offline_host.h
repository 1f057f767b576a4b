#pragma once
// A host on the offline device at 44.1 kHz, 16 bits, 50 ms blocks: the file's
// sample n is the engine's clock frame n, so renders compare sample for sample.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "velmora.h"

namespace offlinehost {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = kRate * 50 / 1000;  // output frames in one 50 ms block
constexpr uint32_t kFirstPass = 2 * kBlock;     // the start-up blocks, mixed before a sound

class OfflineHost : public ::testing::Test {
protected:
    void Start(uint8_t channels, int32_t quality) {
        out = dir.File("out.wav");
        setenv("VELMORA_DEVICE", ("offline:" + out).c_str(), 1);
        engine = VLW_Initialize(kRate, channels, 16, 50);
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
        ASSERT_EQ(VLW_SetQuality(engine, quality), 0);
    }
    void TearDown() override {
        if (engine) VLW_Finish(engine);
        engine = nullptr;
        unsetenv("VELMORA_DEVICE");
    }
    // A 16-bit WAVE file of the samples, in the test's folder.
    std::string Wave(const std::string& name, uint32_t rate, uint16_t channels,
                     const std::vector<int16_t>& samples) {
        const std::string path = dir.File(name);
        testsupport::WriteFile(
            path, testsupport::MakeWav(rate, channels, 16, testsupport::Pcm16(samples)));
        return path;
    }
    int32_t Play(const std::string& path) {
        return VLW_PlaySound(engine, static_cast<uint32_t>(path.size()), path.c_str());
    }
    // Finishes the engine and gives the samples it wrote.
    std::vector<int16_t> Finish() {
        VLW_Finish(engine);
        engine = nullptr;
        return testsupport::Samples16(testsupport::ReadWav(out).data);
    }

    testsupport::TempDir dir;
    std::string out;
    VLW_Engine* engine = nullptr;
};

}  // namespace offlinehost
