// The library's C interface and its load-time set-up. Every export catches
// everything: an error ends the call with its failure value, and
// VLW_GetLastError tells the message.

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "velmora.h"
#include "velmora/core.h"
#include "velmora/engine.h"
#include "velmora/filer.h"
#include "velmora/library.h"

namespace {

constexpr size_t kMaxNameBytes = 259;

// This host thread's last failure. A fixed buffer with no destructor: a
// thread_local std::string would keep the Windows DLL loaded until the thread ends.
class LastError {
public:
    void clear() { text[0] = '\0'; }
    const char* c_str() const { return text; }
    // A longer message is cut at a character boundary.
    LastError& operator=(const std::string& message) {
        size_t length = std::min(message.size(), sizeof text - 1);
        while (length < message.size() && length > 0 && (message[length] & 0xC0) == 0x80) --length;
        std::memcpy(text, message.data(), length);
        text[length] = '\0';
        return *this;
    }

private:
    char text[1024];
};
thread_local LastError lastError{};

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

}  // namespace

void PrepareLibrary() noexcept {
    try {
        CreateSharedError();
        velmora::ConfigureLogFromEnvironment();
        RegisterReaders();
    } catch (...) {
        // Nothing may escape into the loader.
    }
}

#ifndef _WIN32
// The shared object's load hook; the Windows DLL runs the same from DllMain.
__attribute__((constructor)) static void LoadLibrary() { PrepareLibrary(); }
#endif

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
        return AsEngine(engine).PlaySound(std::string(name ? name : "", nameLength));
    });
}

int32_t VLW_PlaySound_cs(VLW_Engine* engine, const char* name) {
    return Guarded(-1, [&] {
        // The terminator is looked for in the first 260 bytes only.
        const void* end = name ? std::memchr(name, 0, kMaxNameBytes + 1) : nullptr;
        if (!end || end == name) RaiseError("Invalid file name");
        const size_t length = static_cast<size_t>(static_cast<const char*>(end) - name);
        return AsEngine(engine).PlaySound(std::string(name, length));
    });
}

int32_t VLW_SeekSound(VLW_Engine* engine, int32_t soundId, int32_t position, uint8_t fromDataStart) {
    return Guarded(-1, [&] { return AsEngine(engine).SeekSound(soundId, position, fromDataStart != 0); });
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
    return Guarded(-1, [&] { return AsEngine(engine).SetFade(soundId, span, firstVolume, finalVolume); });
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

}  // extern "C"
