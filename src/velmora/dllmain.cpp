// The Windows DLL's entry point: the load-time set-up on process attach and
// nothing else. The engine is released by VLW_Finish, never at unload.

#include <windows.h>

#include "velmora/library.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            PrepareLibrary();
            return TRUE;
        case DLL_PROCESS_DETACH:
            return TRUE;
        default:
            return FALSE;  // thread attach and detach; Windows ignores the result
    }
}
