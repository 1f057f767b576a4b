#pragma once
// What the test plug-in (plugin_dll.cpp) tells its host about the calls its
// entry point made.

#include <cstdint>

struct PluginReport {
    void* engine = nullptr;     // VLW_Initialize's result
    uint64_t milliseconds = 0;  // how long the call took
    char error[256] = "";       // VLW_GetLastError after it
    int finished = 0;           // 1 once VLW_Finish has returned
};
