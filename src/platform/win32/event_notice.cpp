/*
 * Posts messages to a host's window through PostMessageW; opening an event descriptor fails with a
 * message naming the alternative, and the other descriptor calls do nothing.
 */
#include "platform/event_notice.h"

#include <windows.h>

namespace velmora::platform {

int OpenEventDescriptor(std::string& error) {
    error = "Event descriptors need a POSIX system: use VLW_SetEventWindow";
    return -1;
}

void RaiseEventDescriptor(int) {}
void ClearEventDescriptor(int) {}
void CloseEventDescriptor(int) {}

bool HostWindowsExist() { return true; }

bool PostToHostWindow(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return PostMessageW(reinterpret_cast<HWND>(window), message, wParam, lParam) != 0;
}

}  // namespace velmora::platform
