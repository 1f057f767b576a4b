/*
 * Runs an output on one thread that opens it, feeds it, reopens it after a loss and closes it.
 * StartServing waits for the result of the opening; Reset and Close set flags under the lock, wake
 * the thread and wait for it. Calls that open, play or drop the output run without the lock, so
 * writes go on. While the output is lost, blocks are paced by the monotonic clock instead.
 */
#include "platform/device_served.h"

namespace velmora::platform {

ServedDevice::ServedDevice(const PcmFormat& output, WindowHandle window)
    : QueuedDevice(output, window), recovery(window, DeviceValue()), pacer(output.samplesPerSec) {}

bool ServedDevice::StartServing(const std::string& noThread, std::string& error) {
    if (!thread.Start([this] { return Run(); }, Thread::Priority::RealTime)) {
        error = noThread;
        // Makes a later Close return at once instead of joining a thread that never started.
        closed = true;
        return false;
    }
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [&] { return opening != Opening::Pending; });
    if (opening == Opening::Ready) {
        Post(kMmWomOpen, 0);
        return true;
    }
    error = openError;
    closed = true;  // the thread has ended; nothing to announce at close
    held.unlock();
    thread.Join();
    return false;
}

uint32_t ServedDevice::Run() {
    std::string error;
    bool ready = false;
    // An exception must end as a failed opening: StartServing waits until opening leaves Pending.
    try {
        ready = OpenOutput(error);
    } catch (...) {
        error = "Cannot open the device";
    }
    {
        std::lock_guard<std::mutex> held(lock);
        opening = ready ? Opening::Ready : Opening::Failed;
        openError = error;
        changed.notify_all();
    }
    if (!ready) return 1;
    for (;;) {
        try {
            Serve();
            // Serve returns normally once stopping is set. After an exception its own lock has
            // been released by unwinding, so the handler can take it, and the loop enters Serve
            // again.
            break;
        } catch (...) {
            // A failure becomes a state; the thread goes on pacing.
            std::lock_guard<std::mutex> held(lock);
            MarkLostLocked();
        }
    }
    CloseOutput();
    return 0;
}

void ServedDevice::Serve() {
    std::unique_lock<std::mutex> held(lock);
    while (!stopping) {
        // Checked before the front is taken, so a block queued ahead of a reset is not started
        // after it.
        if (resetRequested) {
            ServeReset(held);
            continue;
        }
        if (head == nullptr) {
            dry = true;
            changed.wait(held);
            continue;
        }
        if (recovery.Lost()) {
            // Tried between blocks, and just while some are queued; until the next try is due, the
            // front block is paced in silence.
            if (recovery.Due(MonotonicNow())) {
                held.unlock();
                TryAgain();
                held.lock();
                continue;
            }
            PaceFrontLocked(held, pacer, dry, [&] { return stopping || resetRequested; });
            continue;
        }
        // Only this thread removes blocks, so the front stays while the lock is released.
        BlockHeader* block = head;
        held.unlock();
        const Outcome outcome = PlayBlock(*block);
        held.lock();
        // With any other outcome the block stays at the front. After a loss it is then paced from
        // its beginning; otherwise the loop checks for a stop or reset before offering it again.
        if (outcome == Outcome::Played) {
            Post(kMmWomDone, reinterpret_cast<intptr_t>(PopLocked()));
        } else if (outcome == Outcome::Lost) {
            MarkLostLocked();
        }
    }
}

void ServedDevice::ServeReset(std::unique_lock<std::mutex>& held) {
    held.unlock();
    // A lost output is not dropped again; a failed drop counts as a loss.
    const bool failed = !recovery.Lost() && !DropOutput();
    held.lock();
    if (failed) MarkLostLocked();
    ReturnAllLocked();
    dry = true;
    // Cleared in the same hold of the lock that empties the queue, so Reset returns after the
    // notices for its blocks are posted.
    resetRequested = false;
    changed.notify_all();
}

void ServedDevice::MarkLostLocked() {
    // Pacing restarts at the moment of the loss; a repeated report keeps the deadlines already
    // running.
    if (!recovery.Lost()) dry = true;
    recovery.MarkLost(MonotonicNow());
}

// Without the lock: opening may take a while, and the host's writes go on.
void ServedDevice::TryAgain() {
    const bool back = ReopenOutput();
    std::lock_guard<std::mutex> held(lock);
    if (!back) {
        // Read after the attempt, so the wait counts from its end, however long opening took.
        recovery.Failed(MonotonicNow());
        return;
    }
    recovery.MarkBack();
}

void ServedDevice::Reset() {
    // Held until the reset is served, so Close cannot end the thread this call waits for.
    std::lock_guard<std::mutex> serial(control);
    std::unique_lock<std::mutex> held(lock);
    if (closed) return;
    resetRequested = true;
    changed.notify_all();
    held.unlock();
    Wake();  // out of a wait on the output; never with the lock, which the thread may want
    held.lock();
    changed.wait(held, [&] { return !resetRequested.load(); });
}

void ServedDevice::Close() noexcept {
    std::lock_guard<std::mutex> serial(control);
    // The thread closes the output before it ends, and StopThread joins it before posting
    // kMmWomClose, so the output is already closed when that notice goes out.
    StopThread(
        thread, [this] { stopping = true; }, [this] { Wake(); });
}

}  // namespace velmora::platform
