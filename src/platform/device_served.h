#pragma once
// A device thread of its own that plays the queue's front block on a system
// output (an ALSA PCM, a sound server's stream). When the output is lost, the
// blocks are paced in real time without it while it is opened again, as
// Recovery rules; the device posts kDeviceLost and kDeviceBack as it goes.

#include <atomic>
#include <mutex>
#include <string>

#include "platform/device_queue.h"
#include "platform/device_recovery.h"
#include "platform/thread.h"

namespace velmora::platform {

class ServedDevice : public QueuedDevice {
public:
    // The device thread drops what the output holds before the blocks go back.
    void Reset() override;
    // The thread closes the output before it ends. Each backend's destructor calls it.
    void Close() noexcept override;
    bool Playing() const override { return recovery.Playing(); }

protected:
    enum class Outcome { Played, Interrupted, Lost };

    ServedDevice(const PcmFormat& output, WindowHandle window);

    // Starts the device thread, which opens the output and then serves the
    // queue until Close; waits for the opening's outcome. noThread is the
    // message when the thread cannot be started.
    bool StartServing(const std::string& noThread, std::string& error);
    // A reset or a close is waiting: a wait on the output should end.
    bool Interrupted() const { return stopping.load() || resetRequested.load(); }

    // Device thread, without the queue's lock.
    // Opens the output at the start; false with the whole message.
    virtual bool OpenOutput(std::string& error) = 0;
    // Plays one block (its frames all taken by the output) unless interrupted or lost.
    virtual Outcome PlayBlock(const BlockHeader& block) = 0;
    // Drops what the output holds, for a reset; false when that loses it.
    virtual bool DropOutput() = 0;
    // After a loss: true once the output plays again.
    virtual bool ReopenOutput() = 0;
    // Closes the output as the thread ends.
    virtual void CloseOutput() = 0;
    // Any thread but the device's: wakes the device thread out of a wait on the output.
    virtual void Wake() = 0;

private:
    enum class Opening { Pending, Ready, Failed };

    uint32_t Run();
    void Serve();
    void ServeReset(std::unique_lock<std::mutex>& held);
    void MarkLostLocked();
    void TryAgain();

    std::mutex control;  // serializes Reset and Close
    Thread thread;       // started by StartServing, joined by Close

    // Device thread only (its Playing for any thread). Lost: no output for
    // now, the blocks are paced and the output tried again.
    Recovery recovery;
    Pacer pacer;

    // Guarded by lock.
    Opening opening = Opening::Pending;
    std::string openError;
    bool dry = true;  // the queue ran empty; pacing (when lost) restarts from now

    // Written under lock; read by the device thread without it while it plays.
    std::atomic<bool> stopping{false};
    std::atomic<bool> resetRequested{false};
};

}  // namespace velmora::platform
