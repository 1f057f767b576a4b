#pragma once
// The offline device: a WAV file (canonical 44-byte header, integer PCM in the
// output format) holding exactly the blocks played, in order. Nothing plays by
// itself: the host asks with Render, and each block advances a virtual clock by
// its duration, so a whole run is exact and repeatable.

#include <memory>
#include <string>

#include "platform/device_queue.h"
#include "platform/device_table.h"
#include "platform/output_file.h"

namespace velmora::platform {

// "offline:PATH": the table's row for this device.
extern const DeviceRow kOfflineDeviceRow;

class OfflineDevice final : public QueuedDevice, public RenderOnRequest {
public:
    // Creates (or truncates) the file. Null with a message when it cannot be
    // created or is not a regular file (a FIFO is refused without waiting).
    static std::unique_ptr<OutputDevice> Open(const std::string& path, const PcmFormat& format,
                                              WindowHandle notify, VirtualClock& clock,
                                              std::string& error);
    ~OfflineDevice() override { Close(); }

    // Host thread. Plays up to count blocks: each is written to the file, the
    // clock advances by its duration, it is marked played and kMmWomDone is
    // sent, so the window's thread has handled the notice (and written new
    // blocks) before the next block is played. Stops early when no block is
    // queued; returns the number played. The header is patched before returning.
    // -1 when the file cannot take a block (a full disk): the file then ends
    // after the last whole block, which its header covers.
    int32_t Render(int32_t count) override;
    std::string WriteError() const override { return writeError; }
    // Host thread, as Render. Queued blocks are returned unwritten.
    void Reset() override;
    void Close() noexcept override;
    std::string Name() const override { return "offline:" + path; }
    RenderOnRequest* Renderer() override { return this; }

private:
    OfflineDevice(const std::string& path, const PcmFormat& format, WindowHandle notify,
                  VirtualClock& clock);
    bool PatchHeader(std::string& reason);
    // Sends the notice for a played block; false when memory ran out and it
    // could only be posted (the render then stops before it is handled).
    bool Notify(BlockHeader* block);
    // Records why the file refused a write and cuts it back to its whole blocks.
    void FailWrite(const std::string& reason);

    const std::string path;
    VirtualClock& clock;
    // The fields below belong to the host thread (Render, Reset, Close).
    WriteOnlyFile file;
    uint64_t dataBytes = 0;
    uint64_t frames = 0;     // played so far; the clock has moved by exactly their duration
    std::string writeError;  // the last refused write, with the system's reason
};

}  // namespace velmora::platform
