#include "platform/thread.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <utility>

#include "platform/win32/thread_windows.h"

namespace velmora::platform {

using Body = std::function<uint32_t()>;

namespace {

// What the owner and the thread share: either may be the last to let go.
struct Shared {
    ~Shared() {
        if (handle) CloseHandle(handle);
        if (done) CloseHandle(done);
        if (began) CloseHandle(began);
    }
    HANDLE handle = nullptr;
    DWORD id = 0;
    HANDLE began = nullptr;  // set once the thread has claimed its body
    HANDLE done = nullptr;   // set once the body has returned and its windows are gone
    // Pending until the thread claims the body (Running) or Start calls it off
    // (Abandoned); whichever moves it first decides.
    std::atomic<int> phase{0};
    std::atomic<uint32_t> exitCode{0};
};

constexpr int kPending = 0, kRunning = 1, kAbandoned = 2;
// A thread does not begin while its creator holds the loader lock (inside a
// DLL entry point); Start calls it off after this long.
constexpr DWORD kBeginBoundMs = 2000;
// After its "done" signal a thread needs only to release its module reference
// and exit; a Join waits this long for that, unless the loader lock holds it.
constexpr DWORD kExitGraceMs = 200;

struct Launch {
    std::shared_ptr<Shared> state;
    Body body;
    HMODULE module;  // a reference of the thread's own, released as it exits
    bool proAudio;   // joins the "Pro Audio" multimedia class where there is one
};

// The multimedia class scheduler (MMCSS) raises a thread of the "Pro Audio"
// task above what SetThreadPriority can give, without starving the system.
// avrt.dll is loaded at run time: not every Windows (nor Wine) has it, and a
// refusal keeps the priority Start set.
class ProAudioTask {
public:
    ProAudioTask() {
        avrt = LoadLibraryW(L"avrt.dll");
        if (!avrt) return;
        using Join = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
        auto join = reinterpret_cast<Join>(
            reinterpret_cast<void*>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW")));
        DWORD index = 0;
        task = join ? join(L"Pro Audio", &index) : nullptr;
    }
    ~ProAudioTask() {
        using Leave = BOOL(WINAPI*)(HANDLE);
        if (task) {
            auto leave = reinterpret_cast<Leave>(
                reinterpret_cast<void*>(GetProcAddress(avrt, "AvRevertMmThreadCharacteristics")));
            if (leave) leave(task);
        }
        if (avrt) FreeLibrary(avrt);
    }
    ProAudioTask(const ProAudioTask&) = delete;
    ProAudioTask& operator=(const ProAudioTask&) = delete;

private:
    HMODULE avrt = nullptr;
    HANDLE task = nullptr;
};

// The module holding this code (the DLL, or a program linking the platform),
// with its reference count raised: it stays mapped until the thread is gone,
// even when a host frees the DLL without finishing the engine.
HMODULE ReferenceOwnModule() {
    HMODULE module = nullptr;
    static const char anchor = 0;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&anchor), &module)) {
        return nullptr;
    }
    return module;
}

DWORD WINAPI ThreadStart(LPVOID parameter) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(parameter));
    Shared& state = *launch->state;
    const HMODULE module = launch->module;
    DWORD code = 0xFFFFFFFFu;
    int pending = kPending;
    if (state.phase.compare_exchange_strong(pending, kRunning)) {
        SetEvent(state.began);
        try {
            std::unique_ptr<ProAudioTask> task;
            if (launch->proAudio) task = std::make_unique<ProAudioTask>();
            code = launch->body();
        } catch (...) {
            // An escaping exception would end the process; it ends the thread only.
        }
        launch->body = nullptr;
        DestroyThreadWindows();
        state.exitCode = code;
        SetEvent(state.done);
    }
    launch.reset();  // may be the last owner of the state
    // The code runs from the module until the very end, so the reference goes
    // with the thread's exit.
    if (module) FreeLibraryAndExitThread(module, code);
    return code;
}

}  // namespace

struct Thread::State : Shared {};

Thread::~Thread() {
    if (!state || !state->handle) return;
    if (state->id != GetCurrentThreadId()) Join();  // a body cannot join itself
}

bool Thread::Start(Body body, Priority priority) {
    if (IsRunning()) return false;
    try {
        auto started = std::make_shared<State>();
        started->began = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        started->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!started->began || !started->done) return false;
        auto launch = std::make_unique<Launch>(
            Launch{started, std::move(body), nullptr, priority == Priority::RealTime});
        launch->module = ReferenceOwnModule();
        started->handle = CreateThread(nullptr, 0, ThreadStart, launch.get(), 0, &started->id);
        if (!started->handle) {
            if (launch->module) FreeLibrary(launch->module);
            return false;
        }
        launch.release();  // the thread's now, whether it runs the body or not
        // Above normal threads, short of time-critical; a refusal changes nothing.
        if (priority == Priority::RealTime) {
            (void)SetThreadPriority(started->handle, THREAD_PRIORITY_HIGHEST);
        }
        if (WaitForSingleObject(started->began, kBeginBoundMs) != WAIT_OBJECT_0) {
            int pending = kPending;
            if (started->phase.compare_exchange_strong(pending, kAbandoned)) return false;
            WaitForSingleObject(started->began, INFINITE);  // claimed just now
        }
        state = std::move(started);
        exitCode = 0;
        return true;
    } catch (...) {
        return false;
    }
}

const char* Thread::StartFailure() {
    return "it did not begin within 2 seconds, or the system refused it (no thread begins while "
           "a DLL entry point runs, so an engine cannot start from one)";
}

// Unlike Sleep(0), yields to ready threads of lower priority too.
void Thread::PauseBriefly() { (void)SwitchToThread(); }

bool Thread::IsRunning() const {
    return state && state->handle && WaitForSingleObject(state->done, 0) == WAIT_TIMEOUT &&
           WaitForSingleObject(state->handle, 0) == WAIT_TIMEOUT;
}

// Waits for the body's "done" (or the thread's end, as at process exit), not
// for the exit itself, which the loader lock may hold back.
bool Thread::JoinFor(uint32_t milliseconds) {
    if (!state || !state->handle || state->id == GetCurrentThreadId()) return false;
    const HANDLE either[] = {state->done, state->handle};
    if (WaitForMultipleObjects(2, either, FALSE, milliseconds) == WAIT_TIMEOUT) return false;
    (void)WaitForSingleObject(state->handle, kExitGraceMs);
    exitCode = state->exitCode;
    return true;
}

bool Thread::Join() { return JoinFor(INFINITE); }

}  // namespace velmora::platform
