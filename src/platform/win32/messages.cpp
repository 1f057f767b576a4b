#include "platform/messages.h"

#include <windows.h>
// after windows.h, which it needs
#include <mmsystem.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win32/thread_windows.h"

namespace velmora::platform {
namespace {

constexpr wchar_t kClassName[] = L"Velmora_Hidden";
constexpr UINT kCloseRequest = WM_APP + 0x1D0;  // asks the owner thread to destroy the window
const HBRUSH kBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(15));

static_assert(kWmUser == WM_USER && kWmQuit == WM_QUIT && kWmNull == WM_NULL);
static_assert(kMmWomOpen == MM_WOM_OPEN && kMmWomClose == MM_WOM_CLOSE &&
              kMmWomDone == MM_WOM_DONE);

// The procedures of the windows this module made, by handle.
struct Registry {
    std::mutex lock;
    std::unordered_map<HWND, std::shared_ptr<WindowProcedure>> procedures;  // guarded by lock
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::shared_ptr<WindowProcedure> Find(HWND window) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> held(registry.lock);
    auto found = registry.procedures.find(window);
    return found == registry.procedures.end() ? nullptr : found->second;
}

void Forget(HWND window) {
    std::shared_ptr<WindowProcedure> gone;  // released after the lock
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> held(registry.lock);
    auto found = registry.procedures.find(window);
    if (found == registry.procedures.end()) return;
    gone = std::move(found->second);
    registry.procedures.erase(found);
}

// C++ exceptions cannot unwind through the system's frames: a procedure that
// throws gets the default result.
LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kCloseRequest) {
        DestroyWindow(window);
        return 0;
    }
    std::shared_ptr<WindowProcedure> procedure = Find(window);
    if (!procedure || !*procedure) return DefWindowProcW(window, message, wParam, lParam);
    try {
        return (*procedure)(reinterpret_cast<WindowHandle>(window), message, wParam, lParam);
    } catch (...) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// This DLL's (or program's) own module: a class registered under the host's
// module would outlive an unloaded copy of the DLL and point into it.
HINSTANCE OwnModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&HiddenWindowProc), &module);
    return module;
}

// Registers the class at every window, as the engine always has (a second
// registration fails and is ignored), and unregisters it when the module is
// unloaded, so a later copy of the DLL registers its own procedure.
class HiddenClass {
public:
    void Register() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = 0;
        wc.lpfnWndProc = HiddenWindowProc;
        wc.hInstance = OwnModule();
        wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = kBackground;
        wc.lpszClassName = kClassName;
        wc.hIconSm = LoadIconW(nullptr, IDI_WINLOGO);
        RegisterClassExW(&wc);
    }
    ~HiddenClass() { UnregisterClassW(kClassName, OwnModule()); }
};

HiddenClass& TheClass() {
    static HiddenClass hidden;
    return hidden;
}

HWND AsHwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }

}  // namespace

WindowHandle OpenWindow(WindowProcedure procedure) {
    try {
        auto stored = std::make_shared<WindowProcedure>(std::move(procedure));
        TheClass().Register();
        HWND window = CreateWindowExW(0, kClassName, kClassName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                      OwnModule(), nullptr);
        if (!window) return 0;
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> held(registry.lock);
        registry.procedures[window] = std::move(stored);
        return reinterpret_cast<WindowHandle>(window);
    } catch (...) {
        return 0;
    }
}

// Windows destroys a window only on its own thread: from another one the
// owner is asked to, at its next look at its queue (a window whose thread has
// ended is already gone). Its procedure is dropped at once either way.
void CloseWindow(WindowHandle handle) {
    HWND window = AsHwnd(handle);
    if (!Find(window)) return;
    Forget(window);
    if (!IsWindow(window)) return;
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        DestroyWindow(window);
    } else {
        PostMessageW(window, kCloseRequest, 0, 0);
    }
}

void DestroyThreadWindows() {
    std::vector<HWND> mine;
    std::vector<std::shared_ptr<WindowProcedure>> gone;  // released after the lock
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> held(registry.lock);
        for (auto it = registry.procedures.begin(); it != registry.procedures.end();) {
            if (GetWindowThreadProcessId(it->first, nullptr) != GetCurrentThreadId()) {
                ++it;
                continue;
            }
            mine.push_back(it->first);
            gone.push_back(std::move(it->second));
            it = registry.procedures.erase(it);
        }
    }
    for (HWND window : mine) DestroyWindow(window);
}

// A closed window takes no more messages, even before its owner has destroyed it.
bool Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!Find(AsHwnd(window))) return false;
    return PostMessageW(AsHwnd(window), message, wParam, lParam) != 0;
}

intptr_t Send(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!Find(AsHwnd(window)) || !IsWindow(AsHwnd(window))) return 0;
    return SendMessageW(AsHwnd(window), message, wParam, lParam);
}

// A close asked for by another thread arrives as a posted message and ends a
// wait filtered on that window.
int NextMessage(Message& out, WindowHandle filter) {
    HWND window = AsHwnd(filter);
    for (;;) {
        if (window != nullptr && (!IsWindow(window) || GetWindowThreadProcessId(window, nullptr) !=
                                                           GetCurrentThreadId())) {
            return -1;
        }
        MSG message;
        const BOOL result = GetMessageW(&message, window, 0, 0);
        if (result == -1) return -1;
        if (result != 0 && message.message == kCloseRequest) {
            DestroyWindow(message.hwnd);
            continue;
        }
        out.window = reinterpret_cast<WindowHandle>(message.hwnd);
        out.message = message.message;
        out.wParam = message.wParam;
        out.lParam = message.lParam;
        return result == 0 ? 0 : 1;
    }
}

intptr_t Dispatch(const Message& message) {
    MSG m{};
    m.hwnd = AsHwnd(message.window);
    m.message = message.message;
    m.wParam = message.wParam;
    m.lParam = message.lParam;
    return DispatchMessageW(&m);
}

void PostQuit() { PostQuitMessage(0); }

intptr_t DefaultResult(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return DefWindowProcW(AsHwnd(window), message, wParam, lParam);
}

}  // namespace velmora::platform
