#pragma once
// Faults done to a file while a source reads it: cut short, overwritten in
// place, removed.

#include <cstdint>
#include <string>

#include "support/fixtures.h"

namespace testsupport {

// Cuts the file to size bytes; its readers see the new end at once.
void TruncateFile(const std::string& path, uint64_t size);
// Writes bytes over the file from its start, in place: open descriptors on it
// read them from then on.
void OverwriteInPlace(const std::string& path, const Bytes& bytes);
// The same number of pseudo-random bytes, the same for every seed.
Bytes Garbage(size_t size, uint32_t seed = 1);

enum class FileFault { Truncate, Garbage, Remove };
// Cuts the file to half, overwrites it whole with garbage, or removes it.
void ApplyFault(FileFault fault, const std::string& path);

// Windows refuses to cut, overwrite or remove a file the engine holds: it is
// shared for reading only. What a harmed file does is seen on Linux.
#ifdef _WIN32
#define SkipOnWindows() \
    GTEST_SKIP() << "Linux only: Windows refuses to harm a file the engine has open"
#else
#define SkipOnWindows() (void)0
#endif

}  // namespace testsupport
