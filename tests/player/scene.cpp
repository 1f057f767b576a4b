/*
 * Makes the tone files and plays scenes through the C interface inside the test process.
 * RenderDirect points the offline device at a path, starts the engine, plays the files, applies
 * the setup and hands over to RenderLoop, which renders block by block until the scene is over.
 * The device is chosen through an environment variable of the whole process, so it has to be set
 * before the engine is initialised.
 */
#include "scene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/fixtures.h"

namespace playertest {
namespace {

constexpr int kQueuedBlocks = 2;

bool AllEnded(VLW_Engine* engine, const std::vector<int32_t>& ids) {
    for (int32_t id : ids) {
        if (VLW_GetSoundState(engine, id) != 0) return false;
    }
    return true;
}

// Without a fixed count, the loop runs on after the sounds end to push out queued blocks: ended at
// block 8 gives flushEnd 10, so blocks 8 and 9 are still rendered. Steps come before the end
// check, so it sees their effect.
bool RenderLoop(VLW_Engine* engine, const DirectScene& scene, const std::vector<int32_t>& ids) {
    int flushEnd = -1;
    for (int block = 0;; ++block) {
        if (scene.blocks && block == *scene.blocks) return true;
        for (const auto& [at, action] : scene.steps) {
            if (at == block) action(engine, ids);
        }
        if (!scene.blocks && flushEnd < 0 && AllEnded(engine, ids))
            flushEnd = block + kQueuedBlocks;
        if (block == flushEnd) return true;
        if (VLW_RenderBlocks(engine, 1) != 1) return false;
    }
}

}  // namespace

void WriteToneWav(const std::string& path, uint32_t rate, uint16_t channels, uint16_t bits,
                  double seconds, double hz) {
    const auto frames = static_cast<uint32_t>(seconds * rate);
    const std::vector<float> wave = testsupport::Sine(rate, channels, frames, hz);
    testsupport::Bytes pcm;
    for (float v : wave) {
        if (bits == 8) {
            // 8-bit WAVE samples are unsigned around 128, giving 1 to 255; 16-bit ones are signed,
            // and the cast keeps their bit pattern.
            pcm.push_back(static_cast<uint8_t>(std::lround(128.0 + 127.0 * v)));
        } else {
            testsupport::PutU16(pcm, static_cast<uint16_t>(std::lround(32767.0 * v)));
        }
    }
    testsupport::WriteFile(path, testsupport::MakeWav(rate, channels, bits, pcm));
}

void WriteToneOgg(const std::string& path, uint32_t rate, uint16_t channels, double seconds,
                  double hz) {
    const auto frames = static_cast<uint32_t>(seconds * rate);
    testsupport::WriteOgg(path, rate, channels, testsupport::Sine(rate, channels, frames, hz));
}

bool RenderDirect(const DirectScene& scene, const std::string& path, std::string& error) {
    setenv("VELMORA_DEVICE", ("offline:" + path).c_str(), 1);
    VLW_Engine* engine = VLW_Initialize(scene.rate, scene.channels, scene.bits, scene.block);
    if (!engine) {
        error = VLW_GetLastError();
        return false;
    }
    std::vector<int32_t> ids;
    for (const std::string& file : scene.files) {
        ids.push_back(VLW_PlaySound_cs(engine, file.c_str()));
        if (ids.back() <= 0) {
            // The message is fetched before VLW_Finish, while the engine still exists.
            error = VLW_GetLastError();
            VLW_Finish(engine);
            return false;
        }
    }
    if (scene.setup) scene.setup(engine, ids);
    const bool ok = RenderLoop(engine, scene, ids);
    if (!ok) error = VLW_GetLastError();
    VLW_Finish(engine);
    return ok;
}

std::string LibraryMessageFor(const std::string& file) {
    // The offline device starts at once; a real-time one calibrates its timer first.
    setenv("VELMORA_DEVICE", ("offline:" + file + ".probe.wav").c_str(), 1);
    VLW_Engine* engine = VLW_Initialize(8000, 1, 16, 50);
    if (!engine) return VLW_GetLastError();
    const int32_t id = VLW_PlaySound_cs(engine, file.c_str());
    std::string message = id > 0 ? "" : VLW_GetLastError();
    VLW_Finish(engine);
    // The probe file is removed after VLW_Finish, when the engine is done with it.
    std::remove((file + ".probe.wav").c_str());
    return message;
}

}  // namespace playertest
