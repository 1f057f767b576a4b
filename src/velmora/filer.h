#pragma once
// The sound source base and its loop records: every source, free readers
// included, lives in one class-wide list, newest first (velmora/readers.h
// picks from it). Sources and the list are guarded by the engine lock once an
// engine runs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pcm_format.h"
#include "velmora.h"
#include "velmora/core.h"
#include "velmora/gains.h"
#include "velmora/inputfile.h"
#include "velmora/linklist.h"

// How a reader counts positions, so a sound decoded once into memory seeks,
// tells and ends as the same sound read from its file:
//   DataBytes     bytes of stored data: seeks from the start or the current
//                 position in whole frames, past the end allowed (the WAVE reader);
//   StreamFrames  frames from the stream's start: every seek counts from the
//                 start, one at or past the end is ignored (the Vorbis reader);
//   DecodedFrames frames from the stream's start: seeks from the start or the
//                 current position, none before the first frame, one at or past
//                 the end leaves the stream at its end (the streams a decoding
//                 library reads: velmora/readers/decoded_stream.h).
enum class PositionRule { DataBytes, StreamFrames, DecodedFrames };

// The float bytes-per-millisecond the byte-counting rule divides and multiplies by.
float BytesPerMillisecond(uint32_t rate, uint16_t channels, uint16_t bitsPerSample);

struct LoopInfo {
    int32_t loopEnd;    // milliseconds at which the source jumps back, or VLW_LOOP_TO_END
    int32_t loopStart;  // milliseconds from the first sample it jumps back to
    int32_t loopCount;  // jumps before the loop is finished, or VLW_LOOP_FOREVER
};

// One playable sound, or a free reader waiting to be taken.
class Velmora_HighVoice;
class DecodedStream;

class Velmora_Filer : public Velmora_Object, public InstanceLinks<Velmora_Filer> {
public:
    static InstanceList<Velmora_Filer>& List();

    // Closes the file, releases every effect aimed at this source, unlinks.
    ~Velmora_Filer() override;

    virtual float GetVolume() const { return volume; }
    virtual void SetVolume(float v);
    // Playback speed as a ratio of the sound's own rate (pitch follows it);
    // the caller checks the range. 1.0 plays as the sound's rate says.
    float GetPitch() const { return pitch; }
    // The pitch is other than 1.0: one byte's test for the mixer.
    bool Pitched() const { return pitched; }
    void SetPitch(float ratio) {
        pitch = ratio;
        pitched = ratio != 1.0f;
        controlled = controlled || pitched;
    }
    // Host thread, under the engine lock: the pan's factors are worked out
    // here for the source's channels and the output's, so a block only multiplies.
    void SetPan(float pan);
    float GetPan() const { return pan; }
    // The group's volume times the master volume, set by the engine whenever
    // either changes or the sound joins another group.
    void SetGroup(int32_t value, float factor) {
        group = value;
        groupFactor = factor;
        NoteShaped();
    }
    int32_t GetGroup() const { return group; }
    // A pan or a group factor is in force: the mixer then takes Gains().
    bool Shaped() const { return shaped; }
    // Each output channel's gain for the next block: the volume times the
    // group factor, times the pan's factor. 1, 1 for a sound that uses none.
    ChannelGains Gains() const {
        const float own = GetVolume();
        if (!shaped) return ChannelGains{own, own};
        const float v = ScaledGain(own, groupFactor);
        return ChannelGains{ScaledGain(v, panFactors.left), ScaledGain(v, panFactors.right)};
    }
    virtual int32_t Open(const std::string& name) = 0;
    virtual void Seek(int32_t position, bool fromDataStart) = 0;
    virtual int32_t Read(uint8_t* buffer, int32_t size) = 0;
    // Read without a copy, for a source whose data lies in memory: the next
    // bytes as Read would deliver them (got says how many), valid until the
    // source's next call; null, and nothing read, for any other source.
    virtual const uint8_t* ReadView(int32_t /*size*/, int32_t& got) {
        got = 0;
        return nullptr;
    }
    virtual int32_t Tell() = 0;
    virtual void Close() = 0;
    virtual bool IsEnd() = 0;
    virtual void CreateSpare() = 0;
    virtual uint32_t GetRate() const { return rate; }
    virtual uint32_t GetBytesPerSecond() const { return bytesPerSecond; }
    virtual uint16_t GetChannels() const { return channels; }
    virtual uint16_t GetBitsPerSample() const { return bitsPerSample; }
    uint32_t GetFrameBytes() const {
        return velmora::platform::FrameBytes(channels, bitsPerSample);
    }
    // Milliseconds of data from the first sample to the end; -1 when unknown.
    virtual int32_t DurationMs() { return -1; }
    // Frames from the first sample to the read position; -1 when unknown.
    virtual int64_t TellFrames() { return -1; }
    virtual void LogFormat() const;
    virtual int32_t AddLoopInfo(const LoopInfo& loop);
    virtual void Pause() { paused = true; }
    virtual void Resume() { paused = false; }
    virtual bool IsPaused() const { return paused; }
    virtual bool IsReady() const { return ready.load(std::memory_order_acquire); }
    virtual bool IsOpen() const { return file != nullptr; }
    virtual int32_t GetId() const { return id; }
    // Loop points and end of data, once per mixed block. May delete this
    // source: true when it did (the sound ended).
    virtual bool AfterBlock();
    // Tells the host the sound ends, and why (kEnd*); audio thread.
    void PostEnd(int32_t reason);
    virtual void ComputeBytesPerSecond();
    // Rounds a byte count up (toward +infinity) to whole sample frames.
    virtual int32_t AlignToFrame(int32_t count) const;

    const std::vector<std::string>& Extensions() const { return extensions; }
    virtual PositionRule GetPositionRule() const { return PositionRule::StreamFrames; }
    // The next Open reads this image instead of the named file; the name then
    // only labels its messages. Set by the thread that took the reader.
    void SetImage(FileImage image) { pendingImage = std::move(image); }

    // Read for the high-quality mode: a read that reaches the loop in force's
    // end (the end of the data, or its end in milliseconds as a frame) jumps
    // back and goes on from the loop start, counting as AfterBlock counts.
    int32_t ReadLooping(uint8_t* buffer, int32_t size);
    // The same without a copy where it can be: the source's own bytes when
    // they lie in memory and no loop point falls inside the read (got says
    // how many, valid until the source's next call); otherwise read into
    // buffer as ReadLooping reads, which is then what is returned.
    const uint8_t* ReadLoopingView(uint8_t* buffer, int32_t size, int32_t& got);
    Velmora_HighVoice* HighVoice() const { return highVoice.get(); }
    bool IsReleaseRequested() const { return releaseRequested; }
    void SetHighVoice(std::unique_ptr<Velmora_HighVoice> voice);
    // Set while a sample is decoded in the high mode, by the one thread that
    // decodes it before the source is published.
    void SetRoundedReads(bool value) { roundedReads = value; }
    // Set before Open for a reader read whole into a sample on the host
    // thread: it is never played, so nothing is read ahead for it.
    void SetReadWhole() { readWhole = true; }

    // The output frames (the engine's clock) at which the sound starts and
    // stops, for starts and stops placed inside a block; Timed() is false
    // while neither is set, so the mixer passes by at one test.
    void StartAt(int64_t frame) {
        startFrame = frame;
        timed = timed || frame > 0;
        controlled = controlled || timed;
    }
    void StopAt(int64_t frame) {
        stopFrame = frame;
        timed = controlled = true;
    }
    int64_t StartFrame() const { return startFrame; }
    int64_t StopFrame() const { return stopFrame; }
    bool Timed() const { return timed; }
    static constexpr int64_t kNever = INT64_MAX;
    // True once a control the mixer's plain path leaves out is in use (a
    // start or stop frame, a pitch, a place in a chain): that path passes
    // every other sound by at this one test.
    bool Controlled() const { return controlled; }

    // Gapless chains. A queued sound waits ("held": the mixer passes it by)
    // until the sound before it ends, then starts on the frame after that
    // one's last. Each sound names the one queued after it (0: none) and,
    // while held, the one it waits for; sounds are linked by id, so a link
    // to a sound that ended finds nothing.
    int32_t QueuedNext() const { return queuedNext; }
    void SetQueuedNext(int32_t soundId) {
        queuedNext = soundId;
        controlled = controlled || soundId != 0;
    }
    bool IsHeld() const { return waitingFor != 0; }
    int32_t WaitingFor() const { return waitingFor; }
    void WaitFor(int32_t soundId) {
        waitingFor = soundId;
        controlled = controlled || soundId != 0;
    }
    // Ends the wait: the sound starts at output frame `frame`.
    void StartQueued(int64_t frame) {
        waitingFor = 0;
        StartAt(frame);
    }

    // A taken reader is "opening" while the host thread runs its Open without
    // the engine lock; the mixer and FindSource pass over it until the engine
    // publishes it under the lock.
    void SetOpening(bool value) { opening = value; }
    bool IsOpening() const { return opening; }

protected:
    explicit Velmora_Filer(const char* className);

    // Takes the format a decoded stream delivers, logs it and sets ready: the
    // last step of an Open that reads through a decoding library.
    void TakeFormatOf(const DecodedStream& stream);
    // True in the high mode, whose reads round where the exact mode cuts, and
    // while a sample is decoded in it.
    bool ReadsRounded() const { return highVoice != nullptr || roundedReads; }

    void NoteShaped() { shaped = groupFactor != 1.0f || !(panFactors == ChannelGains{}); }
    // Jumps back to the loop in force's start and counts the jump; false when
    // the jump leaves the source at its end.
    bool JumpBack();
    void PostLoopJump(const LoopInfo& loop);
    // The loop in force ends in milliseconds and the read position has reached it.
    bool AtLoopEnd();
    // The stream Open reads: the image set before it, or the named file.
    std::unique_ptr<InputFile> OpenInput(const std::string& name);
    // Bytes from the read position to the loop in force's end, or size when
    // that end is the data's or the position is unknown.
    int32_t BytesToLoopEnd(int32_t size);

    std::string fileName;
    // Set by Open; kept after Close until destruction. While the source is
    // opening only the thread running Open touches it, otherwise the engine lock.
    std::unique_ptr<InputFile> file;
    FileImage pendingImage;               // from SetImage until OpenInput takes it
    std::vector<std::string> extensions;  // lower case, no dot
    uint32_t rate = 0;                    // frames per second
    uint32_t bytesPerSecond = 0;
    uint16_t bitsPerSample = 0;
    uint16_t channels = 0;
    int32_t id = 0;
    std::vector<LoopInfo> loops;   // in the order added
    int32_t currentLoop = -1;      // index into loops of the loop in force, or -1
    int32_t currentLoopIndex = 0;  // index in loops of the loop in force last
    int32_t loopRepeats = 0;       // jumps already made for the current loop
    float volume = 1.0f;
    // Pan and group: set by host threads, read by the mixer, under the engine lock.
    float pan = 0.0f;
    ChannelGains panFactors;  // from pan, for this source's and the output's channels
    int32_t group = 0;
    float groupFactor = 1.0f;  // the group's volume times the master volume
    bool shaped = false;       // a pan or a group factor is in force: Gains() multiplies
    float pitch = 1.0f;        // guarded by the engine lock
    bool pitched = false;      // guarded by the engine lock
    bool paused = false;
    std::atomic<bool> ready{false};  // set last by Open, after every format field
    bool opening = false;            // guarded by the engine lock
    int64_t startFrame = 0;          // guarded by the engine lock
    int64_t stopFrame = kNever;      // guarded by the engine lock
    bool timed = false;              // guarded by the engine lock
    bool controlled = false;         // guarded by the engine lock
    int32_t queuedNext = 0;          // guarded by the engine lock
    int32_t waitingFor = 0;          // guarded by the engine lock
    // The high-quality mode's state of this source, or null; guarded by the engine lock.
    std::unique_ptr<Velmora_HighVoice> highVoice;
    bool roundedReads = false;  // see SetRoundedReads
    bool readWhole = false;     // see SetReadWhole
};

// A real number truncated toward zero into 32 bits, saturating at either end;
// NaN gives 0.
int32_t TruncateToInt32(double value);
