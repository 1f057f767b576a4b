/*
 * Harms files on disk for tests: TruncateFile and OverwriteInPlace change the existing file rather
 * than replace it, and ApplyFault picks one fault and sizes it from the file's current length.
 */
#include "support/file_faults.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace testsupport {

void TruncateFile(const std::string& path, uint64_t size) {
    std::filesystem::resize_file(path, size);
}

void OverwriteInPlace(const std::string& path, const Bytes& bytes) {
    // Opening with in as well as out keeps the old content; out alone would empty the file first.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot overwrite " + path);
}

Bytes Garbage(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

void ApplyFault(FileFault fault, const std::string& path) {
    // Measured before the harm: 1001 bytes are cut to 500, or overwritten by 1001.
    const uint64_t size = std::filesystem::file_size(path);
    switch (fault) {
        case FileFault::Truncate:
            TruncateFile(path, size / 2);
            break;
        case FileFault::Garbage:
            OverwriteInPlace(path, Garbage(size));
            break;
        case FileFault::Remove:
            std::filesystem::remove(path);
            break;
    }
}

}  // namespace testsupport
