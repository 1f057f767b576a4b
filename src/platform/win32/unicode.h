#pragma once
// UTF-8 and the UTF-16 of Windows' wide functions, and file names as hosts
// pass them.

#include <string>

namespace velmora::platform {

// False when text is not valid UTF-8.
[[nodiscard]] bool Widen(const std::string& text, std::wstring& wide);
std::string Narrow(const std::wstring& wide);

// A file name as a host passed it: valid UTF-8 is taken as UTF-8, anything
// else as text in the ANSI code page (CP_ACP), as the system's own "A" calls
// take it. An absolute name of MAX_PATH characters or more is made full and
// given the \\?\ form, which has no length limit. False only when the name
// cannot be read in the code page either.
[[nodiscard]] bool WideFileName(const std::string& name, std::wstring& wide);

}  // namespace velmora::platform
