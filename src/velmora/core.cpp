/*
 * Keeps the process-wide state behind engine objects (shared error, instance counts, log sink,
 * current engine) and implements their base classes. A new Velmora_Object takes its serial from
 * the counts and picks up the engine and timer through currentEngine; its format getters then ask
 * that engine. Errors go through RaiseError, which records the text and throws. The error, the
 * counts and the sink each have their own mutex, while currentEngine and the log flag are atomics.
 */
#include "velmora/core.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/environment.h"
#include "velmora/timer.h"

namespace {

constexpr const char* kErrorPrefix = "[ Velmora ] Error: ";

// The process-wide objects below are made once and never destroyed: a host may
// leave main with an engine running, and its threads still use them during exit.
std::mutex sharedErrorLock;
Velmora_Exception* sharedError = nullptr;  // guarded by sharedErrorLock

std::mutex countsLock;
std::map<std::string, int32_t>& InstanceCounts() {  // guarded by countsLock
    static auto* counts = new std::map<std::string, int32_t>;
    return *counts;
}

std::mutex logLock;
velmora::LogSink& Sink() {  // guarded by logLock
    static auto* sink = new velmora::LogSink;
    return *sink;
}
std::atomic<bool> logEnabled{false};

}  // namespace

std::atomic<Velmora_EngineBase*> currentEngine{nullptr};

Velmora_Exception::Velmora_Exception(const std::string& text) : message(kErrorPrefix + text) {}

void CreateSharedError() {
    std::lock_guard<std::mutex> guard(sharedErrorLock);
    if (!sharedError) sharedError = new Velmora_Exception("");
}

std::string SharedErrorMessage() {
    std::lock_guard<std::mutex> guard(sharedErrorLock);
    // The string is built while the guard is still held, so a concurrent RaiseError cannot change
    // the message halfway through the copy.
    return sharedError ? sharedError->what() : kErrorPrefix;
}

void RaiseError(const std::string& text) {
    Velmora_Exception raised("");
    // Replaces the prefixed message the constructor made, so what() returns the bare text.
    raised.SetMessage(text);
    {
        std::lock_guard<std::mutex> guard(sharedErrorLock);
        if (!sharedError) sharedError = new Velmora_Exception("");
        sharedError->SetMessage(text);
    }
    throw raised;
}

std::vector<uint8_t> NewBuffer(uint32_t n) { return std::vector<uint8_t>(n, 0); }

void FreeBuffer(std::vector<uint8_t>& block) {
    // clear alone would keep the capacity; shrink_to_fit asks for the memory itself to be given
    // back.
    block.clear();
    block.shrink_to_fit();
}

namespace velmora {

void SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> guard(logLock);
    // The flag is taken from sink before the move below, which leaves sink with an unspecified
    // content.
    logEnabled.store(static_cast<bool>(sink), std::memory_order_release);
    Sink() = std::move(sink);
}

void ConfigureLogFromEnvironment() {
    std::string target;
    if (!velmora::platform::ReadEnvironment("VELMORA_LOG", target) || target.empty()) return;
    std::FILE* out = stderr;
    if (target != "stderr") {
        out = velmora::platform::OpenAppendFile(target);
        if (!out) return;
    }
    SetLogSink([out](const std::string& line) { velmora::platform::WriteLogLine(out, line); });
}

bool LogEnabled() { return logEnabled.load(std::memory_order_acquire); }

void EmitLog(const std::string& line) {
    std::lock_guard<std::mutex> guard(logLock);
    // Checked again under the lock, as the sink may have been emptied since the caller saw
    // LogEnabled return true. The sink runs with logLock held, so it must not log or set a sink
    // itself.
    if (Sink()) Sink()(line);
}

std::string FormatLog(const char* format, std::initializer_list<std::string> values) {
    std::string out;
    auto value = values.begin();
    for (const char* p = format; *p; ++p) {
        // With the values used up, a further "%s" is copied as it stands: "%s of %s" with only "3"
        // gives "3 of %s". Inserted values are not scanned for "%s" again.
        if (p[0] == '%' && p[1] == 's' && value != values.end()) {
            out += *value++;
            ++p;
        } else {
            out += *p;
        }
    }
    for (; value != values.end(); ++value) out += *value;
    return out;
}

int32_t CountInstance(const std::string& className) {
    std::lock_guard<std::mutex> guard(countsLock);
    // A name not seen before starts at 0 in the map, so its first object gets serial 1.
    return ++InstanceCounts()[className];
}

int32_t InstanceCount(const std::string& className) {
    std::lock_guard<std::mutex> guard(countsLock);
    // Uses find, as operator[] would add an entry for a name that was only asked about.
    auto found = InstanceCounts().find(className);
    return found == InstanceCounts().end() ? 0 : found->second;
}

}  // namespace velmora

Velmora_Object::Velmora_Object(const char* name) : fullClassName(name) {
    serial = velmora::CountInstance(fullClassName);
    if (Velmora_EngineBase* current = currentEngine.load(std::memory_order_acquire)) {
        engine = current;
        timer = current->GetTimer();
        Log("Create: Base is %s", current->ClassName());
    } else {
        Log("Create: Base is this");
    }
}

Velmora_Object::~Velmora_Object() { Log("Destroy"); }

void Velmora_Object::AttachEngine() {
    // With no current engine the pointers stay as they were; they are not reset to null.
    if (Velmora_EngineBase* current = currentEngine.load(std::memory_order_acquire)) {
        engine = current;
        timer = current->GetTimer();
    }
}

const Velmora_EngineBase& Velmora_Object::RequireEngine() const {
    if (!engine) RaiseError("No engine attached");
    return *engine;
}

uint32_t Velmora_Object::GetOutputBufferSize() const { return RequireEngine().GetBufferSize(); }
uint8_t Velmora_Object::GetOutputBits() const { return RequireEngine().GetBitsPerSample(); }
uint32_t Velmora_Object::GetOutputRate() const { return RequireEngine().GetSampleRate(); }
uint8_t Velmora_Object::GetOutputChannels() const { return RequireEngine().GetChannels(); }
uint32_t Velmora_Object::GetOutputBytesPerSecond() const {
    return RequireEngine().GetBytesPerSecond();
}
uint32_t Velmora_Object::GetOutputFrameBytes() const {
    return velmora::platform::FrameBytes(GetOutputChannels(), GetOutputBits());
}

void Velmora_FairLock::lock() {
    std::unique_lock<std::mutex> held(guard);
    // The lock is free when nextTicket equals serving. With both at 5, the first caller takes
    // ticket 5 and returns at once; the next takes 6 and waits until unlock moves serving to 6.
    const uint64_t ticket = nextTicket++;
    if (ticket == serving) return;
    ++waiting;
    turn.wait(held, [&] { return serving == ticket; });
    --waiting;
}

void Velmora_FairLock::unlock() {
    std::lock_guard<std::mutex> held(guard);
    ++serving;
    // All waiters share one condition variable, so all are woken: notify_one might pick a thread
    // whose ticket is not up, and the right one would sleep on.
    if (waiting) turn.notify_all();
}

bool Velmora_FairLock::try_lock() {
    std::lock_guard<std::mutex> held(guard);
    // Unequal counters mean a holder or a queue, so no ticket is drawn: one drawn and then
    // abandoned would stall everyone behind it.
    if (nextTicket != serving) return false;
    ++nextTicket;
    return true;
}

void Velmora_EngineBase::ComputeBytesPerSecond() {
    bytesPerSecond = sampleRate * velmora::platform::FrameBytes(channels, bitsPerSample);
}

void Velmora_EngineBase::CountMixedBlock() {
    const uint32_t frameBytes = uint32_t{channels} * bitsPerSample / 8u;
    // Without a format yet, the division below would be by zero.
    if (frameBytes == 0) return;
    // A plain load and store is enough because only the audio thread writes the count; the release
    // store pairs with the acquire in MixedFrames. A 4096-byte block of 16-bit stereo adds 4096 /
    // 4 = 1024 frames.
    mixedFrames.store(mixedFrames.load(std::memory_order_relaxed) + bufferSize / frameBytes,
                      std::memory_order_release);
}
