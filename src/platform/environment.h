#pragma once
// What the process gets from its surroundings: environment variables as they
// stand now (a host may set them at run time), and files for diagnostic lines.

#include <cstdio>
#include <string>

namespace velmora::platform {

// The variable's value as UTF-8; false when it is not set.
[[nodiscard]] bool ReadEnvironment(const char* name, std::string& value);

// Opens a text file (UTF-8 name) for appending, not inherited by child
// processes; null when it cannot be opened.
std::FILE* OpenAppendFile(const std::string& path);

// Writes one diagnostic line and flushes it. A reader that has gone away (a
// closed pipe) loses the line; it never ends the host by SIGPIPE.
void WriteLogLine(std::FILE* out, const std::string& line);

}  // namespace velmora::platform
