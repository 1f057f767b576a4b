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

}  // namespace testsupport
