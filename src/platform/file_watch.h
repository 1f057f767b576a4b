#pragma once
// Tells whether any watched file was written or cut since the last look, so
// that data read ahead of playback is never played after its file changed.
// Linux watches through inotify. Windows opens sound files shared for reading
// only: nothing can write, cut or remove them while they are open, so there
// is nothing to watch.

#include <cstdint>

#include "platform/file.h"

namespace velmora::platform {

class FileWatch final {
public:
    FileWatch() = default;
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Makes the watch's own descriptor; false when the system refuses it,
    // and then nothing is watched.
    bool Open();
    // Starts watching the open file; its watch number (the same for every
    // handle on one file), or -1 when it cannot be watched.
    int32_t Add(const ReadOnlyFile& file);
    // Stops a watch Add gave; once per Add.
    void Remove(int32_t watch);
    // Without waiting: true when a watched file was written to or cut since
    // the last call (or the system lost count of the changes).
    bool Changed();

private:
    intptr_t handle = -1;  // the system's watch descriptor, made by Open
};

}  // namespace velmora::platform
