// The library's C interface and its load-time set-up. Every export catches
// everything: an error ends the call with its failure value, and
// VLW_GetLastError tells the message.

#include <cstring>
#include <exception>
#include <string>

#include "velmora.h"
#include "velmora/core.h"
#include "velmora/engine.h"
#include "velmora/filer.h"

namespace {

constexpr size_t kMaxNameBytes = 259;

thread_local std::string lastError;  // this host thread's last failure

Velmora_Engine& AsEngine(VLW_Engine* engine) {
    if (!engine) RaiseError("Invalid engine handle");
    return *reinterpret_cast<Velmora_Engine*>(engine);
}

// Runs one exported call: clears the last error, and turns any exception into
// the call's failure value with its message kept for VLW_GetLastError.
template <class Result, class Body>
Result Guarded(Result failure, Body body) noexcept {
    lastError.clear();
    try {
        return body();
    } catch (const std::exception& e) {
        lastError = e.what();
    } catch (...) {
        lastError = "Unknown error";
    }
    return failure;
}

// 0 when no reader takes the name, which is not an error, but a host still
// learns why from VLW_GetLastError.
int32_t Play(VLW_Engine* engine, const std::string& name) {
    const int32_t id = AsEngine(engine).PlaySound(name);
    if (id == 0) lastError = NoReaderMessage(name);
    return id;
}

// Runs at library load: the shared exception, the diagnostic sink, and one
// free reader of each kind, which take the first ids.
__attribute__((constructor)) void LoadLibrary() {
    try {
        CreateSharedError();
        velmora::ConfigureLogFromEnvironment();
        RegisterReaders();
    } catch (...) {
        // Nothing may escape into the loader.
    }
}

}  // namespace

extern "C" {

VLW_Engine* VLW_Initialize(uint32_t sampleRate, uint8_t channels, uint8_t bitsPerSample,
                           int32_t bufferLength) {
    return Guarded<VLW_Engine*>(nullptr, [&] {
        auto* engine = new Velmora_Engine(sampleRate, channels, bitsPerSample, bufferLength);
        return reinterpret_cast<VLW_Engine*>(engine);
    });
}

int32_t VLW_PlaySound(VLW_Engine* engine, uint32_t nameLength, const char* name) {
    return Guarded(-1, [&] {
        if (!name && nameLength) RaiseError("Invalid file name");
        return Play(engine, std::string(name ? name : "", nameLength));
    });
}

int32_t VLW_PlaySound_cs(VLW_Engine* engine, const char* name) {
    return Guarded(-1, [&] {
        // The terminator is looked for in the first 260 bytes only.
        const void* end = name ? std::memchr(name, 0, kMaxNameBytes + 1) : nullptr;
        if (!end || end == name) RaiseError("Invalid file name");
        const size_t length = static_cast<size_t>(static_cast<const char*>(end) - name);
        return Play(engine, std::string(name, length));
    });
}

int32_t VLW_SeekSound(VLW_Engine* engine, int32_t soundId, int32_t position,
                      uint8_t fromDataStart) {
    return Guarded(
        -1, [&] { return AsEngine(engine).SeekSound(soundId, position, fromDataStart != 0); });
}

int32_t VLW_AddLoopInfo(VLW_Engine* engine, int32_t soundId, int32_t loopEnd, int32_t loopStart,
                        int32_t loopCount) {
    return Guarded(-1, [&] {
        int32_t result = AsEngine(engine).AddLoopInfo(soundId, loopEnd, loopStart, loopCount);
        if (result < 0) lastError = "Invalid Sound-Id";
        return result;
    });
}

int32_t VLW_PauseSound(VLW_Engine* engine, int32_t soundId) {
    return Guarded(-1, [&] { return AsEngine(engine).PauseSound(soundId); });
}

int32_t VLW_ResumeSound(VLW_Engine* engine, int32_t soundId) {
    return Guarded(-1, [&] { return AsEngine(engine).ResumeSound(soundId); });
}

int32_t VLW_SetVolume(VLW_Engine* engine, int32_t soundId, float volume) {
    return Guarded(-1, [&] { return AsEngine(engine).SetVolume(soundId, volume); });
}

int32_t VLW_SetFade(VLW_Engine* engine, int32_t soundId, int32_t span, float firstVolume,
                    float finalVolume) {
    return Guarded(
        -1, [&] { return AsEngine(engine).SetFade(soundId, span, firstVolume, finalVolume); });
}

void VLW_Finish(VLW_Engine* engine) {
    Guarded(0, [&] {
        Velmora_Engine* e = &AsEngine(engine);
        e->Finish();
        delete e;
        return 0;
    });
}

const char* VLW_GetLastError(void) { return lastError.c_str(); }

int32_t VLW_StopSound(VLW_Engine* engine, int32_t soundId) {
    return Guarded(-1, [&] { return AsEngine(engine).StopSound(soundId); });
}

int32_t VLW_GetSoundState(VLW_Engine* engine, int32_t soundId) {
    return Guarded(0, [&] { return AsEngine(engine).GetSoundState(soundId); });
}

int32_t VLW_TellSound(VLW_Engine* engine, int32_t soundId) {
    return Guarded(-1, [&] { return AsEngine(engine).TellSound(soundId); });
}

int32_t VLW_RenderBlocks(VLW_Engine* engine, int32_t count) {
    return Guarded(-1, [&] {
        int32_t result = AsEngine(engine).RenderBlocks(count);
        if (result < 0) lastError = "Rendering needs the offline device";
        return result;
    });
}

const char* VLW_GetDeviceName(VLW_Engine* engine) {
    return Guarded<const char*>("", [&] { return AsEngine(engine).DeviceName().c_str(); });
}

float VLW_GetOutputPeak(VLW_Engine* engine, int32_t channel) {
    return Guarded(0.0f, [&] { return AsEngine(engine).OutputPeak(channel); });
}

int32_t VLW_GetSoundInfo(VLW_Engine* engine, int32_t soundId, VLW_SoundInfo* info) {
    return Guarded(-1, [&] {
        Velmora_Engine& e = AsEngine(engine);
        if (!info) RaiseError("Invalid sound-info address");
        const Velmora_Engine::SoundInfo found = e.GetSoundInfo(soundId);
        info->sampleRate = found.rate;
        info->channels = found.channels;
        info->bitsPerSample = found.bitsPerSample;
        info->durationMs = found.durationMs;
        return 0;
    });
}

int32_t VLW_GetBlockBytes(VLW_Engine* engine) {
    return Guarded(-1, [&] { return static_cast<int32_t>(AsEngine(engine).GetBufferSize()); });
}

int32_t VLW_GetQueuedBlocks(VLW_Engine* engine) {
    return Guarded(-1, [&] {
        AsEngine(engine);
        return Velmora_Engine::QueuedBlocks();
    });
}

int64_t VLW_GetLateBlocks(VLW_Engine* engine) {
    return Guarded(int64_t{-1},
                   [&] { return static_cast<int64_t>(AsEngine(engine).LateBlocks()); });
}

int32_t VLW_GetMixedSoundBytes(VLW_Engine* engine) {
    return Guarded(-1, [&] { return static_cast<int32_t>(AsEngine(engine).MixedSoundBytes()); });
}

int64_t VLW_GetClippedSamples(VLW_Engine* engine) {
    return Guarded(int64_t{-1},
                   [&] { return static_cast<int64_t>(AsEngine(engine).ClippedSamples()); });
}

}  // extern "C"
