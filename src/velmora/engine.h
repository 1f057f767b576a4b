#pragma once
// The engine the host holds between initialize and finish: it owns the timer
// and the device, runs the audio thread (window, mixer, two play buffers,
// message loop), carries out the sound commands, and shuts everything down.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_table.h"
#include "platform/messages.h"
#include "platform/output_device.h"
#include "platform/thread.h"
#include "velmora/core.h"
#include "velmora/gains.h"
#include "velmora/inputfile.h"
#include "velmora/readahead.h"
#include "velmora/sampler.h"
#include "velmora/timer.h"

class Velmora_Mixer;
class Velmora_Window;
class Velmora_Filer;

// Blocks above this many bytes are refused.
constexpr uint64_t kMaxBlockBytes = 64u * 1024u * 1024u;
// Every source reads a block's duration of its own data each pass: a longer
// block at a low output rate would make that read block unbounded.
constexpr uint64_t kMaxBlockSeconds = 10;

class Velmora_Engine final : public Velmora_EngineBase {
public:
    // bufferLength: milliseconds when >= 0, the negated byte count when < 0.
    // Returns once the audio thread runs its message loop; raises on a format
    // it refuses, a second engine, or a failed start of the audio thread.
    // namedDevice is a VELMORA_DEVICE value; null reads the variable instead.
    Velmora_Engine(uint32_t sampleRate, uint8_t channels, uint8_t bitsPerSample,
                   int32_t bufferLength, const char* namedDevice = nullptr);
    ~Velmora_Engine() override;

    // Block size in bytes, whole output frames; 0 when it comes out empty.
    static uint64_t ComputeBlockSize(uint32_t sampleRate, uint8_t channels, uint8_t bitsPerSample,
                                     int32_t bufferLength);

    virtual velmora::platform::WindowHandle GetWindowHandle() const;
    virtual Velmora_Mixer* GetMixer() const { return mixer; }
    virtual void OpenDevice();
    virtual int32_t StopSound(int32_t soundId);
    virtual int32_t PauseSound(int32_t soundId);
    virtual int32_t ResumeSound(int32_t soundId);
    virtual int32_t SetVolume(int32_t soundId, float volume);
    // The sound's speed from the next block on, a ratio in the pitch range;
    // raises for another ratio or no sound.
    int32_t SetPitch(int32_t soundId, float ratio);
    virtual int32_t AddLoopInfo(int32_t soundId, int32_t loopEnd, int32_t loopStart,
                                int32_t loopCount);
    virtual int32_t SeekSound(int32_t soundId, int32_t position, bool fromDataStart);
    virtual int32_t PlaySound(const std::string& name);
    // Starts at output frame `frame` of the engine's clock, inside its block;
    // a frame already mixed starts with the next block.
    int32_t PlaySoundAt(const std::string& name, int64_t frame);
    // Ends the sound before output frame `frame`: that frame is its first silent one.
    int32_t StopSoundAt(int32_t soundId, int64_t frame);
    // Plays a file image as its file would play. type: an extension (".ogg"),
    // or empty to let the readers recognise the first bytes. 0 when no reader
    // takes it, as PlaySound.
    int32_t PlaySoundMemory(FileImage image, const std::string& type);
    // Decode a whole sound once into a new sample; its id (> 0). 0 when no
    // reader takes the name or type; raises when it cannot be read or is too large.
    int32_t LoadSample(const std::string& name);
    int32_t LoadSampleMemory(FileImage image, const std::string& type);
    // A new sound playing the sample, its id; raises for an unknown sample id.
    int32_t PlaySample(int32_t sampleId);
    // Opens the named sound (or a sound of the sample) now and queues it
    // after soundId's chain: it starts on the frame after the last sound's
    // last. Its id; 0 when no reader takes the name; raises for an unknown
    // sound or sample id, or a file that cannot be opened.
    int32_t QueueSound(int32_t soundId, const std::string& name);
    int32_t QueueSample(int32_t soundId, int32_t sampleId);
    // The id is invalid at once; the data goes once no sound plays it.
    int32_t FreeSample(int32_t sampleId);
    virtual int32_t SetFade(int32_t soundId, int32_t span, float firstVolume, float finalVolume);
    // Pan, groups and the master volume: each raises for a value outside
    // what it takes (gains.h), and for an unknown sound.
    int32_t SetPan(int32_t soundId, float pan);
    int32_t SetSoundGroup(int32_t soundId, int32_t group);
    int32_t SetGroupVolume(int32_t group, float volume);
    int32_t SetMasterVolume(float volume);
    // Pause, resume or stop every sound in the group now.
    int32_t PauseGroup(int32_t group);
    int32_t ResumeGroup(int32_t group);
    int32_t StopGroup(int32_t group);
    virtual void RefillBuffers();
    virtual void OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    virtual void Finish();
    // True when Finish gave up waiting for the audio thread: the engine must
    // then be left allocated, as the thread may still use it.
    bool Abandoned() const { return abandoned; }
    // The mixing mode from the next block on: kQualityExact or kQualityHigh;
    // raises for any other value. Sounds keep playing.
    int32_t SetQuality(int32_t quality);

    // VLW_SOUND_NONE, VLW_SOUND_PLAYING or VLW_SOUND_PAUSED.
    int32_t GetSoundState(int32_t soundId);
    // Milliseconds from the first sample, or -1 for no sound.
    int32_t TellSound(int32_t soundId);
    // A device that renders on request (offline) only: plays count blocks.
    // Raises for another device, a negative count, or a block the file cannot take (with the
    // system's reason).
    int32_t RenderBlocks(int32_t count);
    const std::string& DeviceName() const { return deviceName; }
    float OutputPeak(int32_t channel) const;

    // A sound's own format and the length of its data.
    struct SoundInfo {
        uint32_t rate;
        uint16_t channels;
        uint16_t bitsPerSample;
        int32_t durationMs;  // -1 when the source cannot tell
    };
    // Raises "Invalid Sound-Id" for an id that names no sound.
    SoundInfo GetSoundInfo(int32_t soundId);
    // Blocks kept queued on the device: the start-up silence and the latency of a change.
    static int32_t QueuedBlocks();
    // Blocks the device had to play late.
    uint64_t LateBlocks() const;
    // False while the device is lost and being tried again (blocks are paced in silence).
    bool DevicePlaying() const;
    // Bytes at the start of the last mixed block that carry sound.
    uint32_t MixedSoundBytes() const;
    // Output samples mixed at full scale since the start.
    uint64_t ClippedSamples() const;

    // The oldest waiting event; false when none waits. Host threads.
    bool PollEvent(Velmora_Event& out);
    // A descriptor readable while events wait, made on the first call and
    // closed by Finish; raises where the system has none.
    int EventDescriptor();
    // Posts message (wParam: the kind, lParam: the sound id) to window for
    // each event; window 0 posts no more. Raises where hosts have no windows.
    void SetEventWindow(uintptr_t hostWindow, uint32_t message);

private:
    // The steps of construction, in order.
    static uint64_t CheckBlock(uint32_t rate, uint8_t ch, uint8_t bits, int32_t bufferLength);
    void ReadSettings(const char* namedDevice);
    void MakeTimer();
    void TakeOutputFormat(uint32_t rate, uint8_t ch, uint8_t bits, uint64_t block);
    void AttachSources();
    void StartAudioThread();
    // Audio thread, at its start after OpenDevice: the mixer and its play buffers.
    void MakeMixer();
    uint32_t RunAndHandOver();
    uint32_t Run();
    void RunLoop();
    void WaitForStart();
    void ReleaseAll();
    // The open, published sound with this id; raises "Invalid Sound-Id" when none.
    Velmora_Filer& RequireSoundLocked(int32_t soundId);
    // After each refill, on the audio thread outside the engine lock: counts
    // late blocks, then raises the descriptor or posts to the event window.
    void NoticeEvents();
    // Audio thread: the device went away (lost) or plays again.
    void OnDeviceChange(bool lost);
    // Opens a taken reader (with an image, when given) and publishes it.
    // Starts at output frame `frame` (0: the next block).
    // queueAfter: a sound to queue it after instead (0: none).
    int32_t StartReader(Velmora_Filer* reader, const std::string& name, FileImage image,
                        int64_t frame = 0, int32_t queueAfter = 0);
    // Links a published sound after the last of soundId's chain, to wait for
    // it; when that sound ended meanwhile, it plays at once instead.
    void QueueAfterLocked(Velmora_Filer& source, int32_t soundId);
    // Takes the reader for an image: by its type, or by its first bytes.
    Velmora_Filer* SelectImageReaderLocked(const FileImage& image, const std::string& type);
    // Opens a taken reader alone, decodes it whole into a new sample and
    // names it; the reader is deleted either way.
    int32_t DecodeToSample(Velmora_Filer* reader, const std::string& name, FileImage image);
    // Moves out what no sound uses any more, so the caller frees it after the lock.
    std::vector<std::shared_ptr<const void>> TakeUnusedLocked();
    void KeepForSoundsLocked(std::shared_ptr<const void> data);
    // The factor a sound in the group takes: its volume times the master's.
    float GroupFactorLocked(int32_t group) const { return groupVolumes[group] * masterVolume; }
    // Gives every published sound (of one group, or all for -1) its group's factor.
    void ApplyGroupFactorsLocked(int32_t group);
    template <class Visit>
    void ForEachInGroupLocked(int32_t group, Visit visit);

    velmora::platform::Thread thread;
    velmora::platform::PcmFormat waveFormat;   // set by the audio thread before the loop
    Velmora_Mixer* mixer = nullptr;            // made on the audio thread
    Velmora_Window* window = nullptr;          // made on the audio thread
    velmora::platform::DeviceSpec deviceSpec;  // read-only after construction
    // Only for a device that renders on request: the time its blocks make.
    std::unique_ptr<velmora::platform::VirtualClock> virtualClock;
    std::unique_ptr<Velmora_Timer> ownedTimer;
    std::unique_ptr<velmora::platform::OutputDevice> device;  // opened on the audio thread
    std::unique_ptr<Velmora_ReadAhead> ownedReadAhead;        // made first, released last
    std::string deviceName;  // set before the loop; read-only after
    // The log lines for a loss and a return, made with deviceName.
    std::string deviceLostLine, deviceBackLine;

    // Start-up handshake: the audio thread reports that its loop runs, or why it could not start.
    enum class StartState { Starting, Running, Failed };
    std::mutex startLock;
    std::condition_variable startChanged;
    StartState startState = StartState::Starting;  // guarded by startLock
    std::string startError;                        // guarded by startLock
    bool finished = false;                         // host thread only
    bool abandoned = false;                        // host thread only
    // Who releases the engine once Finish has asked it to stop: Finish, or
    // the audio thread when Finish gave up waiting for it. Moved once.
    static constexpr int kEngineRunning = 0, kEngineEnded = 1, kEngineHandedOver = 2;
    std::atomic<int> ending{kEngineRunning};
    // The mixing mode: from VELMORA_QUALITY at construction, then
    // SetQuality; guarded by the engine lock once the audio thread runs.
    int32_t quality = 0;

    // How the host is told that events wait. The descriptor is made once by
    // a host call under noticeLock and closed by Finish after the audio thread
    // ends; the window and its message are one word (Windows is 32-bit) so the
    // audio thread never reads a torn pair.
    std::mutex noticeLock;
    std::atomic<int> eventDescriptor{-1};
    std::atomic<uint64_t> eventWindow{0};  // window << 32 | message
    uint64_t lateSeen = 0;                 // audio thread only: late blocks already posted
    // Samples by id, and the images and freed samples that playing sounds
    // still read: all guarded by the engine lock. A sound that ends on the
    // audio thread thus never drops the last reference, so large data is
    // always freed on a host thread (by the next memory or sample call, or
    // VLW_Finish).
    std::map<int32_t, SampleRef> samples;
    // Each group's volume and the master volume; guarded by the engine lock.
    float groupVolumes[kGroups] = {};
    float masterVolume = 1.0f;
    int32_t lastSampleId = 0;  // ids are never reused
    std::vector<std::shared_ptr<const void>> keptForSounds;
};
