#include "platform/environment.h"

#include <cstdlib>

namespace velmora::platform {

bool ReadEnvironment(const char* name, std::string& value) {
    const char* found = std::getenv(name);
    if (!found) return false;
    value = found;
    return true;
}

std::FILE* OpenAppendFile(const std::string& path) { return std::fopen(path.c_str(), "ae"); }

}  // namespace velmora::platform
