#pragma once
// UTF-8 and the UTF-16 of Windows' wide functions.

#include <string>

namespace velmora::platform {

// False when text is not valid UTF-8.
[[nodiscard]] bool Widen(const std::string& text, std::wstring& wide);
std::string Narrow(const std::wstring& wide);

}  // namespace velmora::platform
