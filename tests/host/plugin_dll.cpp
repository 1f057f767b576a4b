// A plug-in DLL of a host, as plug-ins are written: it imports VELMORA.DLL and
// calls it from its own entry point, where the loader lock is held. What it
// should do there comes from VELMORA_TEST_PLUGIN ("initialize" at attach,
// "finish" at detach); what happened goes to the host's report.

#include <windows.h>

#include <cstring>

#include "plugin_report.h"
#include "velmora.h"

namespace {

PluginReport* report = nullptr;  // the host's, set before the detach
VLW_Engine* engine = nullptr;

bool Asked(const char* action) {
    char value[32] = "";
    const DWORD length = GetEnvironmentVariableA("VELMORA_TEST_PLUGIN", value, sizeof value);
    return length > 0 && length < sizeof value && std::strcmp(value, action) == 0;
}

void Record(PluginReport& into, ULONGLONG began) {
    into.milliseconds = GetTickCount64() - began;
    std::strncpy(into.error, VLW_GetLastError(), sizeof into.error - 1);
}

}  // namespace

extern "C" {
__declspec(dllexport) PluginReport attachReport;
}

extern "C" __declspec(dllexport) void PluginReportTo(PluginReport* host) { report = host; }

extern "C" __declspec(dllexport) int PluginStart() {
    engine = VLW_Initialize(22050, 1, 16, 20);
    return engine ? 1 : 0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && Asked("initialize")) {
        const ULONGLONG began = GetTickCount64();
        engine = VLW_Initialize(22050, 1, 16, 20);
        attachReport.engine = engine;
        Record(attachReport, began);
    }
    if (reason == DLL_PROCESS_DETACH && Asked("finish") && report) {
        const ULONGLONG began = GetTickCount64();
        VLW_Finish(engine);
        Record(*report, began);
        report->finished = 1;
    }
    return TRUE;
}
