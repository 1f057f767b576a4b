#pragma once
// How a host learns that engine events wait without polling for them: a
// descriptor that is readable while they wait (POSIX), or a message posted
// to a window of the host's own (Windows).

#include <cstdint>
#include <string>

namespace velmora::platform {

// A new descriptor, not readable yet; -1 with the reason in error where the
// system has none or it cannot be made.
int OpenEventDescriptor(std::string& error);
// Any thread; never blocks. Makes the descriptor readable.
void RaiseEventDescriptor(int descriptor);
// Makes it unreadable until the next raise.
void ClearEventDescriptor(int descriptor);
void CloseEventDescriptor(int descriptor);

// Whether this system's hosts have windows that can be posted to.
bool HostWindowsExist();
// Any thread; never blocks. False when the window is gone or there are none.
bool PostToHostWindow(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace velmora::platform
