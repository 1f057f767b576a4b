#pragma once
// The hidden window the audio thread owns: the device's notices and the stop
// request reach the engine as messages to it, and it hands each of them to the
// handler its owner installed. Audio thread only, but for the release at
// shutdown after that thread has ended.

#include <cstdint>
#include <functional>

#include "platform/messages.h"
#include "velmora/core.h"
#include "velmora/linklist.h"

class Velmora_Window : public Velmora_Object, public InstanceLinks<Velmora_Window> {
public:
    using Handler = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

    static InstanceList<Velmora_Window>& List();
    static intptr_t WindowProc(velmora::platform::WindowHandle hwnd, uint32_t message,
                               uintptr_t wParam, intptr_t lParam);

    // Raises "Creating Window" when the window cannot be made.
    Velmora_Window();
    ~Velmora_Window() override;

    virtual velmora::platform::WindowHandle GetHandle() const { return handle; }
    void SetHandler(Handler h) { handler = std::move(h); }

private:
    velmora::platform::WindowHandle handle = 0;
    Handler handler;  // installed by the owner before the device opens
};
