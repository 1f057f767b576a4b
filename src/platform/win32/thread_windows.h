#pragma once
// Between the Win32 threads and windows of the platform layer.

namespace velmora::platform {

// Destroys the windows the calling thread made, on that thread, as its last
// step before it ends; their procedures are dropped first, as a thread's end
// destroys its windows without a word to them.
void DestroyThreadWindows();

}  // namespace velmora::platform
