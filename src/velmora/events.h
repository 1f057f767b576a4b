#pragma once
// What the engine tells its host: sounds that ended, loops that jumped,
// late blocks, device changes. The audio thread posts into a fixed ring
// and never waits or allocates; host calls take the events out in order.
// When the ring is full the events that do not fit are counted and one
// overflow event takes their place, once the host has made room for it.

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>

// Event kinds and details, as velmora.h numbers them.
constexpr int32_t kEventSoundEnded = 1;  // detail: kEnd*
constexpr int32_t kEventLoopJumped = 2;  // detail: jumps left, -1 for endless
constexpr int32_t kEventLateBlocks = 3;  // detail: blocks the device waited for since the last
constexpr int32_t kEventDevice = 4;      // detail: kDeviceLost or kDeviceBack
constexpr int32_t kEventOverflow = 5;    // detail: events lost for want of room

constexpr int32_t kEndFinished = 0;  // the data (and its loops) played out
constexpr int32_t kEndStopped = 1;   // a stop command
constexpr int32_t kEndError = 2;     // reading or converting it failed

constexpr int32_t kDeviceLost = 0;
constexpr int32_t kDeviceBack = 1;

struct Velmora_Event {
    int32_t kind = 0;
    int32_t soundId = 0;
    int32_t detail = 0;
    int64_t time = 0;  // output frames mixed before the block it happened in
};

class Velmora_EventQueue {
public:
    static constexpr uint32_t kCapacity = 256;

    // Audio thread. Never blocks, never allocates.
    void Post(int32_t kind, int32_t soundId, int32_t detail, int64_t time);
    // Audio thread, once per pass: places a pending overflow event when room
    // has come, and returns how many events were posted since the last call.
    uint32_t Flush(int64_t time);
    // The event posted count events before the newest; audio thread, for
    // notices about the events Flush just reported.
    Velmora_Event Recent(uint32_t back) const;

    // Host threads: the oldest waiting event; false when none waits.
    bool Poll(Velmora_Event& out);
    // Any thread: whether an event waits.
    bool Waiting() const;

private:
    uint32_t Room() const;
    void Place(const Velmora_Event& event);
    void PlaceOverflow(int64_t time);

    std::array<Velmora_Event, kCapacity> ring;
    std::atomic<uint64_t> head{0};  // written by the audio thread: events placed
    std::atomic<uint64_t> tail{0};  // written under pollLock: events taken
    std::mutex pollLock;            // host threads only
    uint32_t lost = 0;              // audio thread only: events not placed since the last overflow
    uint64_t flushedHead = 0;       // audio thread only: head at the last Flush
};
