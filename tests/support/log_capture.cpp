/*
 * Stores the lines the engine logs in a list under a lock, so a test can read or search it while
 * another thread is logging.
 */
#include "support/fixtures.h"
#include "velmora/core.h"

namespace testsupport {

LogCapture::LogCapture() {
    velmora::SetLogSink([this](const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    });
}

// The sink holds this object's address, so it is removed before the members are destroyed.
LogCapture::~LogCapture() { velmora::SetLogSink(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(lock);
    return lines;
}

bool LogCapture::Contains(const std::string& line) const {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& l : lines) {
        if (l == line) return true;
    }
    return false;
}

}  // namespace testsupport
