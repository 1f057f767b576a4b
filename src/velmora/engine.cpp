#include "velmora/engine.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <iterator>
#include <thread>

#include "platform/environment.h"
#include "platform/event_notice.h"
#include "platform/system_devices.h"
#include "velmora.h"
#include "velmora/filer.h"
#include "velmora/fx/all.h"
#include "velmora/mixer.h"
#include "velmora/pitch.h"
#include "velmora/playbuffer.h"
#include "velmora/readers.h"
#include "velmora/window.h"

namespace vp = velmora::platform;

namespace {

constexpr const char* kClassName = "velmora.engine.Velmora_Engine";
constexpr int kPlayBuffers = 2;
// How long Finish waits for the audio thread to stop: about a second, then it
// returns whatever the thread does (a host's DLL entry point may hold it up).
constexpr uint32_t kStopBoundMs = 1000;
// What a sound from memory is called in its messages and log lines.
constexpr const char* kImageName = "memory image";
// Bytes of an image offered to the readers that recognise formats.
constexpr size_t kImageHeadBytes = 64;

// The checks that come before anything is made.
void CheckFormat(uint32_t sampleRate, uint8_t channels, uint8_t bitsPerSample) {
    if (currentEngine.load()) RaiseError("An engine is already running");
    const std::string problem = vp::FormatProblem(sampleRate, channels, bitsPerSample);
    if (!problem.empty()) RaiseError(problem);
}

// The device the host named, else VELMORA_DEVICE's, else the default.
vp::DeviceSpec ChooseDevice(const char* named) {
    vp::DeviceSpec spec;
    std::string value, error;
    const bool set = named != nullptr || vp::ReadEnvironment("VELMORA_DEVICE", value);
    if (named != nullptr) value = named;
    if (!vp::ParseDeviceSpec(set ? value.c_str() : nullptr, spec, error)) RaiseError(error);
    return spec;
}

// A new engine's mode: exact unless VELMORA_QUALITY says high.
int32_t QualityFromEnvironment() {
    std::string value;
    if (!vp::ReadEnvironment("VELMORA_QUALITY", value) || value.empty() || value == "exact") {
        return kQualityExact;
    }
    if (value == "high") return kQualityHigh;
    RaiseError("Unknown VELMORA_QUALITY '" + value + "': exact or high");
}

}  // namespace

uint64_t Velmora_Engine::ComputeBlockSize(uint32_t sampleRate, uint8_t channels,
                                          uint8_t bitsPerSample, int32_t bufferLength) {
    const uint64_t frame = vp::FrameBytes(channels, bitsPerSample);
    uint64_t bytes = bufferLength >= 0 ? frame * sampleRate * uint64_t(bufferLength) / 1000u
                                       : uint64_t(-int64_t{bufferLength});
    return frame ? bytes / frame * frame : 0;
}

Velmora_Engine::Velmora_Engine(uint32_t rate, uint8_t ch, uint8_t bits, int32_t bufferLength,
                               const char* namedDevice)
    : Velmora_EngineBase(kClassName) {
    std::fill(std::begin(groupVolumes), std::end(groupVolumes), 1.0f);
    const uint64_t block = CheckBlock(rate, ch, bits, bufferLength);
    ReadSettings(namedDevice);
    MakeTimer();
    TakeOutputFormat(rate, ch, bits, block);
    try {
        ownedReadAhead = std::make_unique<Velmora_ReadAhead>();
        readAhead = ownedReadAhead.get();
        AttachSources();
        StartAudioThread();
    } catch (...) {
        currentEngine = nullptr;  // no engine was made after all
        throw;
    }
    WaitForStart();
}

uint64_t Velmora_Engine::CheckBlock(uint32_t rate, uint8_t ch, uint8_t bits, int32_t bufferLength) {
    CheckFormat(rate, ch, bits);
    const uint64_t block = ComputeBlockSize(rate, ch, bits, bufferLength);
    if (block == 0) RaiseError("The block size comes out empty");
    if (block > kMaxBlockBytes) RaiseError("The block size is above 64 MiB");
    if (block > kMaxBlockSeconds * rate * vp::FrameBytes(ch, bits)) {
        RaiseError("The block is longer than 10 seconds");
    }
    return block;
}

void Velmora_Engine::ReadSettings(const char* namedDevice) {
    deviceSpec = ChooseDevice(namedDevice);
    quality = QualityFromEnvironment();
}

// A device that renders on request plays on a virtual clock, so calibration
// costs no time.
void Velmora_Engine::MakeTimer() {
    if (deviceSpec.row.rendersOnRequest) {
        virtualClock = std::make_unique<vp::VirtualClock>();
        ownedTimer = std::make_unique<Velmora_Timer>(*virtualClock);
    } else {
        ownedTimer = std::make_unique<Velmora_Timer>();
    }
    timer = ownedTimer.get();
}

// From here on this is the engine every object asks for the output format.
void Velmora_Engine::TakeOutputFormat(uint32_t rate, uint8_t ch, uint8_t bits, uint64_t block) {
    currentEngine = this;
    channels = ch;
    sampleRate = rate;
    bitsPerSample = bits;
    bufferSize = static_cast<uint32_t>(block);
    ComputeBytesPerSecond();
    Log(" BufferSize = %s ( %s Hz, %s Channel(s), %s bits ) ", bufferSize, sampleRate, channels,
        bitsPerSample);
}

// The free readers made at library load (and sources of an earlier engine
// still alive) serve this engine.
void Velmora_Engine::AttachSources() {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    for (Velmora_Filer* source : Velmora_Filer::List().Snapshot()) source->AttachEngine();
}

void Velmora_Engine::StartAudioThread() {
    if (!thread.Start([this] { return RunAndHandOver(); }, vp::Thread::Priority::RealTime)) {
        RaiseError(std::string("Cannot start the audio thread: ") + vp::Thread::StartFailure());
    }
}

Velmora_Engine::~Velmora_Engine() {
    if (!finished) Finish();
}

void Velmora_Engine::WaitForStart() {
    std::unique_lock<std::mutex> guard(startLock);
    startChanged.wait(guard, [this] { return startState != StartState::Starting; });
    if (startState == StartState::Running) return;
    std::string error = startError;
    guard.unlock();
    thread.Join();
    if (device) {
        device->Reset();
        device->Close();
    }
    ReleaseAll();
    finished = true;
    RaiseError(error);
}

// The audio thread's whole life. When Finish gave up waiting, the thread is
// the engine's last user and releases it as it ends.
uint32_t Velmora_Engine::RunAndHandOver() {
    const uint32_t code = Run();
    int running = kEngineRunning;
    if (!ending.compare_exchange_strong(running, kEngineEnded)) {
        ReleaseAll();
        delete this;
    }
    return code;
}

uint32_t Velmora_Engine::Run() {
    try {
        window = new Velmora_Window();
        window->SetHandler([this](uint32_t m, uintptr_t w, intptr_t l) { OnMessage(m, w, l); });
        OpenDevice();
        MakeMixer();
        {
            std::lock_guard<Velmora_FairLock> guard(EngineLock());
            RegisterReaders();
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> guard(startLock);
        startState = StartState::Failed;
        try {
            startError = dynamic_cast<const std::bad_alloc*>(&e) ? "Out of memory" : e.what();
        } catch (...) {
            startError = "Out of memory";  // short enough to need no allocation
        }
        startChanged.notify_all();
        return 1;
    }
    {
        std::lock_guard<std::mutex> guard(startLock);
        startState = StartState::Running;
        startChanged.notify_all();
    }
    RunLoop();
    // Closed here, not by Finish: a host may finish from a DLL entry point,
    // where the loader lock it holds keeps a waveform device from closing.
    device->Reset();
    device->Close();
    return 0;
}

void Velmora_Engine::RunLoop() {
    vp::Message message;
    while (!stopRequested.load()) {
        int result = vp::NextMessage(message, window->GetHandle());
        if (result == 0) {
            stopRequested = true;
            break;
        }
        if (result < 0) break;  // the window is gone: nothing more can arrive
        vp::Dispatch(message);
    }
}

vp::WindowHandle Velmora_Engine::GetWindowHandle() const {
    return window ? window->GetHandle() : 0;
}

void Velmora_Engine::OpenDevice() {
    waveFormat = vp::MakePcmFormat(sampleRate, channels, bitsPerSample);
    std::string error;
    device = vp::OpenOutputDevice(deviceSpec, waveFormat, window->GetHandle(), virtualClock.get(),
                                  error);
    if (!device) RaiseError(error.empty() ? "Cannot open the output device" : error);
    deviceName = device->Name();
    deviceLostLine = " Device lost: " + deviceName + " ";
    deviceBackLine = " Device back: " + deviceName + " ";
    if (std::string(deviceSpec.row.name) == "default") {
        Log(" Default device: %s (tried in order: %s) ", deviceName, vp::DefaultOrder());
    }
    outputDevice = device.get();
}

// The mixer in the current mode, and the play buffers that queue its blocks
// on the device.
void Velmora_Engine::MakeMixer() {
    mixer = new Velmora_Mixer();
    mixer->SetQuality(quality);
    for (int i = 0; i < kPlayBuffers; ++i) new Velmora_PlayBuffer(mixer);
}

void Velmora_Engine::OnMessage(uint32_t message, uintptr_t, intptr_t) {
    switch (message) {
        case vp::kWmUser:
            stopRequested = true;
            break;
        case vp::kDeviceLost:
        case vp::kDeviceBack:
            OnDeviceChange(message == vp::kDeviceLost);
            break;
        case vp::kMmWomDone:
            try {
                RefillBuffers();
            } catch (const std::exception& e) {
                Log("%s", e);  // nothing may escape into the message loop
            }
            break;
        default:
            break;
    }
}

// One event for the host and one log line, both made without memory: the
// lines were written out when the device opened.
void Velmora_Engine::OnDeviceChange(bool lost) {
    PostEvent(kEventDevice, 0, lost ? kDeviceLost : kDeviceBack);
    if (velmora::LogEnabled()) velmora::EmitLog(lost ? deviceLostLine : deviceBackLine);
    NoticeEvents();
}

void Velmora_Engine::RefillBuffers() {
    timer->Measure();
    // Walked in place: a refill must not need memory, or a block could drop
    // out of the cycle. Play buffers come and go only at start and shutdown.
    int refilled = 0;
    Velmora_PlayBuffer::List().ForEach([&refilled](Velmora_PlayBuffer& buffer) {
        if (!buffer.IsQueued()) {
            buffer.Write();
            ++refilled;
        }
    });
    // Every block came back at once: the mixing falls behind. A real-time
    // audio thread would then run pass after pass and hold its processor
    // from the host's threads; it leaves them a moment instead.
    if (refilled > 1) vp::Thread::PauseBriefly();
    NoticeEvents();
}

void Velmora_Engine::NoticeEvents() {
    const uint64_t late = device ? device->Underruns() : 0;
    if (late != lateSeen) {
        const uint64_t more = late - lateSeen;
        PostEvent(kEventLateBlocks, 0, static_cast<int32_t>(std::min<uint64_t>(more, INT32_MAX)));
        lateSeen = late;
    }
    const uint32_t posted = events.Flush(static_cast<int64_t>(MixedFrames()));
    if (posted == 0) return;
    const int descriptor = eventDescriptor.load();
    if (descriptor >= 0) vp::RaiseEventDescriptor(descriptor);
    const uint64_t target = eventWindow.load();
    if (target == 0) return;
    for (uint32_t back = posted; back-- > 0;) {
        const Velmora_Event event = events.Recent(back);
        vp::PostToHostWindow(static_cast<uintptr_t>(target >> 32), static_cast<uint32_t>(target),
                             static_cast<uintptr_t>(event.kind), event.soundId);
    }
}

// The descriptor stays readable exactly while events wait: it is cleared
// once the queue is seen empty, then raised again for an event posted meanwhile.
bool Velmora_Engine::PollEvent(Velmora_Event& out) {
    const bool got = events.Poll(out);
    const int descriptor = eventDescriptor.load();
    if (descriptor >= 0 && !events.Waiting()) {
        vp::ClearEventDescriptor(descriptor);
        if (events.Waiting()) vp::RaiseEventDescriptor(descriptor);
    }
    return got;
}

int Velmora_Engine::EventDescriptor() {
    std::lock_guard<std::mutex> guard(noticeLock);
    if (eventDescriptor.load() >= 0) return eventDescriptor.load();
    std::string error;
    const int descriptor = vp::OpenEventDescriptor(error);
    if (descriptor < 0) RaiseError("Cannot make the event descriptor: " + error);
    eventDescriptor = descriptor;
    if (events.Waiting()) vp::RaiseEventDescriptor(descriptor);
    return descriptor;
}

void Velmora_Engine::SetEventWindow(uintptr_t hostWindow, uint32_t message) {
    if (!vp::HostWindowsExist()) {
        RaiseError("Event windows need Windows: use VLW_GetEventFd");
    }
    if (uint64_t{hostWindow} >> 32) RaiseError("Invalid event window");
    eventWindow = hostWindow ? uint64_t{hostWindow} << 32 | message : 0;
}

void Velmora_Engine::Finish() {
    if (finished) return;
    finished = true;
    if (thread.IsRunning() && !stopRequested.load()) {
        // Asked without waiting for the audio thread, which may be held up
        // (a host's DLL entry point holds the loader lock): the loop reads the
        // flag after every message, and the post below wakes it even when no
        // block will come back; a post refused for want of memory is tried again.
        stopRequested = true;
        while (!vp::Post(window->GetHandle(), vp::kWmNull, 0, 0) && thread.IsRunning()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!thread.JoinFor(kStopBoundMs) && thread.IsRunning()) {
        // The thread may still use everything: it releases the engine itself
        // once it is done, unless it is done already.
        int running = kEngineRunning;
        if (ending.compare_exchange_strong(running, kEngineHandedOver)) {
            abandoned = true;
            return;
        }
        thread.Join();
    }
    if (device) {
        device->Reset();
        device->Close();
    }
    ReleaseAll();
    if (eventDescriptor.load() >= 0) vp::CloseEventDescriptor(eventDescriptor.exchange(-1));
}

void Velmora_Engine::ReleaseAll() {
    Velmora_Window::List().ReleaseAll();
    window = nullptr;
    Velmora_Mixer::List().ReleaseAll();
    mixer = nullptr;
    {
        std::lock_guard<Velmora_FairLock> guard(EngineLock());
        Velmora_Filer::List().ReleaseAll();
        Velmora_Fx::List().ReleaseAll();
        samples.clear();
        keptForSounds.clear();
    }
    // Its rings are closed now; the filler stops here.
    readAhead = nullptr;
    ownedReadAhead.reset();
    Velmora_PlayBuffer::List().ReleaseAll();
    outputDevice = nullptr;
    device.reset();
    if (currentEngine.load() == this) currentEngine = nullptr;
}

Velmora_Filer& Velmora_Engine::RequireSoundLocked(int32_t soundId) {
    Velmora_Filer* source = FindSource(soundId);
    if (!source) RaiseError("Invalid Sound-Id");
    return *source;
}

int32_t Velmora_Engine::StopSound(int32_t soundId) {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    Velmora_Filer& source = RequireSoundLocked(soundId);
    // A queued sound stopped before its turn leaves its chain: the sounds
    // queued after it move up to wait for the one it waited for.
    if (source.IsHeld()) {
        Velmora_Filer* before = FindSource(source.WaitingFor());
        Velmora_Filer* after = FindSource(source.QueuedNext());
        if (before) before->SetQueuedNext(source.QueuedNext());
        if (after) after->WaitFor(source.WaitingFor());
        source.SetQueuedNext(0);
    }
    source.RequestRelease();
    return 0;
}

int32_t Velmora_Engine::StopSoundAt(int32_t soundId, int64_t frame) {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    RequireSoundLocked(soundId).StopAt(std::max<int64_t>(frame, 0));
    return 0;
}

int32_t Velmora_Engine::PauseSound(int32_t soundId) {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    RequireSoundLocked(soundId).Pause();
    return 0;
}

int32_t Velmora_Engine::ResumeSound(int32_t soundId) {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    RequireSoundLocked(soundId).Resume();
    return 0;
}

int32_t Velmora_Engine::SetVolume(int32_t soundId, float volume) {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    RequireSoundLocked(soundId).SetVolume(volume);
    return 0;
}

int32_t Velmora_Engine::SetPitch(int32_t soundId, float ratio) {
    if (!velmora::PitchInRange(ratio)) RaiseError(velmora::kPitchRangeError);
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    Velmora_Filer& source = RequireSoundLocked(soundId);
    const float before = source.GetPitch();
    source.SetPitch(ratio);
    // What the new speed reads and converts is made here, not on the audio
    // thread; when it cannot be, the sound keeps its speed and the call fails.
    try {
        if (mixer) {
            mixer->ReserveFor(source);
            mixer->PrepareSource(source);
        }
    } catch (...) {
        source.SetPitch(before);
        throw;
    }
    return 0;
}

int32_t Velmora_Engine::SetPan(int32_t soundId, float pan) {
    CheckPan(pan);
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    RequireSoundLocked(soundId).SetPan(pan);
    return 0;
}

int32_t Velmora_Engine::SetSoundGroup(int32_t soundId, int32_t group) {
    CheckGroup(group);
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    RequireSoundLocked(soundId).SetGroup(group, GroupFactorLocked(group));
    return 0;
}

int32_t Velmora_Engine::SetGroupVolume(int32_t group, float volume) {
    CheckGroup(group);
    CheckGroupVolume(volume);
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    groupVolumes[group] = volume;
    ApplyGroupFactorsLocked(group);
    return 0;
}

int32_t Velmora_Engine::SetMasterVolume(float volume) {
    CheckGroupVolume(volume);
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    masterVolume = volume;
    ApplyGroupFactorsLocked(-1);
    return 0;
}

// Published sounds only: a free or opening reader takes its factor as it starts.
template <class Visit>
void Velmora_Engine::ForEachInGroupLocked(int32_t group, Visit visit) {
    Velmora_Filer::List().ForEach([&](Velmora_Filer& source) {
        if (source.IsOpening() || !source.IsOpen()) return;
        if (group < 0 || source.GetGroup() == group) visit(source);
    });
}

void Velmora_Engine::ApplyGroupFactorsLocked(int32_t group) {
    ForEachInGroupLocked(group, [this](Velmora_Filer& source) {
        source.SetGroup(source.GetGroup(), GroupFactorLocked(source.GetGroup()));
    });
}

int32_t Velmora_Engine::PauseGroup(int32_t group) {
    CheckGroup(group);
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    ForEachInGroupLocked(group, [](Velmora_Filer& source) { source.Pause(); });
    return 0;
}

int32_t Velmora_Engine::ResumeGroup(int32_t group) {
    CheckGroup(group);
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    ForEachInGroupLocked(group, [](Velmora_Filer& source) { source.Resume(); });
    return 0;
}

int32_t Velmora_Engine::StopGroup(int32_t group) {
    CheckGroup(group);
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    ForEachInGroupLocked(group, [](Velmora_Filer& source) { source.RequestRelease(); });
    return 0;
}

int32_t Velmora_Engine::AddLoopInfo(int32_t soundId, int32_t loopEnd, int32_t loopStart,
                                    int32_t loopCount) {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    Velmora_Filer* source = FindSource(soundId);
    if (!source) return -1;
    source->AddLoopInfo(LoopInfo{loopEnd, loopStart, loopCount});
    return 0;
}

int32_t Velmora_Engine::SeekSound(int32_t soundId, int32_t position, bool fromDataStart) {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    Velmora_Filer* source = FindSource(soundId);
    if (!source) return 0;
    try {
        source->Seek(position, fromDataStart);
    } catch (const std::exception& e) {
        Log("%s", e);  // what the seek reports is not passed on
    }
    return 0;
}

int32_t Velmora_Engine::PlaySound(const std::string& name) { return PlaySoundAt(name, 0); }

int32_t Velmora_Engine::PlaySoundAt(const std::string& name, int64_t frame) {
    Velmora_Filer* reader;
    {
        std::lock_guard<Velmora_FairLock> guard(EngineLock());
        reader = SelectReader(name);
    }
    if (!reader) return 0;
    return StartReader(reader, name, nullptr, frame);
}

int32_t Velmora_Engine::StartReader(Velmora_Filer* reader, const std::string& name, FileImage image,
                                    int64_t frame, int32_t queueAfter) {
    // The id is read now: once published, the audio thread may end the sound.
    const int32_t id = reader->GetId();
    if (image) reader->SetImage(std::move(image));
    OpenTakenReader(reader, name, &EngineLock(), [this, frame, queueAfter](Velmora_Filer& source) {
        source.StartAt(std::max<int64_t>(frame, 0));
        source.SetGroup(0, GroupFactorLocked(0));
        if (queueAfter) QueueAfterLocked(source, queueAfter);
        // The high mode's state is made here rather than on the audio thread;
        // failing that, the first mixed block makes it.
        try {
            if (mixer) mixer->PrepareSource(source);
        } catch (const std::exception& e) {
            Log("%s", e);
        }
    });
    return id;
}

int32_t Velmora_Engine::QueueSound(int32_t soundId, const std::string& name) {
    Velmora_Filer* reader;
    {
        std::lock_guard<Velmora_FairLock> guard(EngineLock());
        RequireSoundLocked(soundId);
        reader = SelectReader(name);
    }
    if (!reader) return 0;
    // Opened here on the host thread; the audio thread only starts it.
    return StartReader(reader, name, nullptr, 0, soundId);
}

void Velmora_Engine::QueueAfterLocked(Velmora_Filer& source, int32_t soundId) {
    Velmora_Filer* last = FindSource(soundId);
    if (!last) return;
    while (Velmora_Filer* after = FindSource(last->QueuedNext())) last = after;
    last->SetQueuedNext(source.GetId());
    source.WaitFor(last->GetId());
}

Velmora_Filer* Velmora_Engine::SelectImageReaderLocked(const FileImage& image,
                                                       const std::string& type) {
    if (!type.empty()) return SelectReader(type);
    return SelectReaderForImage(image->data(), std::min(image->size(), kImageHeadBytes));
}

int32_t Velmora_Engine::PlaySoundMemory(FileImage image, const std::string& type) {
    std::vector<std::shared_ptr<const void>> unused;  // freed after the lock
    Velmora_Filer* reader;
    {
        std::lock_guard<Velmora_FairLock> guard(EngineLock());
        unused = TakeUnusedLocked();
        KeepForSoundsLocked(image);
        reader = SelectImageReaderLocked(image, type);
        if (!reader) keptForSounds.pop_back();
    }
    if (!reader) return 0;
    return StartReader(reader, kImageName, std::move(image));
}

int32_t Velmora_Engine::LoadSample(const std::string& name) {
    std::vector<std::shared_ptr<const void>> unused;
    Velmora_Filer* reader;
    {
        std::lock_guard<Velmora_FairLock> guard(EngineLock());
        unused = TakeUnusedLocked();
        reader = SelectReader(name);
    }
    if (!reader) return 0;
    return DecodeToSample(reader, name, nullptr);
}

int32_t Velmora_Engine::LoadSampleMemory(FileImage image, const std::string& type) {
    std::vector<std::shared_ptr<const void>> unused;
    Velmora_Filer* reader;
    {
        std::lock_guard<Velmora_FairLock> guard(EngineLock());
        unused = TakeUnusedLocked();
        reader = SelectImageReaderLocked(image, type);
    }
    if (!reader) return 0;
    return DecodeToSample(reader, kImageName, std::move(image));
}

int32_t Velmora_Engine::DecodeToSample(Velmora_Filer* reader, const std::string& name,
                                       FileImage image) {
    if (image) reader->SetImage(std::move(image));
    reader->SetReadWhole();
    OpenTakenReaderUnpublished(reader, name, &EngineLock());
    SampleRef sample;
    try {
        // A decoded format's sample is cut or rounded as the mode in force.
        reader->SetRoundedReads(quality == kQualityHigh);
        sample = DecodeWhole(*reader, name);
    } catch (...) {
        reader->Close();
        std::lock_guard<Velmora_FairLock> guard(EngineLock());
        delete reader;
        throw;
    }
    reader->Close();  // the file is let go before the lock is taken
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    delete reader;
    if (lastSampleId == INT32_MAX) RaiseError("Too many samples loaded");
    samples.emplace(lastSampleId + 1, std::move(sample));
    return ++lastSampleId;
}

int32_t Velmora_Engine::PlaySample(int32_t sampleId) { return QueueSample(0, sampleId); }

int32_t Velmora_Engine::QueueSample(int32_t soundId, int32_t sampleId) {
    std::vector<std::shared_ptr<const void>> unused;
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    unused = TakeUnusedLocked();
    if (soundId) RequireSoundLocked(soundId);
    const auto found = samples.find(sampleId);
    if (found == samples.end()) RaiseError("Invalid Sample-Id");
    auto* source = new Velmora_Sampler(found->second);
    source->SetGroup(0, GroupFactorLocked(0));
    if (soundId) QueueAfterLocked(*source, soundId);
    source->Log(" Specified Filer is: %s", source->ClassName());
    try {
        if (mixer) mixer->PrepareSource(*source);
    } catch (const std::exception& e) {
        Log("%s", e);
    }
    return source->GetId();
}

int32_t Velmora_Engine::FreeSample(int32_t sampleId) {
    std::vector<std::shared_ptr<const void>> unused;
    SampleRef freed;  // let go after the lock
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    unused = TakeUnusedLocked();
    const auto found = samples.find(sampleId);
    if (found == samples.end()) RaiseError("Invalid Sample-Id");
    if (found->second.use_count() > 1) KeepForSoundsLocked(found->second);
    freed = std::move(found->second);
    samples.erase(found);
    return 0;
}

std::vector<std::shared_ptr<const void>> Velmora_Engine::TakeUnusedLocked() {
    std::vector<std::shared_ptr<const void>> unused;
    const auto still = std::partition(keptForSounds.begin(), keptForSounds.end(),
                                      [](const auto& data) { return data.use_count() > 1; });
    unused.assign(std::make_move_iterator(still), std::make_move_iterator(keptForSounds.end()));
    keptForSounds.erase(still, keptForSounds.end());
    return unused;
}

void Velmora_Engine::KeepForSoundsLocked(std::shared_ptr<const void> data) {
    keptForSounds.push_back(std::move(data));
}

int32_t Velmora_Engine::SetQuality(int32_t value) {
    if (value != kQualityExact && value != kQualityHigh) {
        RaiseError("Unknown quality " + std::to_string(value) +
                   ": VLW_QUALITY_EXACT (0) or VLW_QUALITY_HIGH (1)");
    }
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    quality = value;
    if (mixer) mixer->SetQuality(value);
    return 0;
}

int32_t Velmora_Engine::SetFade(int32_t soundId, int32_t span, float firstVolume,
                                float finalVolume) {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    Velmora_Filer* source = FindSource(soundId);
    if (!source) return 0;
    auto* fader = new Velmora_Fx_Fader(source);
    fader->SetIntAttribute("Span", span);
    fader->SetFloatAttribute("FirstVolume", firstVolume);
    fader->SetFloatAttribute("FinalVolume", finalVolume);
    Velmora_Fx_Fader::Settle(fader);
    return 0;
}

int32_t Velmora_Engine::GetSoundState(int32_t soundId) {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    Velmora_Filer* source = FindSource(soundId);
    if (!source) return VLW_SOUND_NONE;
    return source->IsPaused() ? VLW_SOUND_PAUSED : VLW_SOUND_PLAYING;
}

int32_t Velmora_Engine::TellSound(int32_t soundId) {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    Velmora_Filer* source = FindSource(soundId);
    return source ? source->Tell() : -1;
}

int32_t Velmora_Engine::RenderBlocks(int32_t count) {
    vp::RenderOnRequest* renderer = device ? device->Renderer() : nullptr;
    if (!renderer) RaiseError("Rendering needs the offline device");
    if (count < 0) RaiseError("Invalid block count: " + std::to_string(count));
    const int32_t played = renderer->Render(count);
    if (played < 0) RaiseError(renderer->WriteError());
    return played;
}

float Velmora_Engine::OutputPeak(int32_t channel) const {
    if (!mixer || channel < 0 || channel >= channels) return 0.0f;
    return mixer->Peak(channel);
}

Velmora_Engine::SoundInfo Velmora_Engine::GetSoundInfo(int32_t soundId) {
    std::lock_guard<Velmora_FairLock> guard(EngineLock());
    Velmora_Filer& source = RequireSoundLocked(soundId);
    return SoundInfo{source.GetRate(), source.GetChannels(), source.GetBitsPerSample(),
                     source.DurationMs()};
}

int32_t Velmora_Engine::QueuedBlocks() { return kPlayBuffers; }

uint64_t Velmora_Engine::LateBlocks() const { return device ? device->Underruns() : 0; }

bool Velmora_Engine::DevicePlaying() const { return device ? device->Playing() : false; }

uint32_t Velmora_Engine::MixedSoundBytes() const { return mixer ? mixer->SoundBytes() : 0; }

uint64_t Velmora_Engine::ClippedSamples() const { return mixer ? mixer->ClippedSamples() : 0; }
