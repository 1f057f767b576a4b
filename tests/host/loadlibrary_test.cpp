// Loads VELMORA.DLL at run time as a Windows host does: LoadLibraryW,
// GetProcAddress by the undecorated names, FreeLibrary. The environment is
// set with SetEnvironmentVariableW only, which the C runtime's getenv misses.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin_report.h"
#include "support/fixtures.h"
#include "support/win32/threads.h"
#include "velmora.h"

namespace {

constexpr wchar_t kLibrary[] = L"VELMORA.DLL";

const char* const kExports[] = {
    "VLW_Initialize", "VLW_PlaySound", "VLW_PlaySound_cs", "VLW_SeekSound", "VLW_AddLoopInfo",
    "VLW_PauseSound", "VLW_ResumeSound", "VLW_SetVolume", "VLW_SetFade", "VLW_Finish",
    "VLW_GetLastError", "VLW_StopSound", "VLW_GetSoundState", "VLW_TellSound", "VLW_RenderBlocks",
    "VLW_GetDeviceName", "VLW_GetOutputPeak", "VLW_GetSoundInfo", "VLW_GetBlockBytes",
    "VLW_GetQueuedBlocks", "VLW_GetLateBlocks", "VLW_GetMixedSoundBytes", "VLW_GetClippedSamples",
    "VLW_SetQuality", "VLW_GetVersion", "VLW_PollEvent", "VLW_GetEventFd", "VLW_SetEventWindow",
    "VLW_GetTime", "VLW_PlaySoundAt", "VLW_StopSoundAt", "VLW_PlaySoundMemory", "VLW_LoadSample",
    "VLW_LoadSampleMemory", "VLW_PlaySample", "VLW_FreeSample", "VLW_SetPan", "VLW_SetSoundGroup",
    "VLW_SetGroupVolume", "VLW_PauseGroup", "VLW_ResumeGroup", "VLW_StopGroup",
    "VLW_SetMasterVolume",
    // speed and chains
    "VLW_SetPitch", "VLW_QueueSound", "VLW_QueueSample"};

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // the test's paths are ASCII
}

void SetVariable(const wchar_t* name, const std::string& value) {
    ASSERT_TRUE(SetEnvironmentVariableW(name, Wide(value).c_str()));
}

// The engine's hidden window in this process (other test processes have theirs).
BOOL CALLBACK TakeHiddenWindow(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[32] = L"";
    GetClassNameW(window, name, 32);
    if (process != GetCurrentProcessId() || std::wstring(name) != L"Velmora_Hidden") return TRUE;
    GetWindowTextW(window, name, 32);
    if (std::wstring(name) != L"Velmora_Hidden") return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

HWND FindHiddenWindow() {
    HWND found = nullptr;
    EnumWindows(TakeHiddenWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The loaded DLL and the calls a host resolves by name.
struct Library {
    HMODULE module = LoadLibraryW(kLibrary);
    template <class F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
    decltype(&VLW_Initialize) initialize = Get<decltype(&VLW_Initialize)>("VLW_Initialize");
    decltype(&VLW_PlaySound_cs) play = Get<decltype(&VLW_PlaySound_cs)>("VLW_PlaySound_cs");
    decltype(&VLW_RenderBlocks) render = Get<decltype(&VLW_RenderBlocks)>("VLW_RenderBlocks");
    decltype(&VLW_GetDeviceName) deviceName =
        Get<decltype(&VLW_GetDeviceName)>("VLW_GetDeviceName");
    decltype(&VLW_GetSoundState) state = Get<decltype(&VLW_GetSoundState)>("VLW_GetSoundState");
    decltype(&VLW_TellSound) tell = Get<decltype(&VLW_TellSound)>("VLW_TellSound");
    decltype(&VLW_GetLastError) lastError = Get<decltype(&VLW_GetLastError)>("VLW_GetLastError");
    decltype(&VLW_Finish) finish = Get<decltype(&VLW_Finish)>("VLW_Finish");
    decltype(&VLW_GetLateBlocks) lateBlocks =
        Get<decltype(&VLW_GetLateBlocks)>("VLW_GetLateBlocks");
    decltype(&VLW_InitializeOn) initializeOn = Get<decltype(&VLW_InitializeOn)>("VLW_InitializeOn");
    decltype(&VLW_ListDevices) listDevices = Get<decltype(&VLW_ListDevices)>("VLW_ListDevices");
    decltype(&VLW_GetDeviceState) deviceState =
        Get<decltype(&VLW_GetDeviceState)>("VLW_GetDeviceState");
};

// The paced device that scripts/test-windows.sh starts: a PulseAudio null
// sink that Wine's waveOut and WASAPI play to in real time.
bool HavePacedDevice() {
    char paced[64] = "";
    return GetEnvironmentVariableA("VELMORA_TEST_PACED_DEVICE", paced, sizeof paced) != 0;
}

// Three rounds of load, play offline, finish and unload: each unload really
// removes the DLL, and the next load starts it afresh (ids from 1 again).
TEST(HostDll, LoadsPlaysAndUnloadsThreeTimes) {
    testsupport::TempDir dir;
    const std::string wav = dir.File("ramp.wav");
    testsupport::WriteFile(wav, testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(4410, 2)));
    const std::string log = dir.File("velmora.log");
    SetVariable(L"VELMORA_LOG", log);
    for (int round = 0; round < 3; ++round) {
        const std::string out = dir.File("out" + std::to_string(round) + ".wav");
        SetVariable(L"VELMORA_DEVICE", "offline:" + out);
        {
            Library library;
            ASSERT_NE(library.module, nullptr) << GetLastError();
            for (const char* name : kExports) EXPECT_NE(library.Get<void*>(name), nullptr) << name;
            EXPECT_EQ(library.Get<void*>("RaiseError"), nullptr);       // internals stay hidden
            EXPECT_EQ(library.Get<void*>("_VLW_Initialize"), nullptr);  // no decorated names

            VLW_Engine* engine = library.initialize(44100, 2, 16, 10);
            ASSERT_NE(engine, nullptr) << library.lastError();
            EXPECT_EQ(std::string(library.deviceName(engine)), "offline:" + out);
            // Ids 1 and 2 went to the readers made at load, 3 and 4 to the audio
            // thread's; the newest free WAVE reader plays.
            EXPECT_EQ(library.play(engine, wav.c_str()), 4) << library.lastError();
            EXPECT_EQ(library.render(engine, 12), 12);
            library.finish(engine);
            EXPECT_STREQ(library.lastError(), "");
            FreeLibrary(library.module);
        }
        EXPECT_EQ(GetModuleHandleW(kLibrary), nullptr) << "round " << round;
        // Two silent blocks were queued before the sound, then its ten blocks.
        testsupport::WavFile rendered = testsupport::ReadWav(out);
        ASSERT_EQ(rendered.data.size(), 12u * 1764u);
        const testsupport::Bytes ramp = testsupport::Ramp16(4410, 2);
        EXPECT_EQ(testsupport::Bytes(rendered.data.begin() + 2 * 1764, rendered.data.end()), ramp);
    }
    SetEnvironmentVariableW(L"VELMORA_DEVICE", nullptr);
    SetEnvironmentVariableW(L"VELMORA_LOG", nullptr);
    testsupport::Bytes bytes = testsupport::ReadFile(log);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(" BufferSize = 1764 ( 44100 Hz, 2 Channel(s), 16 bits ) "),
              std::string::npos)
        << text;
}

// The hidden window belongs to the audio thread and to the DLL's own module;
// winmm's MM_WOM_DONE notices reach it there, so a sound plays to its end.
TEST(HostDll, PlaysRealBlocksThroughWaveOut) {
    testsupport::TempDir dir;
    const std::string wav = dir.File("tone.wav");
    testsupport::WriteFile(wav, testsupport::MakeWav(22050, 1, 16, testsupport::Ramp16(6615, 1)));
    SetVariable(L"VELMORA_DEVICE", "waveout");
    Library library;
    ASSERT_NE(library.module, nullptr) << GetLastError();
    VLW_Engine* engine = library.initialize(22050, 1, 16, 20);
    ASSERT_NE(engine, nullptr) << library.lastError();
    EXPECT_STREQ(library.deviceName(engine), "waveout");

    HWND window = FindHiddenWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetClassLongPtrW(window, GCLP_HMODULE)), library.module);
    EXPECT_FALSE(IsWindowVisible(window));

    const int32_t id = library.play(engine, wav.c_str());
    ASSERT_GT(id, 0) << library.lastError();
    // 300 ms of sound; the refills that move it on come only from MM_WOM_DONE.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int32_t furthest = 0;
    while (library.state(engine, id) != 0 && std::chrono::steady_clock::now() < deadline) {
        furthest = std::max(furthest, library.tell(engine, id));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(library.state(engine, id), 0) << "stopped at " << furthest << " ms";
    library.finish(engine);
    SetEnvironmentVariableW(L"VELMORA_DEVICE", nullptr);
    FreeLibrary(library.module);
    EXPECT_EQ(GetModuleHandleW(kLibrary), nullptr);
}

// A test plug-in's entry point holds the loader lock; a hang there would hang
// the whole process, exit included, so it is ended from outside.
void WithinOrEnd(const std::function<void()>& action, std::chrono::seconds limit,
                 const char* what) {
    std::atomic<bool> done{false};
    std::thread runner([&] {
        action();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) {
        std::fprintf(stderr, "%s did not return within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    runner.join();
}

// The DLL is gone once every reference, the audio thread's too, is released.
bool UnloadedWithin(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (GetModuleHandleW(kLibrary) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return GetModuleHandleW(kLibrary) == nullptr;
}

constexpr wchar_t kPlugin[] = L"velmora_test_plugin.dll";

// A plug-in finishing its engine from DLL_PROCESS_DETACH, reached through the
// host's FreeLibrary, on each device with a thread of its own.
TEST(HostDll, FinishFromAPluginsDetachReturnsWithinAboutASecond) {
    for (const char* device : {"null", "waveout"}) {
        SCOPED_TRACE(device);
        SetVariable(L"VELMORA_DEVICE", device);
        SetVariable(L"VELMORA_TEST_PLUGIN", "finish");
        HMODULE plugin = LoadLibraryW(kPlugin);
        ASSERT_NE(plugin, nullptr) << GetLastError();
        using Start = int (*)();
        using ReportTo = void (*)(PluginReport*);
        auto start =
            reinterpret_cast<Start>(reinterpret_cast<void*>(GetProcAddress(plugin, "PluginStart")));
        auto reportTo = reinterpret_cast<ReportTo>(
            reinterpret_cast<void*>(GetProcAddress(plugin, "PluginReportTo")));
        ASSERT_TRUE(start && reportTo);
        ASSERT_EQ(start(), 1);
        PluginReport report;
        reportTo(&report);
        WithinOrEnd([&] { FreeLibrary(plugin); }, std::chrono::seconds(20), "FreeLibrary");
        EXPECT_EQ(report.finished, 1);
        EXPECT_LT(report.milliseconds, 2000u);
        // Under Wine winmm closes a waveform device slowly inside the loader
        // lock; the audio thread then ends and releases the engine on its own.
        const std::string error = report.error;
        EXPECT_TRUE(error.empty() ||
                    error == "The audio thread did not stop within a second; it ends on its own")
            << error;
        EXPECT_TRUE(UnloadedWithin(std::chrono::seconds(10)));
    }
    SetEnvironmentVariableW(L"VELMORA_DEVICE", nullptr);
    SetEnvironmentVariableW(L"VELMORA_TEST_PLUGIN", nullptr);
}

// No thread begins under the loader lock: VLW_Initialize from DLL_PROCESS_ATTACH
// gives up in bounded time with a message, and nothing of it lingers.
TEST(HostDll, InitializeFromAPluginsAttachFailsInBoundedTime) {
    SetVariable(L"VELMORA_DEVICE", "null");
    SetVariable(L"VELMORA_TEST_PLUGIN", "initialize");
    HMODULE plugin = nullptr;
    WithinOrEnd([&] { plugin = LoadLibraryW(kPlugin); }, std::chrono::seconds(20), "LoadLibrary");
    SetEnvironmentVariableW(L"VELMORA_TEST_PLUGIN", nullptr);
    ASSERT_NE(plugin, nullptr) << GetLastError();
    const auto* report = reinterpret_cast<const PluginReport*>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "attachReport")));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->engine, nullptr);
    EXPECT_EQ(std::string(report->error).rfind("Cannot start the audio thread: ", 0), 0u)
        << report->error;
    EXPECT_LT(report->milliseconds, 5000u);
    {
        // Out of the entry point, an engine starts as ever.
        Library library;
        ASSERT_NE(library.module, nullptr);
        VLW_Engine* engine = library.initialize(22050, 1, 16, 20);
        ASSERT_NE(engine, nullptr) << library.lastError();
        library.finish(engine);
        FreeLibrary(library.module);
    }
    FreeLibrary(plugin);
    EXPECT_TRUE(UnloadedWithin(std::chrono::seconds(10)));
    SetEnvironmentVariableW(L"VELMORA_DEVICE", nullptr);
}

// A host that frees the DLL without VLW_Finish: the running engine keeps the
// DLL loaded and goes on, and a later Finish through it releases everything.
TEST(HostDll, FreeLibraryWithoutFinishKeepsTheEngineRunning) {
    testsupport::TempDir dir;
    const std::string wav = dir.File("tone.wav");
    testsupport::WriteFile(wav,
                           testsupport::MakeWav(22050, 1, 16, testsupport::Ramp16(5 * 22050, 1)));
    SetVariable(L"VELMORA_DEVICE", "null");
    VLW_Engine* engine = nullptr;
    int32_t id = 0;
    {
        Library library;
        ASSERT_NE(library.module, nullptr);
        engine = library.initialize(22050, 1, 16, 20);
        ASSERT_NE(engine, nullptr) << library.lastError();
        id = library.play(engine, wav.c_str());
        ASSERT_GT(id, 0) << library.lastError();
        FreeLibrary(library.module);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the crash came within 0.4 s
    ASSERT_NE(GetModuleHandleW(kLibrary), nullptr);
    HMODULE still = LoadLibraryW(kLibrary);  // the host's reference again, to call it
    auto finish = reinterpret_cast<decltype(&VLW_Finish)>(
        reinterpret_cast<void*>(GetProcAddress(still, "VLW_Finish")));
    auto tell = reinterpret_cast<decltype(&VLW_TellSound)>(
        reinterpret_cast<void*>(GetProcAddress(still, "VLW_TellSound")));
    EXPECT_GT(tell(engine, id), 500);  // it played on, in real time
    finish(engine);
    FreeLibrary(still);
    EXPECT_TRUE(UnloadedWithin(std::chrono::seconds(10)));
    SetEnvironmentVariableW(L"VELMORA_DEVICE", nullptr);
}

// Against a device that plays at its rate (scripts/test-windows.sh starts one),
// a sound's position follows the clock, and blocks that come after the device
// ran dry are counted: through the waveform mapper and through WASAPI.
TEST(HostDll, PositionFollowsAPacedDeviceAndLateBlocksAreCounted) {
    if (!HavePacedDevice()) {
        GTEST_SKIP() << "needs the paced device that scripts/test-windows.sh starts";
    }
    testsupport::TempDir dir;
    const std::string wav = dir.File("long.wav");
    testsupport::WriteFile(wav,
                           testsupport::MakeWav(22050, 1, 16, testsupport::Ramp16(5 * 22050, 1)));
    Library library;
    ASSERT_NE(library.module, nullptr) << GetLastError();
    for (const char* device : {"waveout", "wasapi"}) {
        SCOPED_TRACE(device);
        VLW_Engine* engine = library.initializeOn(22050, 1, 16, 20, device);
        ASSERT_NE(engine, nullptr) << library.lastError();
        EXPECT_STREQ(library.deviceName(engine), device);
        const int32_t id = library.play(engine, wav.c_str());
        ASSERT_GT(id, 0) << library.lastError();

        using Clock = std::chrono::steady_clock;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Clock::time_point t0 = Clock::now();
        const int32_t p0 = library.tell(engine, id);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const int32_t p1 = library.tell(engine, id);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const double rate = (p1 - p0) / 1000.0 / seconds;
        // An unpaced device ran 1.45 to 4 times ahead of the clock; a loaded
        // machine may leave the audio thread behind, but never ahead.
        EXPECT_GT(rate, 0.3) << p0 << " -> " << p1 << " ms in " << seconds << " s";
        EXPECT_LT(rate, 1.25) << p0 << " -> " << p1 << " ms in " << seconds << " s";

        // The audio thread held up for a few blocks' time: the device runs dry.
        const int64_t before = library.lateBlocks(engine);
        HWND window = FindHiddenWindow();
        ASSERT_NE(window, nullptr);
        HANDLE audio =
            OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(window, nullptr));
        ASSERT_NE(audio, nullptr);
        ASSERT_NE(SuspendThread(audio), static_cast<DWORD>(-1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ResumeThread(audio);
        CloseHandle(audio);
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        while (library.lateBlocks(engine) == before && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GT(library.lateBlocks(engine), before);
        library.finish(engine);
    }
    FreeLibrary(library.module);
}

// The library's list, one "name<TAB>description" a line.
std::vector<std::pair<std::string, std::string>> ListedDevices(const Library& library) {
    const int32_t size = library.listDevices(nullptr, 0);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size <= 0 || library.listDevices(text.data(), size) != size) return {};
    text.resize(static_cast<size_t>(size) - 1);
    std::vector<std::pair<std::string, std::string>> entries;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        const size_t tab = line.find('\t');
        entries.emplace_back(line.substr(0, tab),
                             tab == std::string::npos ? "" : line.substr(tab + 1));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return entries;
}

// The list names the WASAPI default and each output endpoint by the id the
// device takes; an endpoint so named plays, and a name no endpoint has is
// refused with the reason.
TEST(HostDll, WasapiEndpointsAreListedAndOpenByTheirIds) {
    if (!HavePacedDevice()) {
        GTEST_SKIP() << "needs the paced device that scripts/test-windows.sh starts";
    }
    Library library;
    ASSERT_NE(library.module, nullptr) << GetLastError();
    const auto entries = ListedDevices(library);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.first);
    ASSERT_GE(names.size(), 5u) << testing::PrintToString(entries);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"default", "null", "waveout", "wasapi"}));
    std::vector<std::pair<std::string, std::string>> endpoints;
    for (const auto& entry : entries) {
        if (entry.first.rfind("wasapi:", 0) == 0) endpoints.push_back(entry);
    }
    ASSERT_FALSE(endpoints.empty()) << testing::PrintToString(entries);
    for (const auto& endpoint : endpoints) {
        SCOPED_TRACE(endpoint.first);
        EXPECT_FALSE(endpoint.second.empty());
        VLW_Engine* engine = library.initializeOn(44100, 2, 16, 20, endpoint.first.c_str());
        ASSERT_NE(engine, nullptr) << library.lastError();
        EXPECT_EQ(library.deviceName(engine), endpoint.first);
        EXPECT_EQ(library.deviceState(engine), 1);
        library.finish(engine);
    }

    struct Refused {
        const char* device;
        const char* error;
    } refusals[] = {
        {"wasapi:BAD", "Cannot open WASAPI device 'wasapi:BAD': no endpoint has this id"},
        {"wasapi:{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}",
         "Cannot open WASAPI device 'wasapi:{0.0.0.00000000}.{00000000-0000-0000-0000-"
         "000000000000}': no endpoint has this id"},
    };
    for (const Refused& refused : refusals) {
        EXPECT_EQ(library.initializeOn(44100, 2, 16, 20, refused.device), nullptr);
        EXPECT_STREQ(library.lastError(), refused.error);
    }
    FreeLibrary(library.module);
}

// The folder through which tests/host/sound_server.sh, which holds a sound
// server for one test, takes requests; "" when the test runs without it.
std::string ServerFolder() {
    char folder[MAX_PATH] = "";
    if (!GetEnvironmentVariableA("VELMORA_TEST_SERVER_DIR", folder, sizeof folder)) return "";
    return folder;
}

// Asks sound_server.sh to do something to its server ("kill", "start",
// "sink") and waits until it is done; its answer, if any.
std::string AskServer(const std::string& folder, const std::string& request) {
    const std::string done = folder + "\\" + request + ".done";
    DeleteFileA(done.c_str());
    testsupport::WriteFile(folder + "\\" + request, {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES) return "(no answer)";
    const testsupport::Bytes bytes = testsupport::ReadFile(done);
    std::string answer(bytes.begin(), bytes.end());
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
}

// A long sound playing through WASAPI, with the engine's log in a file.
struct WasapiPlay {
    explicit WasapiPlay(const char* device) {
        testsupport::WriteFile(
            wav, testsupport::MakeWav(22050, 1, 16, testsupport::Ramp16(40 * 22050, 1)));
        engine = library.initializeOn(22050, 1, 16, 20, device);
        if (engine) id = library.play(engine, wav.c_str());
    }
    ~WasapiPlay() {
        if (engine) library.finish(engine);
        FreeLibrary(library.module);
        SetEnvironmentVariableW(L"VELMORA_LOG", nullptr);
    }
    bool WaitForState(int32_t state, std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (library.deviceState(engine) != state &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return library.deviceState(engine) == state;
    }
    // The sound's pace against the clock over 1.5 s.
    double Rate() const {
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t p0 = library.tell(engine, id);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const int32_t p1 = library.tell(engine, id);
        return (p1 - p0) / 1000.0 /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // The log, once the engine has finished.
    std::string FinishAndLog() {
        library.finish(engine);
        engine = nullptr;
        const testsupport::Bytes bytes = testsupport::ReadFile(log);
        return std::string(bytes.begin(), bytes.end());
    }

    // The library reads VELMORA_LOG as it loads.
    static std::string NamedLog(const testsupport::TempDir& in) {
        const std::string path = in.File("velmora.log");
        SetVariable(L"VELMORA_LOG", path);
        return path;
    }

    testsupport::TempDir dir;
    const std::string wav = dir.File("long.wav");
    const std::string log = NamedLog(dir);
    Library library;
    VLW_Engine* engine = nullptr;
    int32_t id = 0;
};

// Run by sound_server.sh (as HostDll.WasapiComesBackAfterItsServerIsKilledAndRestarted):
// the server is killed while a sound plays and started again. Meanwhile the
// sound goes on in time; the engine is told both ways and needs no help.
TEST(HostDll, WasapiLossIsPacedToldAndRecovered) {
    const std::string folder = ServerFolder();
    if (folder.empty()) GTEST_SKIP() << "run by sound_server.sh, which holds a sound server";
    WasapiPlay play("wasapi");
    ASSERT_NE(play.engine, nullptr) << play.library.lastError();
    ASSERT_GT(play.id, 0) << play.library.lastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(play.library.deviceState(play.engine), 1);
    AskServer(folder, "kill");
    ASSERT_TRUE(play.WaitForState(0, std::chrono::seconds(15))) << "the loss was not seen";
    const int32_t atLoss = play.library.tell(play.engine, play.id);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GT(play.library.tell(play.engine, play.id), atLoss + 200) << "paced in silence";
    AskServer(folder, "start");
    ASSERT_TRUE(play.WaitForState(1, std::chrono::seconds(30))) << "the endpoint did not come back";

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double rate = play.Rate();  // in real time on the endpoint again
    EXPECT_GT(rate, 0.3);
    EXPECT_LT(rate, 1.25);
    EXPECT_EQ(AskServer(folder, "sink"), "velmora_a");
    EXPECT_EQ(play.library.state(play.engine, play.id), VLW_SOUND_PLAYING);
    const std::string log = play.FinishAndLog();
    EXPECT_NE(log.find(" Device lost: wasapi "), std::string::npos) << log;
    EXPECT_NE(log.find(" Device back: wasapi "), std::string::npos) << log;
}

// Where Wine keeps the user's choice of output (the sound settings' own),
// which its endpoint notifications follow.
constexpr wchar_t kWineDrivers[] = L"Software\\Wine\\Drivers\\winepulse.drv";

// Run by sound_server.sh (as HostDll.WasapiFollowsTheDefaultEndpoint): the
// user makes another endpoint the default while "wasapi" plays; the stream
// moves there and the sound goes on, with no loss.
TEST(HostDll, WasapiMovesToANewDefaultEndpoint) {
    const std::string folder = ServerFolder();
    if (folder.empty()) GTEST_SKIP() << "run by sound_server.sh, which holds a sound server";
    WasapiPlay play("wasapi");
    ASSERT_NE(play.engine, nullptr) << play.library.lastError();
    ASSERT_GT(play.id, 0) << play.library.lastError();
    std::string other;
    for (const auto& entry : ListedDevices(play.library)) {
        if (entry.first.rfind("wasapi:", 0) == 0 &&
            entry.second.find("VelmoraB") != std::string::npos)
            other = entry.first.substr(7);
    }
    ASSERT_FALSE(other.empty()) << testing::PrintToString(ListedDevices(play.library));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(AskServer(folder, "sink"), "velmora_a");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kWineDrivers, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = Wide(other);
    RegSetValueExW(key, L"DefaultOutput", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    std::string sink;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((sink = AskServer(folder, "sink")) != "velmora_b" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    RegDeleteValueW(key, L"DefaultOutput");
    RegCloseKey(key);
    EXPECT_EQ(sink, "velmora_b");
    EXPECT_EQ(play.library.deviceState(play.engine), 1);
    const double rate = play.Rate();
    EXPECT_GT(rate, 0.3);
    EXPECT_LT(rate, 1.25);
    const std::string log = play.FinishAndLog();
    EXPECT_EQ(log.find(" Device lost: "), std::string::npos) << log;
}

// One process's engine cycles at the format two rare hangs were seen with:
// 22,050 Hz, mono, 8 bits, 20 ms blocks (441 bytes), offline, the DLL loaded
// at run time. Each cycle plays, renders and finishes.
void EngineCycles(int cycles) {
    testsupport::TempDir dir;
    const std::string m8 = dir.File("m8.wav"), s16 = dir.File("s16.wav");
    testsupport::WriteFile(m8, testsupport::MakeWav(22050, 1, 8, testsupport::Ramp8(2205, 1)));
    testsupport::WriteFile(s16, testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(4410, 2)));
    SetVariable(L"VELMORA_DEVICE", "offline:" + dir.File("out.wav"));
    Library library;
    ASSERT_NE(library.module, nullptr) << GetLastError();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        VLW_Engine* engine = library.initialize(22050, 1, 8, 20);
        ASSERT_NE(engine, nullptr) << library.lastError();
        ASSERT_GT(library.play(engine, m8.c_str()), 0) << library.lastError();
        ASSERT_GT(library.play(engine, s16.c_str()), 0) << library.lastError();
        ASSERT_EQ(library.render(engine, 7), 7) << library.lastError();
        library.finish(engine);
        ASSERT_STREQ(library.lastError(), "") << "cycle " << cycle;
    }
    SetEnvironmentVariableW(L"VELMORA_DEVICE", nullptr);
    FreeLibrary(library.module);
}

// Runs this program's test of that name in a child process with the variable
// set, at most the given time; the child's exit code, or "hung" set.
DWORD RunChildTest(const char* test, const wchar_t* variable, DWORD milliseconds, bool& hung) {
    wchar_t self[MAX_PATH] = L"";
    hung = false;
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return GetLastError();
    std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + Wide(test);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    SetEnvironmentVariableW(variable, L"1");
    const BOOL made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &info);
    SetEnvironmentVariableW(variable, nullptr);
    if (!made) return GetLastError();
    hung = WaitForSingleObject(info.hProcess, milliseconds) != WAIT_OBJECT_0;
    if (hung) TerminateProcess(info.hProcess, 4);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

bool IsChild(const char* variable) {
    char value[8] = "";
    return GetEnvironmentVariableA(variable, value, sizeof value) != 0;
}

// Hundreds of engine cycles in one process, then tens of processes of them,
// each bounded: a hang or a crash at exit fails the test.
TEST(HostDll, EngineCyclesInOneProcessAndInMany) {
    if (IsChild("VELMORA_TEST_CYCLES_CHILD")) {
        EngineCycles(40);
        return;
    }
    WithinOrEnd([] { EngineCycles(300); }, std::chrono::seconds(120), "300 engine cycles");
    for (int process = 0; process < 20; ++process) {
        bool hung = false;
        const DWORD code = RunChildTest("HostDll.EngineCyclesInOneProcessAndInMany",
                                        L"VELMORA_TEST_CYCLES_CHILD", 60000, hung);
        EXPECT_FALSE(hung) << "process " << process << " hung";
        EXPECT_EQ(code, 0u) << "process " << process;
    }
}

// A test program's process ends with no thread but its own, also after a
// recorded result (GoogleTest starts a thread to watch each thread a success,
// skip or failure was recorded on): under Wine, exiting beside a live thread
// may crash the process.
TEST(TestProgram, EndsWithNoThreadButItsOwn) {
    if (IsChild("VELMORA_TEST_EXIT_CHILD")) {
        // Runs as the process exits, after main has returned.
        std::atexit([] {
            if (testsupport::ThreadsAlive() != 1) {
                std::fflush(nullptr);
                ExitProcess(5);
            }
        });
        SUCCEED() << "recorded, as a skip would be";
        return;
    }
    bool hung = false;
    const DWORD code = RunChildTest("TestProgram.EndsWithNoThreadButItsOwn",
                                    L"VELMORA_TEST_EXIT_CHILD", 60000, hung);
    EXPECT_FALSE(hung);
    EXPECT_EQ(code, 0u) << "5: another thread was still alive at exit";
}

}  // namespace
