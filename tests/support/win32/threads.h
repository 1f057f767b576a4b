#pragma once
// How many threads the calling process has, for tests and the test programs'
// main on Windows.

#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

namespace testsupport {

// Threads of this process still alive, the caller's included; 0 when the
// system cannot tell.
inline int ThreadsAlive() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace testsupport
