#pragma once
// Windows and their message queues, in the manner the engine needs: a window
// belongs to the thread that made it; any thread may post to it or send to it
// (a send returns once the owner thread has handled the message); the owner
// thread gets messages from its queue and dispatches them to the window's
// procedure. Window handles are never reused within a process. When a thread
// ends, its windows are destroyed and its queue is freed.

#include <cstdint>
#include <functional>

namespace velmora::platform {

constexpr uint32_t kWmUser = 0x0400;
constexpr uint32_t kMmWomOpen = 0x03BB;
constexpr uint32_t kMmWomClose = 0x03BC;
constexpr uint32_t kMmWomDone = 0x03BD;
constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmNull = 0x0000;  // does nothing; posted to wake a waiting loop
// Posted by an output device when it goes away and when it is back.
constexpr uint32_t kDeviceLost = 0x0480;
constexpr uint32_t kDeviceBack = 0x0481;

using WindowHandle = uintptr_t;  // 0 is no window
using WindowProcedure =
    std::function<intptr_t(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam)>;

struct Message {
    WindowHandle window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Makes a window owned by the calling thread; 0 when it cannot be made.
WindowHandle OpenWindow(WindowProcedure procedure);
// Any thread (the engine destroys its window after the owner thread ended; a
// window already gone is left alone). Messages posted to it are dropped and
// senders waiting on it are released with result 0 (on Windows, which destroys
// a window on its own thread only, once its owner next looks at its queue).
void CloseWindow(WindowHandle window);
// Any thread. False when the window does not exist.
bool Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Any thread. On the owner thread the procedure runs at once; from another
// thread the call waits until the owner has handled the message, and returns 0
// without waiting when the window does not exist or is destroyed meanwhile.
intptr_t Send(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Owner thread: waits for the next posted message for this window (0: any of
// the thread's windows), handling sent messages while it waits. 1 for a
// message, 0 for a quit message (after the messages posted before it), -1 when
// the filter names no window of this thread or the window is destroyed meanwhile.
int NextMessage(Message& out, WindowHandle filter);
// Owner thread. Calls the window's procedure with the message; DefaultResult's
// result when the window has none or no longer exists.
intptr_t Dispatch(const Message& message);
// Posts the quit message to the calling thread's queue.
void PostQuit();
// The result a window gives for a message it does not handle: 0.
intptr_t DefaultResult(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace velmora::platform
