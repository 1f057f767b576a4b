#include "platform/thread.h"

#include <windows.h>

#include <memory>
#include <utility>

#include "platform/win32/thread_windows.h"

namespace velmora::platform {

using Body = std::function<uint32_t()>;

struct Thread::State {
    HANDLE handle = nullptr;  // owned; closed by the owner of the Thread
    DWORD id = 0;
};

namespace {

// The thread owns its body, so a body that drops its own Thread keeps running.
DWORD WINAPI ThreadStart(LPVOID parameter) {
    std::unique_ptr<Body> body(static_cast<Body*>(parameter));
    DWORD code = 0xFFFFFFFFu;
    try {
        code = (*body)();
    } catch (...) {
        // An escaping exception would end the process; it ends the thread only.
    }
    DestroyThreadWindows();
    return code;
}

}  // namespace

Thread::~Thread() {
    if (!state || !state->handle) return;
    if (state->id != GetCurrentThreadId()) Join();  // a body cannot join itself
    CloseHandle(state->handle);
}

bool Thread::Start(Body body, Priority priority) {
    if (IsRunning()) return false;
    try {
        auto started = std::make_shared<State>();
        auto owned = std::make_unique<Body>(std::move(body));
        started->handle = CreateThread(nullptr, 0, ThreadStart, owned.get(), 0, &started->id);
        if (!started->handle) return false;
        // Above normal threads, short of time-critical; a refusal changes nothing.
        if (priority == Priority::RealTime) {
            (void)SetThreadPriority(started->handle, THREAD_PRIORITY_HIGHEST);
        }
        owned.release();  // the thread's now
        if (state && state->handle) CloseHandle(state->handle);
        state = std::move(started);
        exitCode = 0;
        return true;
    } catch (...) {
        return false;
    }
}

// Unlike Sleep(0), yields to ready threads of lower priority too.
void Thread::PauseBriefly() { (void)SwitchToThread(); }

bool Thread::IsRunning() const {
    return state && state->handle && WaitForSingleObject(state->handle, 0) == WAIT_TIMEOUT;
}

bool Thread::Join() {
    if (!state || !state->handle || state->id == GetCurrentThreadId()) return false;
    WaitForSingleObject(state->handle, INFINITE);
    DWORD code = 0;
    if (GetExitCodeThread(state->handle, &code)) exitCode = code;
    return true;
}

}  // namespace velmora::platform
