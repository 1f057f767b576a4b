#include "velmora/events.h"

#include <cstdint>

uint32_t Velmora_EventQueue::Room() const {
    return kCapacity - static_cast<uint32_t>(head.load(std::memory_order_relaxed) -
                                             tail.load(std::memory_order_acquire));
}

void Velmora_EventQueue::Place(const Velmora_Event& event) {
    const uint64_t at = head.load(std::memory_order_relaxed);
    ring[at % kCapacity] = event;
    head.store(at + 1, std::memory_order_release);
}

// The last slot is kept for the overflow event, and while events are being
// lost none is placed after them, so the overflow stands where they would.
void Velmora_EventQueue::Post(int32_t kind, int32_t soundId, int32_t detail, int64_t time) {
    // Room for the overflow and this event: the loss is over.
    if (lost > 0 && Room() >= 2) PlaceOverflow(time);
    if (lost > 0 || Room() < 2) {
        if (lost < INT32_MAX) ++lost;
        return;
    }
    Place(Velmora_Event{kind, soundId, detail, time});
}

void Velmora_EventQueue::PlaceOverflow(int64_t time) {
    if (Room() < 1) return;
    Place(Velmora_Event{kEventOverflow, 0, static_cast<int32_t>(lost), time});
    lost = 0;
}

uint32_t Velmora_EventQueue::Flush(int64_t time) {
    if (lost > 0) PlaceOverflow(time);
    const uint64_t now = head.load(std::memory_order_relaxed);
    const auto posted = static_cast<uint32_t>(now - flushedHead);
    flushedHead = now;
    return posted < kCapacity ? posted : kCapacity;
}

Velmora_Event Velmora_EventQueue::Recent(uint32_t back) const {
    return ring[(head.load(std::memory_order_relaxed) - 1 - back) % kCapacity];
}

bool Velmora_EventQueue::Poll(Velmora_Event& out) {
    std::lock_guard<std::mutex> guard(pollLock);
    const uint64_t at = tail.load(std::memory_order_relaxed);
    if (at == head.load(std::memory_order_acquire)) return false;
    out = ring[at % kCapacity];
    tail.store(at + 1, std::memory_order_release);
    return true;
}

bool Velmora_EventQueue::Waiting() const {
    return tail.load(std::memory_order_acquire) != head.load(std::memory_order_acquire);
}
