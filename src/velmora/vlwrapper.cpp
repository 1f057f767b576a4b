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

template <class Result>
Result Fail(Result value) {
    try {
        throw;
    } catch (const std::exception& e) {
        lastError = e.what();
    } catch (...) {
        lastError = "Unknown error";
    }
    return value;
}

// Runs at library load: the shared exception, the diagnostic sink, and one
// free reader of each kind, which take the first ids.
__attribute__((constructor)) void LoadLibrary() {
    try {
        CreateSharedError();
        velmora::ConfigureLogFromEnvironment();
        RegisterReaders();
    } catch (...) {
        // Nothing may escape into the loader; a later initialize reports it.
    }
}

}  // namespace

extern "C" {

VLW_Engine* VLW_Initialize(uint32_t sampleRate, uint8_t channels, uint8_t bitsPerSample,
                           int32_t bufferLength) {
    lastError.clear();
    try {
        auto* engine = new Velmora_Engine(sampleRate, channels, bitsPerSample, bufferLength);
        return reinterpret_cast<VLW_Engine*>(engine);
    } catch (...) {
        return Fail<VLW_Engine*>(nullptr);
    }
}

int32_t VLW_PlaySound(VLW_Engine* engine, uint32_t nameLength, const char* name) {
    lastError.clear();
    try {
        if (!name && nameLength) RaiseError("Invalid file name");
        return AsEngine(engine).PlaySound(std::string(name ? name : "", nameLength));
    } catch (...) {
        return Fail(-1);
    }
}

int32_t VLW_PlaySound_cs(VLW_Engine* engine, const char* name) {
    lastError.clear();
    try {
        const void* end = name ? std::memchr(name, 0, kMaxNameBytes + 1) : nullptr;
        if (!end || end == name) RaiseError("Invalid file name");
        const size_t length = static_cast<size_t>(static_cast<const char*>(end) - name);
        return AsEngine(engine).PlaySound(std::string(name, length));
    } catch (...) {
        return Fail(-1);
    }
}

int32_t VLW_SeekSound(VLW_Engine* engine, int32_t soundId, int32_t position, uint8_t fromDataStart) {
    lastError.clear();
    try {
        return AsEngine(engine).SeekSound(soundId, position, fromDataStart != 0);
    } catch (...) {
        return Fail(-1);
    }
}

int32_t VLW_AddLoopInfo(VLW_Engine* engine, int32_t soundId, int32_t loopEnd, int32_t loopStart,
                        int32_t loopCount) {
    lastError.clear();
    try {
        int32_t result = AsEngine(engine).AddLoopInfo(soundId, loopEnd, loopStart, loopCount);
        if (result < 0) lastError = "Invalid Sound-Id";
        return result;
    } catch (...) {
        return Fail(-1);
    }
}

int32_t VLW_PauseSound(VLW_Engine* engine, int32_t soundId) {
    lastError.clear();
    try {
        return AsEngine(engine).PauseSound(soundId);
    } catch (...) {
        return Fail(-1);
    }
}

int32_t VLW_ResumeSound(VLW_Engine* engine, int32_t soundId) {
    lastError.clear();
    try {
        return AsEngine(engine).ResumeSound(soundId);
    } catch (...) {
        return Fail(-1);
    }
}

int32_t VLW_SetVolume(VLW_Engine* engine, int32_t soundId, float volume) {
    lastError.clear();
    try {
        return AsEngine(engine).SetVolume(soundId, volume);
    } catch (...) {
        return Fail(-1);
    }
}

int32_t VLW_SetFade(VLW_Engine* engine, int32_t soundId, int32_t span, float firstVolume,
                    float finalVolume) {
    lastError.clear();
    try {
        return AsEngine(engine).SetFade(soundId, span, firstVolume, finalVolume);
    } catch (...) {
        return Fail(-1);
    }
}

void VLW_Finish(VLW_Engine* engine) {
    lastError.clear();
    try {
        Velmora_Engine* e = &AsEngine(engine);
        e->Finish();
        delete e;
    } catch (...) {
        Fail(0);
    }
}

const char* VLW_GetLastError(void) { return lastError.c_str(); }

int32_t VLW_StopSound(VLW_Engine* engine, int32_t soundId) {
    lastError.clear();
    try {
        return AsEngine(engine).StopSound(soundId);
    } catch (...) {
        return Fail(-1);
    }
}

int32_t VLW_GetSoundState(VLW_Engine* engine, int32_t soundId) {
    lastError.clear();
    try {
        return AsEngine(engine).GetSoundState(soundId);
    } catch (...) {
        return Fail(0);
    }
}

int32_t VLW_TellSound(VLW_Engine* engine, int32_t soundId) {
    lastError.clear();
    try {
        return AsEngine(engine).TellSound(soundId);
    } catch (...) {
        return Fail(-1);
    }
}

int32_t VLW_RenderBlocks(VLW_Engine* engine, int32_t count) {
    lastError.clear();
    try {
        int32_t result = AsEngine(engine).RenderBlocks(count);
        if (result < 0) lastError = "Rendering needs the offline device";
        return result;
    } catch (...) {
        return Fail(-1);
    }
}

const char* VLW_GetDeviceName(VLW_Engine* engine) {
    lastError.clear();
    try {
        return AsEngine(engine).DeviceName().c_str();
    } catch (...) {
        return Fail<const char*>("");
    }
}

float VLW_GetOutputPeak(VLW_Engine* engine, int32_t channel) {
    lastError.clear();
    try {
        return AsEngine(engine).OutputPeak(channel);
    } catch (...) {
        return Fail(0.0f);
    }
}

}  // extern "C"
