// The library's C interface and its load-time set-up. Every export catches
// everything: an error ends the call with its failure value, and
// VLW_GetLastError tells the message.

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "platform/device_table.h"
#include "platform/file.h"
#include "velmora.h"
#include "velmora/core.h"
#include "velmora/engine.h"
#include "velmora/filer.h"
#include "velmora/library.h"
#include "velmora/readers.h"

namespace {

constexpr size_t kMaxNameBytes = 259;
constexpr const char* kOutOfMemory = "Out of memory";

// This host thread's last failure. A fixed buffer with no destructor: a
// thread_local std::string would keep the Windows DLL loaded until the thread ends.
class LastError {
public:
    void clear() { text[0] = '\0'; }
    const char* c_str() const { return text; }
    // Never allocates.
    LastError& operator=(const std::string& message) {
        return Keep(message.data(), message.size());
    }
    LastError& operator=(const char* message) { return Keep(message, std::strlen(message)); }

private:
    static constexpr size_t kBytes = 1024;
    // A longer message loses its middle, whole characters at a time: the head
    // (what failed and the start of the name) and the tail (the end of the
    // name and the whole reason) stay, joined by kElision.
    static constexpr size_t kHeadBytes = 256;
    static constexpr const char* kElision = "...";

    static bool InsideCharacter(char c) { return (c & 0xC0) == 0x80; }

    LastError& Keep(const char* message, size_t size) {
        if (size < kBytes) {
            std::memcpy(text, message, size);
            text[size] = '\0';
            return *this;
        }
        size_t head = kHeadBytes;
        while (head > 0 && InsideCharacter(message[head])) --head;
        const size_t elision = std::strlen(kElision);
        size_t tail = size - (kBytes - 1 - head - elision);
        while (tail < size && InsideCharacter(message[tail])) ++tail;
        std::memcpy(text, message, head);
        std::memcpy(text + head, kElision, elision);
        std::memcpy(text + head + elision, message + tail, size - tail);
        text[head + elision + size - tail] = '\0';
        return *this;
    }

    char text[kBytes];
};
thread_local LastError lastError{};

// The engine between VLW_Initialize and VLW_Finish. Every call holds the gate
// shared while it uses the engine; VLW_Initialize and VLW_Finish hold it alone.
std::shared_mutex engineGate;
Velmora_Engine* runningEngine = nullptr;  // guarded by engineGate
// A handle is a number of its own, never an address: the next engine may be
// allocated where the last one was, and its handle must still differ.
uintptr_t runningHandle = 0;  // guarded by engineGate; 0 while no engine runs
uintptr_t lastHandle = 0;     // guarded by engineGate

// Handles step by 16 from a base above the small integers a host might pass
// by mistake; 0 (null) is skipped, and on 32 bits they repeat only after 2^28
// engines.
constexpr uintptr_t kHandleBase = 0x5E1D0000u, kHandleStep = 16;

uintptr_t NextHandle() {
    lastHandle = lastHandle ? lastHandle + kHandleStep : kHandleBase;
    if (lastHandle == 0) lastHandle = kHandleStep;
    return lastHandle;
}

// Only the running engine's handle is taken; any other value is refused
// before it is used. Called with engineGate held.
Velmora_Engine& AsEngine(VLW_Engine* engine) {
    if (!engine || !runningEngine || reinterpret_cast<uintptr_t>(engine) != runningHandle) {
        RaiseError("Invalid engine handle");
    }
    return *runningEngine;
}

// Runs one exported call: clears the last error, and turns any exception into
// the call's failure value with its message kept for VLW_GetLastError.
template <class Result, class Body>
Result Guarded(Result failure, Body body) noexcept {
    lastError.clear();
    try {
        return body();
    } catch (const std::bad_alloc&) {
        lastError = kOutOfMemory;
    } catch (const std::exception& e) {
        lastError = e.what();
    } catch (...) {
        lastError = "Unknown error";
    }
    return failure;
}

// A call on the running engine, with the gate held shared.
template <class Result, class Body>
Result OnEngine(VLW_Engine* handle, Result failure, Body body) noexcept {
    return Guarded(failure, [&] {
        std::shared_lock<std::shared_mutex> gate(engineGate);
        return body(AsEngine(handle));
    });
}

// A counted name, refused when it cannot name a file: longer than any path
// (checked before a byte is read) or with a zero byte inside.
std::string CountedName(uint32_t nameLength, const char* name) {
    if ((!name && nameLength) || nameLength > velmora::platform::kMaxPathBytes) {
        RaiseError("Invalid file name");
    }
    if (nameLength && std::memchr(name, 0, nameLength)) RaiseError("Invalid file name");
    return std::string(name ? name : "", nameLength);
}

// 0 when no reader takes the name, which is not an error, but a host still
// learns why from VLW_GetLastError.
int32_t Play(Velmora_Engine& engine, const std::string& name, int64_t frame = 0) {
    const int32_t id = engine.PlaySoundAt(name, frame);
    if (id == 0) lastError = NoReaderMessage(name);
    return id;
}

// The longest type a host may name for a memory image (".ogg"), in bytes.
constexpr size_t kMaxTypeBytes = 255;

// A zero-terminated name of 1 to kMaxPathBytes bytes, looked for no further.
std::string TerminatedName(const char* name) {
    const void* end = name ? std::memchr(name, 0, velmora::platform::kMaxPathBytes + 1) : nullptr;
    if (!end || end == name) RaiseError("Invalid file name");
    return std::string(name, static_cast<const char*>(end));
}

// The image's own copy: the host may free or change its bytes once the call returns.
FileImage CopyImage(const void* data, uint32_t size) {
    if (!data || size == 0) RaiseError("Invalid memory image: no data");
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size);
}

// An image's type: empty for none (recognised by its first bytes).
std::string ImageType(const char* type) {
    if (!type) return "";
    const void* end = std::memchr(type, 0, kMaxTypeBytes + 1);
    if (!end) RaiseError("Invalid sound type");
    return std::string(type, static_cast<const char*>(end));
}

// Why no reader took an image: its named type, or its unrecognised bytes.
void NoReaderForImage(const std::string& type) {
    lastError =
        type.empty() ? NoReaderForImageMessage() : NoReaderMessage("." + GetExtension(type));
}

// Tabs and line ends would break the list's lines apart.
std::string OnOneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

// One line a device: its name, a tab, its description.
std::string DeviceList() {
    std::string list;
    for (const auto& entry : velmora::platform::ListOutputDevices()) {
        if (entry.name.find_first_of("\t\n\r") != std::string::npos) continue;
        list += entry.name + '\t' + OnOneLine(entry.description) + '\n';
    }
    return list;
}

VLW_Engine* Start(uint32_t sampleRate, uint8_t channels, uint8_t bitsPerSample,
                  int32_t bufferLength, const char* device) {
    std::unique_lock<std::shared_mutex> gate(engineGate);
    runningEngine = new Velmora_Engine(sampleRate, channels, bitsPerSample, bufferLength, device);
    runningHandle = NextHandle();
    return reinterpret_cast<VLW_Engine*>(runningHandle);
}

}  // namespace

// Runs at library load: the shared exception, the diagnostic sink, and one
// free reader of each kind, which take the first ids.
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
    return Guarded<VLW_Engine*>(
        nullptr, [&] { return Start(sampleRate, channels, bitsPerSample, bufferLength, nullptr); });
}

VLW_Engine* VLW_InitializeOn(uint32_t sampleRate, uint8_t channels, uint8_t bitsPerSample,
                             int32_t bufferLength, const char* device) {
    return Guarded<VLW_Engine*>(
        nullptr, [&] { return Start(sampleRate, channels, bitsPerSample, bufferLength, device); });
}

int32_t VLW_ListDevices(char* buffer, int32_t size) {
    return Guarded<int32_t>(-1, [&] {
        if (size < 0 || (size > 0 && buffer == nullptr)) RaiseError("Invalid buffer");
        const std::string list = DeviceList();
        const size_t needed = list.size() + 1;
        if (needed > static_cast<size_t>(INT32_MAX)) RaiseError("The device list is too long");
        if (needed <= static_cast<size_t>(size)) std::memcpy(buffer, list.c_str(), needed);
        return static_cast<int32_t>(needed);
    });
}

int32_t VLW_PlaySound(VLW_Engine* engine, uint32_t nameLength, const char* name) {
    return OnEngine(engine, -1,
                    [&](Velmora_Engine& e) { return Play(e, CountedName(nameLength, name)); });
}

int32_t VLW_PlaySound_cs(VLW_Engine* engine, const char* name) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
        // The terminator is looked for in the first 260 bytes only.
        const void* end = name ? std::memchr(name, 0, kMaxNameBytes + 1) : nullptr;
        if (!end || end == name) RaiseError("Invalid file name");
        const size_t length = static_cast<size_t>(static_cast<const char*>(end) - name);
        return Play(e, std::string(name, length));
    });
}

int32_t VLW_PlaySoundMemory(VLW_Engine* engine, const void* data, uint32_t size, const char* type) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
        const std::string kind = ImageType(type);
        const int32_t id = e.PlaySoundMemory(CopyImage(data, size), kind);
        if (id == 0) NoReaderForImage(kind);
        return id;
    });
}

int32_t VLW_LoadSample(VLW_Engine* engine, const char* name) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
        const std::string file = TerminatedName(name);
        const int32_t id = e.LoadSample(file);
        if (id == 0) lastError = NoReaderMessage(file);
        return id;
    });
}

int32_t VLW_LoadSampleMemory(VLW_Engine* engine, const void* data, uint32_t size,
                             const char* type) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
        const std::string kind = ImageType(type);
        const int32_t id = e.LoadSampleMemory(CopyImage(data, size), kind);
        if (id == 0) NoReaderForImage(kind);
        return id;
    });
}

int32_t VLW_PlaySample(VLW_Engine* engine, int32_t sample) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.PlaySample(sample); });
}

int32_t VLW_FreeSample(VLW_Engine* engine, int32_t sample) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.FreeSample(sample); });
}

int32_t VLW_SeekSound(VLW_Engine* engine, int32_t soundId, int32_t position,
                      uint8_t fromDataStart) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
        return e.SeekSound(soundId, position, fromDataStart != 0);
    });
}

int32_t VLW_AddLoopInfo(VLW_Engine* engine, int32_t soundId, int32_t loopEnd, int32_t loopStart,
                        int32_t loopCount) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
        int32_t result = e.AddLoopInfo(soundId, loopEnd, loopStart, loopCount);
        if (result < 0) lastError = "Invalid Sound-Id";
        return result;
    });
}

int32_t VLW_PauseSound(VLW_Engine* engine, int32_t soundId) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.PauseSound(soundId); });
}

int32_t VLW_ResumeSound(VLW_Engine* engine, int32_t soundId) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.ResumeSound(soundId); });
}

int32_t VLW_SetVolume(VLW_Engine* engine, int32_t soundId, float volume) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.SetVolume(soundId, volume); });
}

int32_t VLW_SetFade(VLW_Engine* engine, int32_t soundId, int32_t span, float firstVolume,
                    float finalVolume) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
        return e.SetFade(soundId, span, firstVolume, finalVolume);
    });
}

int32_t VLW_SetPan(VLW_Engine* engine, int32_t soundId, float pan) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.SetPan(soundId, pan); });
}

int32_t VLW_SetSoundGroup(VLW_Engine* engine, int32_t soundId, int32_t group) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.SetSoundGroup(soundId, group); });
}

int32_t VLW_SetGroupVolume(VLW_Engine* engine, int32_t group, float volume) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.SetGroupVolume(group, volume); });
}

int32_t VLW_PauseGroup(VLW_Engine* engine, int32_t group) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.PauseGroup(group); });
}

int32_t VLW_ResumeGroup(VLW_Engine* engine, int32_t group) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.ResumeGroup(group); });
}

int32_t VLW_StopGroup(VLW_Engine* engine, int32_t group) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.StopGroup(group); });
}

int32_t VLW_SetMasterVolume(VLW_Engine* engine, float volume) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.SetMasterVolume(volume); });
}

void VLW_Finish(VLW_Engine* engine) {
    Guarded(0, [&] {
        std::unique_lock<std::shared_mutex> gate(engineGate);
        std::unique_ptr<Velmora_Engine> e(&AsEngine(engine));  // released whatever Finish raises
        runningEngine = nullptr;
        runningHandle = 0;
        e->Finish();
        if (e->Abandoned()) {
            (void)e.release();  // the audio thread releases it as it ends
            RaiseError("The audio thread did not stop within a second; it ends on its own");
        }
        return 0;
    });
}

const char* VLW_GetLastError(void) { return lastError.c_str(); }

int32_t VLW_StopSound(VLW_Engine* engine, int32_t soundId) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.StopSound(soundId); });
}

int32_t VLW_GetSoundState(VLW_Engine* engine, int32_t soundId) {
    return OnEngine(engine, 0, [&](Velmora_Engine& e) { return e.GetSoundState(soundId); });
}

int32_t VLW_TellSound(VLW_Engine* engine, int32_t soundId) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.TellSound(soundId); });
}

int32_t VLW_RenderBlocks(VLW_Engine* engine, int32_t count) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.RenderBlocks(count); });
}

const char* VLW_GetDeviceName(VLW_Engine* engine) {
    return OnEngine<const char*>(engine, "",
                                 [&](Velmora_Engine& e) { return e.DeviceName().c_str(); });
}

int32_t VLW_GetDeviceState(VLW_Engine* engine) {
    return OnEngine(engine, -1, [](Velmora_Engine& e) { return e.DevicePlaying() ? 1 : 0; });
}

float VLW_GetOutputPeak(VLW_Engine* engine, int32_t channel) {
    return OnEngine(engine, 0.0f, [&](Velmora_Engine& e) { return e.OutputPeak(channel); });
}

int32_t VLW_GetSoundInfo(VLW_Engine* engine, int32_t soundId, VLW_SoundInfo* info) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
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
    return OnEngine(engine, -1,
                    [](Velmora_Engine& e) { return static_cast<int32_t>(e.GetBufferSize()); });
}

int32_t VLW_GetQueuedBlocks(VLW_Engine* engine) {
    return OnEngine(engine, -1, [](Velmora_Engine&) { return Velmora_Engine::QueuedBlocks(); });
}

int64_t VLW_GetLateBlocks(VLW_Engine* engine) {
    return OnEngine(engine, int64_t{-1},
                    [](Velmora_Engine& e) { return static_cast<int64_t>(e.LateBlocks()); });
}

int32_t VLW_GetMixedSoundBytes(VLW_Engine* engine) {
    return OnEngine(engine, -1,
                    [](Velmora_Engine& e) { return static_cast<int32_t>(e.MixedSoundBytes()); });
}

int64_t VLW_GetClippedSamples(VLW_Engine* engine) {
    return OnEngine(engine, int64_t{-1},
                    [](Velmora_Engine& e) { return static_cast<int64_t>(e.ClippedSamples()); });
}

int32_t VLW_SetQuality(VLW_Engine* engine, int32_t quality) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.SetQuality(quality); });
}

uint32_t VLW_GetVersion(void) {
    lastError.clear();
    return VLW_VERSION;
}

int32_t VLW_PollEvent(VLW_Engine* engine, VLW_Event* out) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
        if (!out) RaiseError("Invalid event address");
        Velmora_Event event;
        if (!e.PollEvent(event)) return 0;
        *out = VLW_Event{event.kind, event.soundId, event.detail, 0, event.time};
        return 1;
    });
}

int32_t VLW_GetEventFd(VLW_Engine* engine) {
    return OnEngine(engine, -1, [](Velmora_Engine& e) { return e.EventDescriptor(); });
}

int32_t VLW_SetEventWindow(VLW_Engine* engine, void* window, uint32_t message) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
        e.SetEventWindow(reinterpret_cast<uintptr_t>(window), message);
        return 0;
    });
}

int32_t VLW_PlaySoundAt(VLW_Engine* engine, uint32_t nameLength, const char* name, int64_t frame) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
        return Play(e, CountedName(nameLength, name), frame);
    });
}

int32_t VLW_StopSoundAt(VLW_Engine* engine, int32_t soundId, int64_t frame) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.StopSoundAt(soundId, frame); });
}

int32_t VLW_SetPitch(VLW_Engine* engine, int32_t soundId, float ratio) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.SetPitch(soundId, ratio); });
}

int32_t VLW_QueueSound(VLW_Engine* engine, int32_t soundId, uint32_t nameLength, const char* name) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) {
        const std::string file = CountedName(nameLength, name);
        const int32_t id = e.QueueSound(soundId, file);
        if (id == 0) lastError = NoReaderMessage(file);
        return id;
    });
}

int32_t VLW_QueueSample(VLW_Engine* engine, int32_t soundId, int32_t sample) {
    return OnEngine(engine, -1, [&](Velmora_Engine& e) { return e.QueueSample(soundId, sample); });
}

int64_t VLW_GetTime(VLW_Engine* engine) {
    return OnEngine(engine, int64_t{-1},
                    [](Velmora_Engine& e) { return static_cast<int64_t>(e.MixedFrames()); });
}

}  // extern "C"
