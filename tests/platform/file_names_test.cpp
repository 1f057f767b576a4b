// How the Windows build turns a host's file name into the name it opens:
// UTF-8, else the ANSI code page; absolute names of MAX_PATH characters or
// more in the \\?\ form, made full first. (POSIX names pass as they are.)

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/win32/unicode.h"

namespace {

using velmora::platform::WideFileName;

TEST(FileNames, UnicodeOrTheCodePageAndTheLongForm) {
    const std::string longPart(300, 'x');
    const std::wstring longWide(300, L'x');
    struct Case {
        std::string name;
        std::wstring wide;
    } cases[] = {
        {"C:/music/a.wav", L"C:/music/a.wav"},  // short names are left as they are
        {"caf\xC3\xA9.wav", L"caf\u00E9.wav"},  // UTF-8
        {"C:/" + longPart + "/b.wav", L"\\\\?\\C:\\" + longWide + L"\\b.wav"},
        {"C:\\x\\.\\y\\..\\" + longPart, L"\\\\?\\C:\\x\\" + longWide},
        {"//server/share/" + longPart, L"\\\\?\\UNC\\server\\share\\" + longWide},
        {"\\\\?\\C:\\" + longPart, L"\\\\?\\C:\\" + longWide},      // already in the long form
        {longPart + "/relative.wav", longWide + L"/relative.wav"},  // only absolute names
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring wide;
        ASSERT_TRUE(WideFileName(c.name, wide));
        EXPECT_EQ(wide, c.wide);
    }
    // Not UTF-8: the bytes are read in the ANSI code page.
    if (GetACP() == 1252) {
        std::wstring wide;
        ASSERT_TRUE(WideFileName("caf\xE9.wav", wide));
        EXPECT_EQ(wide, L"caf\u00E9.wav");
    }
}

}  // namespace
#endif
