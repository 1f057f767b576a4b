#pragma once
// The object base of every engine object, the engine base that holds the
// output format, the engine exception with its one error path, the diagnostic
// hook, and zero-filled byte blocks.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/pcm_format.h"
#include "velmora/events.h"

class Velmora_Timer;
class Velmora_EngineBase;
class Velmora_ReadAhead;

// An engine error. Its message is "[ Velmora ] Error: " + text when made
// directly; RaiseError replaces the whole message with the raised text.
class Velmora_Exception : public std::exception {
public:
    explicit Velmora_Exception(const std::string& text);
    const char* what() const noexcept override { return message.c_str(); }
    void SetMessage(const std::string& text) { message = text; }

private:
    std::string message;
};

// Records text as the shared exception's message and throws a copy of it, so
// two threads raising at once each get their own message.
[[noreturn]] void RaiseError(const std::string& text);

// The one shared exception, made at library load with an empty text. Callers
// get a copy; the shared one is guarded inside.
void CreateSharedError();
std::string SharedErrorMessage();

// Zero-filled byte blocks owned by the caller.
std::vector<uint8_t> NewBuffer(uint32_t n);
void FreeBuffer(std::vector<uint8_t>& block);

namespace velmora {

// Where diagnostic lines go. Empty (the default) discards them at no cost.
using LogSink = std::function<void(const std::string& line)>;
void SetLogSink(LogSink sink);
// VELMORA_LOG=stderr or a file path sends every line there.
void ConfigureLogFromEnvironment();
bool LogEnabled();
void EmitLog(const std::string& line);

// Ordinary text form of a log value: decimal for numbers, characters for texts.
inline std::string LogText(const std::string& value) { return value; }
inline std::string LogText(const char* value) { return value ? value : ""; }
inline std::string LogText(const std::exception& value) { return value.what(); }
template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
std::string LogText(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return std::to_string(static_cast<long long>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(static_cast<unsigned long long>(value));
    } else {
        return std::to_string(value);
    }
}

// Fills each "%s" of format with the next value; values left over are appended.
std::string FormatLog(const char* format, std::initializer_list<std::string> values);

// Serial numbers, counted per exact class name. Thread-safe.
int32_t CountInstance(const std::string& className);
int32_t InstanceCount(const std::string& className);

}  // namespace velmora

// The engine constructed last, or null. Set by the engine's constructor before
// its audio thread starts, cleared when it finishes.
extern std::atomic<Velmora_EngineBase*> currentEngine;

// Base of every engine object: serial per class, the engine it serves with
// that engine's timer, the output format through the engine, a release flag
// and the diagnostic hook.
class Velmora_Object {
public:
    // className is the full name "velmora.<module>.<Class>" of the most derived
    // class; it keys the serial numbers.
    explicit Velmora_Object(const char* name);
    virtual ~Velmora_Object();
    Velmora_Object(const Velmora_Object&) = delete;
    Velmora_Object& operator=(const Velmora_Object&) = delete;

    virtual uint32_t GetOutputBufferSize() const;
    virtual uint8_t GetOutputBits() const;
    virtual uint32_t GetOutputRate() const;
    virtual uint8_t GetOutputChannels() const;
    virtual uint32_t GetOutputBytesPerSecond() const;
    // Bytes of one output frame.
    uint32_t GetOutputFrameBytes() const;
    virtual int32_t GetSerial() const { return serial; }
    virtual void RequestRelease() { releaseRequested = true; }
    virtual void AttachEngine();

    // Never throws: it is called from catch handlers, out of memory included.
    template <class... Values>
    void Log(const char* format, const Values&... values) const noexcept {
        if (!velmora::LogEnabled()) return;
        try {
            velmora::EmitLog(velmora::FormatLog(format, {velmora::LogText(values)...}));
        } catch (...) {
            // A line that cannot be made is dropped.
        }
    }

    const char* ClassName() const { return fullClassName; }
    Velmora_EngineBase* GetEngine() const { return engine; }
    Velmora_Timer* GetTimer() const { return timer; }

protected:
    Velmora_EngineBase* engine = nullptr;  // not owned; null until attached
    Velmora_Timer* timer = nullptr;        // the engine's timer, taken with engine
    int32_t serial = 0;
    bool releaseRequested = false;  // guarded by the engine lock

private:
    const Velmora_EngineBase& RequireEngine() const;
    const char* fullClassName;
};

// A lock handed over in the order it was asked for, so a thread that takes it
// back to back (the audio thread mixing pass after pass) cannot keep a waiting
// host call out for more than the one hold in progress.
class Velmora_FairLock {
public:
    void lock();
    void unlock();
    bool try_lock();

private:
    std::mutex guard;
    std::condition_variable turn;
    uint64_t nextTicket = 0;  // guarded by guard
    uint64_t serving = 0;     // guarded by guard: the ticket that holds the lock
    uint32_t waiting = 0;     // guarded by guard
};

// Base of the engine: the output format every engine object asks for, the stop
// flag and the one engine lock.
class Velmora_EngineBase : public Velmora_Object {
public:
    explicit Velmora_EngineBase(const char* name) : Velmora_Object(name) {}

    virtual void ComputeBytesPerSecond();
    virtual uint32_t GetSampleRate() const { return sampleRate; }
    virtual uint8_t GetChannels() const { return channels; }
    virtual uint8_t GetBitsPerSample() const { return bitsPerSample; }
    virtual uint32_t GetBufferSize() const { return bufferSize; }
    virtual uint32_t GetBytesPerSecond() const { return bytesPerSecond; }

    // Held by the audio thread for a whole mixing pass and by every host
    // command while it touches sources, effects or their lists; taken in turn.
    Velmora_FairLock& EngineLock() { return engineLock; }

    // Output frames mixed since the start: every block counts once mixed,
    // silent ones and those of a failed pass included. Any thread.
    uint64_t MixedFrames() const { return mixedFrames.load(std::memory_order_acquire); }
    // Audio thread, after each pass.
    void CountMixedBlock();
    Velmora_EventQueue& Events() { return events; }
    // The filler that reads WAVE voices ahead of the audio thread, or null.
    Velmora_ReadAhead* ReadAhead() const { return readAhead; }
    // Audio thread: an event for the host, stamped with the block being mixed.
    void PostEvent(int32_t kind, int32_t soundId, int32_t detail) {
        events.Post(kind, soundId, detail, static_cast<int64_t>(MixedFrames()));
    }

protected:
    // Set by the engine's constructor before its audio thread starts; read-only after.
    uint32_t bufferSize = 0;  // bytes in one output block
    uint32_t sampleRate = 0;  // Hz
    uint8_t channels = 0;
    uint8_t bitsPerSample = 0;
    uint32_t bytesPerSecond = 0;
    std::atomic<bool> stopRequested{false};  // written by either thread
    Velmora_EventQueue events;               // posted by the audio thread, polled by the host
    std::atomic<uint64_t> mixedFrames{0};    // written by the audio thread
    // Owned by the derived engine; set before its first source opens and
    // cleared after its last is released.
    Velmora_ReadAhead* readAhead = nullptr;

private:
    Velmora_FairLock engineLock;
};
