#pragma once
// Plays one file through a reader as the engine does: the registry takes a
// free reader and opens it, then blocks are read and the after-block step
// runs (loops, end of data), with a seek, a loop and pauses along the way.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// The control bytes that come before the file in every reader input.
constexpr size_t kPlanBytes = 20;
// Where the plan keeps the block before which the seek runs (one byte) and
// the seek position (four bytes, little-endian milliseconds).
constexpr size_t kPlanSeekBlock = 3;
constexpr size_t kPlanSeekPosition = 4;

// Plays the file at path by the plan in the first kPlanBytes of plan (fewer
// read as zeros). A reader that breaks its contract aborts.
void PlaySourceByPlan(const std::string& path, const uint8_t* plan, size_t planSize);

}  // namespace fuzzsupport
