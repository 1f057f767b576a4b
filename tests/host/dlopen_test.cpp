// Loads libvelmora.so with dlopen, as a script host does, and checks what it
// exports and that VELMORA_LOG sends the diagnostic lines to a file.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

template <class F>
F Symbol(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

// The names of the calls velmora.h declares: each VLW_ name a parenthesis follows.
std::vector<std::string> DeclaredCalls() {
    const testsupport::Bytes bytes = testsupport::ReadFile(VELMORA_HEADER);
    const std::string text(bytes.begin(), bytes.end());
    std::set<std::string> names;
    const std::regex call("\\b(VLW_[A-Za-z_]+)\\(");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    return {names.begin(), names.end()};
}

TEST(Dlopen, ExportsTheInterfaceOnlyAndLogsWhenAsked) {
    testsupport::TempDir dir;
    std::string log = dir.File("velmora.log");
    setenv("VELMORA_LOG", log.c_str(), 1);
    setenv("VELMORA_DEVICE", ("offline:" + dir.File("out.wav")).c_str(), 1);
    // Kept mapped at dlclose: the library's process-wide objects are made once
    // and never destroyed, so unmapping them would read as leaks.
    void* library = dlopen(VELMORA_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();

    for (const char* name :
         {"VLW_Initialize",    "VLW_PlaySound",       "VLW_PlaySound_cs", "VLW_SeekSound",
          "VLW_AddLoopInfo",   "VLW_PauseSound",      "VLW_ResumeSound",  "VLW_SetVolume",
          "VLW_SetFade",       "VLW_Finish",          "VLW_GetLastError", "VLW_StopSound",
          "VLW_GetSoundState", "VLW_TellSound",       "VLW_RenderBlocks", "VLW_GetDeviceName",
          "VLW_GetOutputPeak", "VLW_PlaySoundMemory", "VLW_LoadSample",   "VLW_LoadSampleMemory",
          "VLW_PlaySample",    "VLW_FreeSample"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    // Every call the header declares, later additions included.
    const std::vector<std::string> declared = DeclaredCalls();
    EXPECT_GE(declared.size(), 25u);
    for (const std::string& name : declared) {
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    }
    EXPECT_EQ(dlsym(library, "RaiseError"), nullptr);  // internals stay hidden

    auto initialize = Symbol<decltype(&VLW_Initialize)>(library, "VLW_Initialize");
    auto finish = Symbol<decltype(&VLW_Finish)>(library, "VLW_Finish");
    VLW_Engine* engine = initialize(44100, 2, 16, 50);
    ASSERT_NE(engine, nullptr);
    finish(engine);
    dlclose(library);
    unsetenv("VELMORA_LOG");
    unsetenv("VELMORA_DEVICE");

    testsupport::Bytes bytes = testsupport::ReadFile(log);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("\n BufferSize = 8820 ( 44100 Hz, 2 Channel(s), 16 bits ) \n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Create: Base is this\n"), std::string::npos);
    EXPECT_NE(text.find("Create: Base is velmora.engine.Velmora_Engine\n"), std::string::npos);
    EXPECT_EQ(text.find("%s"), std::string::npos);
}

}  // namespace
