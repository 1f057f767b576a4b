#pragma once
// A thread that owns a window and pumps its messages the way the engine's
// audio thread does, for device tests: device notices reach a handler there
// and are recorded, so a test can wait for them instead of sleeping.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "platform/device_table.h"
#include "platform/messages.h"
#include "platform/thread.h"

namespace platformtest {

using namespace velmora::platform;

struct Notice {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// One block with its own bytes.
struct Block {
    BlockHeader header;
    std::vector<uint8_t> bytes;
    explicit Block(size_t size) : bytes(size) {
        header.data = bytes.data();
        header.bufferLength = static_cast<uint32_t>(size);
        header.flags = kBlockBeginLoop | kBlockEndLoop;
    }
    bool InQueue() const { return (header.flags.load() & kBlockInQueue) != 0; }
    bool Done() const { return (header.flags.load() & kBlockDone) != 0; }
};

inline PcmFormat Format(uint32_t rate, uint16_t channels, uint16_t bits) {
    return MakePcmFormat(rate, channels, bits);
}

// Recognisable bytes for block number n.
inline std::vector<uint8_t> Pattern(uint32_t n, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(n * 37 + i * 11 + (i >> 8));
    return bytes;
}

class AudioLoop {
public:
    using Handler = std::function<void(const Notice&)>;  // runs on the loop thread

    explicit AudioLoop(Handler handler = {}) : onNotice(std::move(handler)) {
        std::promise<WindowHandle> made;
        std::future<WindowHandle> ready = made.get_future();
        thread.Start([this, &made] {
            bool stop = false;
            WindowHandle own =
                OpenWindow([this, &stop](WindowHandle, uint32_t m, uintptr_t w, intptr_t l) {
                    return Procedure(stop, m, w, l);
                });
            made.set_value(own);
            Message msg;
            while (!stop && NextMessage(msg, own) > 0) Dispatch(msg);
            return 0u;
        });
        window = ready.get();
    }
    ~AudioLoop() { Stop(); }

    WindowHandle Window() const { return window; }

    // Runs work on the loop thread and returns once it has run.
    void Run(const std::function<void()>& work) {
        Send(window, kRunMessage, 0, reinterpret_cast<intptr_t>(&work));
    }

    // As the engine shuts down: the stop request, a wake-up, the join.
    void Stop() {
        if (stopped) return;
        Send(window, kWmUser, 0, 0);
        Post(window, kWmNull, 0, 0);
        thread.Join();
        stopped = true;
    }

    std::vector<Notice> Notices() {
        std::lock_guard<std::mutex> held(lock);
        return notices;
    }

    // Waits (with a generous guard against hanging) until done(notices) holds.
    std::vector<Notice> WaitFor(const std::function<bool(const std::vector<Notice>&)>& done) {
        std::unique_lock<std::mutex> held(lock);
        if (!arrived.wait_for(held, std::chrono::seconds(60), [&] { return done(notices); })) {
            ADD_FAILURE() << "the awaited notices never came";
        }
        return notices;
    }

    static size_t Count(const std::vector<Notice>& list, uint32_t message) {
        size_t n = 0;
        for (const Notice& notice : list) n += notice.message == message;
        return n;
    }

private:
    static constexpr uint32_t kRunMessage = kWmUser + 1;

    intptr_t Procedure(bool& stop, uint32_t message, uintptr_t wParam, intptr_t lParam) {
        if (message == kWmUser) {
            stop = true;
        } else if (message == kRunMessage) {
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
        } else if (message == kMmWomOpen || message == kMmWomDone || message == kMmWomClose) {
            if (onNotice) onNotice(Notice{message, wParam, lParam});
            std::lock_guard<std::mutex> held(lock);
            notices.push_back(Notice{message, wParam, lParam});
            arrived.notify_all();
        }
        return 0;
    }

    Handler onNotice;
    Thread thread;
    WindowHandle window = 0;
    bool stopped = false;  // test thread only
    std::mutex lock;       // guards notices
    std::condition_variable arrived;
    std::vector<Notice> notices;
};

}  // namespace platformtest
