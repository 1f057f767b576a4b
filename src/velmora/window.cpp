/*
 * Opens a platform window and routes its messages to the object that owns it. The platform hands
 * WindowProc only a window handle, so the function searches a list shared by all instances for the
 * object holding that handle and calls its handler. An object is in that list only between the end
 * of its constructor and the start of its destructor.
 */
#include "velmora/window.h"

namespace {
constexpr const char* kClassName = "velmora.window.Velmora_Window";
}

namespace vp = velmora::platform;

InstanceList<Velmora_Window>& Velmora_Window::List() {
    static InstanceList<Velmora_Window> list;
    return list;
}

// Linked only once nothing can fail any more: an object whose constructor
// throws is freed without its destructor, so it must not stay in the list.
Velmora_Window::Velmora_Window() : Velmora_Object(kClassName) {
    handle = vp::OpenWindow(&Velmora_Window::WindowProc);
    if (!handle) RaiseError("Creating Window");
    List().Link(this);
}

Velmora_Window::~Velmora_Window() {
    // Unlinked before the window closes, so a message sent by the closing itself no longer finds
    // this half-destroyed object.
    List().Unlink(this);
    if (handle) vp::CloseWindow(handle);
}

intptr_t Velmora_Window::WindowProc(vp::WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam) {
    Velmora_Window* window =
        List().Find([hwnd](const Velmora_Window& w) { return w.handle == hwnd; });
    // Messages that arrive while OpenWindow is still running end here too, since the object is
    // linked only afterwards.
    if (!window) return vp::DefaultResult(hwnd, message, wParam, lParam);
    switch (message) {
        case vp::kWmUser:
            if (window->handler) window->handler(message, wParam, lParam);
            return vp::DefaultResult(hwnd, message, wParam, lParam);
        case vp::kMmWomOpen:
        case vp::kMmWomClose:
        case vp::kMmWomDone:
        case vp::kDeviceLost:
        case vp::kDeviceBack:
            if (window->handler) window->handler(message, wParam, lParam);
            return 0;
        default:
            return vp::DefaultResult(hwnd, message, wParam, lParam);
    }
}
