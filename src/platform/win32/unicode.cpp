/*
 * Converts text between UTF-8 and UTF-16 and turns a host's file name into one for the wide
 * Windows calls. The conversions ask the system twice: once without a buffer for the length, then
 * again to fill a string of that size. WideFileName tries strict UTF-8 first, falls back to the
 * ANSI code page, and passes long absolute names through LongForm.
 */
#include "platform/win32/unicode.h"

#include <windows.h>

#include <climits>

namespace velmora::platform {

bool Widen(const std::string& text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    // The system takes the length as an int, so a larger size is refused before the cast could
    // change it.
    if (text.size() > INT_MAX) return false;
    const int bytes = static_cast<int>(text.size());
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, nullptr, 0);
    // Empty text has already returned, so zero means failure. MB_ERR_INVALID_CHARS makes malformed
    // bytes fail here, which sends WideFileName on to the code page.
    if (units <= 0) return false;
    wide.resize(static_cast<size_t>(units));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, wide.data(),
                               units) == units;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int units = static_cast<int>(wide.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, text.data(), bytes, nullptr, nullptr);
    return text;
}

}  // namespace velmora::platform

namespace velmora::platform {
namespace {

bool FromCodePage(const std::string& text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    if (text.size() > INT_MAX) return false;
    const int bytes = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
    if (units <= 0) return false;
    wide.resize(static_cast<size_t>(units));
    return MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, wide.data(), units) == units;
}

bool IsAbsolute(const std::wstring& name) {
    const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (name.size() >= 3 && name[1] == L':' && slash(name[2])) return true;  // C:\...
    return name.size() >= 2 && slash(name[0]) && slash(name[1]);             // \\server\share
}

// \\?\C:\... or \\?\UNC\server\share\...: the system takes such a name as it
// is, so it is made full (no ".", "..", or forward slashes) first.
bool LongForm(std::wstring& wide) {
    if (wide.rfind(L"\\\\?\\", 0) == 0) return true;  // already in that form
    // Without a buffer the count includes the terminating null, with one it does not: C:\a gives
    // 5, then 4. A second result of 5 or more therefore means the path did not fit.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return false;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return false;
    full.resize(length);
    // \\server\share\x drops its two leading backslashes and becomes \\?\UNC\server\share\x.
    wide = full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
    return true;
}

}  // namespace

bool WideFileName(const std::string& name, std::wstring& wide) {
    if (!Widen(name, wide) && !FromCodePage(name, wide)) return false;
    if (wide.size() >= MAX_PATH && IsAbsolute(wide)) return LongForm(wide);
    return true;
}

}  // namespace velmora::platform
