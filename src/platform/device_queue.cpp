/*
 * Keeps written blocks in a list linked through the blocks themselves, so queueing allocates
 * nothing. Write appends at the tail; PopLocked takes from the head and marks the block played,
 * leaving its notice to the caller.
 */
#include "platform/device_queue.h"

#include <chrono>

namespace velmora::platform {

uint64_t FramesToNanoseconds(uint64_t frames, uint32_t rate) {
    // Whole seconds and the rest apart, so no product needs more than 64 bits.
    constexpr uint64_t kNsPerSecond = 1000000000u;
    // For 96001 frames at 48000 Hz, two whole seconds plus one frame's 20833 ns give 2000020833.
    // The rate must not be zero.
    return frames / rate * kNsPerSecond + frames % rate * kNsPerSecond / rate;
}

uint64_t MonotonicNow() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

QueuedDevice::QueuedDevice(const PcmFormat& pcm, WindowHandle window)
    : format(pcm), notify(window) {}

bool QueuedDevice::Prepare(BlockHeader& block) {
    if (block.data == nullptr && block.bufferLength != 0) return false;
    block.flags.fetch_or(kBlockPrepared, std::memory_order_acq_rel);
    return true;
}

bool QueuedDevice::Write(BlockHeader& block) {
    if (block.data == nullptr || FramesOf(block) == 0) return false;
    std::lock_guard<std::mutex> held(lock);
    uint32_t flags = block.flags.load(std::memory_order_acquire);
    // A block already in the queue is refused, because linking it twice would overwrite its next
    // pointer and break the list.
    if (closed || (flags & kBlockPrepared) == 0 || (flags & kBlockInQueue) != 0) return false;
    MarkQueued(block);
    block.next = nullptr;
    if (tail != nullptr) {
        tail->next = &block;
    } else {
        head = &block;
    }
    tail = &block;
    changed.notify_all();
    return true;
}

void QueuedDevice::Post(uint32_t message, intptr_t lParam) const {
    platform::Post(notify, message, DeviceValue(), lParam);
}

BlockHeader* QueuedDevice::PopLocked() {
    BlockHeader* block = head;
    if (block == nullptr) return nullptr;
    head = block->next;
    // Write tests tail to choose between appending and starting a new list, so it must not keep
    // pointing at a removed block.
    if (head == nullptr) tail = nullptr;
    // Unlinked before MarkPlayed, after which the engine may reuse the block.
    block->next = nullptr;
    MarkPlayed(*block);
    return block;
}

void QueuedDevice::ReturnAllLocked() {
    while (BlockHeader* block = PopLocked()) Post(kMmWomDone, reinterpret_cast<intptr_t>(block));
}

}  // namespace velmora::platform
