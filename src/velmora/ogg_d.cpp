#include "velmora/ogg_d.h"

#include <climits>
#include <cstdint>

#include "velmora/inputfile.h"

namespace {

// Bytes read, 0 at the end, or -1 (as the library reads it) on a failure.
size_t ReadFunc(void* destination, size_t size, size_t count, void* source) noexcept {
    if (!source) return static_cast<size_t>(-1);
    try {
        const size_t wanted = size * count;
        const uint32_t n = wanted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wanted);
        return static_cast<InputFile*>(source)->ReadBlock(destination, n);
    } catch (...) {
        return static_cast<size_t>(-1);
    }
}

int SeekFunc(void* source, ogg_int64_t offset, int whence) noexcept {
    if (!source) return -1;
    const SeekOrigin origin = whence == 0   ? SeekOrigin::Start
                              : whence == 1 ? SeekOrigin::Current
                                            : SeekOrigin::End;
    try {
        static_cast<InputFile*>(source)->Seek(offset, origin);
        return 0;
    } catch (...) {
        return -1;
    }
}

int CloseFunc(void* source) noexcept {
    if (!source) return -1;
    static_cast<InputFile*>(source)->Close();
    return 0;
}

long TellFunc(void* source) noexcept {
    if (!source) return -1;
    try {
        // The library's long has 32 bits on Windows: a position beyond it is a failure.
        const uint64_t position = static_cast<InputFile*>(source)->Position();
        return position > uint64_t{LONG_MAX} ? -1 : static_cast<long>(position);
    } catch (...) {
        return -1;
    }
}

}  // namespace

ov_callbacks OggDataSourceCallbacks() {
    ov_callbacks callbacks;
    callbacks.read_func = ReadFunc;
    callbacks.seek_func = SeekFunc;
    callbacks.close_func = CloseFunc;
    callbacks.tell_func = TellFunc;
    return callbacks;
}
