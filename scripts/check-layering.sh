#!/usr/bin/env bash
# Which headers each layer may include. Everyone: the C++ standard library.
# The engine (src/velmora) adds the decoding libraries' and the rate converter's headers and the platform layer's
# shared interface; src/platform/posix adds the POSIX, ALSA and sound-server
# client headers,
# src/platform/win32 the Windows ones (WASAPI's among them), and the root of src/platform, shared by
# both systems, no system header at all. The Windows entry point
# (src/velmora/dllmain.cpp) may include <windows.h>, the mixing kernels the
# processor's intrinsics. Load hooks (a constructor attribute, DllMain) sit
# only in the entry points vlwrapper.cpp and dllmain.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."

standard='algorithm|any|array|atomic|bitset|cassert|cctype|cerrno|cfloat|chrono|cinttypes|climits|clocale|cmath|complex|condition_variable|csignal|cstdarg|cstddef|cstdint|cstdio|cstdlib|cstring|ctime|cwchar|deque|exception|filesystem|fstream|functional|future|initializer_list|iomanip|ios|iosfwd|iostream|istream|iterator|limits|list|locale|map|memory|mutex|new|numeric|optional|ostream|queue|random|ratio|set|shared_mutex|sstream|stack|stdexcept|streambuf|string|string_view|system_error|thread|tuple|type_traits|typeinfo|unordered_map|unordered_set|utility|variant|vector'
decoder='vorbis/[a-z]+\.h|ogg/[a-z_]+\.h|soxr\.h|sndfile\.h|FLAC/[a-z_]+\.h|opus/[a-z_]+\.h|mpg123\.h'
posix='unistd\.h|fcntl\.h|poll\.h|pthread\.h|sched\.h|dlfcn\.h|signal\.h|termios\.h|alsa/[a-z_]+\.h|sys/[a-z_]+\.h'
windows='windows\.h|mmsystem\.h'
# The audio session and endpoint API, for the WASAPI device in src/platform/win32.
wasapi='audioclient\.h|mmdeviceapi\.h|mmreg\.h'
# The sound server's client, for its backend in src/platform/posix.
pulse='pulse/[a-z_]+\.h'
# The processor's vector instructions, for the mixing kernels.
intrinsics='immintrin\.h|emmintrin\.h|cpuid\.h|arm_neon\.h'

allowed_for() {
    case $1 in
        src/platform/win32/*) echo "$standard|$windows|$wasapi" ;;
        src/platform/posix/*) echo "$standard|$posix|$pulse" ;;
        src/platform/*) echo "$standard" ;;
        src/velmora/dllmain.cpp) echo "$standard|windows\.h" ;;
        src/velmora/kernels/*) echo "$standard|$intrinsics" ;;
        *) echo "$standard|$decoder" ;;
    esac
}

status=0
while IFS= read -r file; do
    allowed=$(allowed_for "$file")
    while IFS= read -r line; do
        header=${line#*<}
        header=${header%%>*}
        if ! [[ $header =~ ^($allowed)$ ]]; then
            echo "check-layering: $file includes <$header>, which its layer may not" >&2
            status=1
        fi
    done < <(grep -E '^\s*#\s*include\s*<' "$file" || true)
    # The engine sees the platform layer's shared interface only.
    if [[ $file != src/platform/* ]] && grep -qE '#\s*include\s*"platform/(win32|posix)/' "$file"; then
        echo "check-layering: $file includes a system's own platform files" >&2
        status=1
    fi
    # The shared root knows each system only through its interfaces.
    if [[ $file =~ ^src/platform/[^/]+$ ]] && grep -qE '#\s*include\s*"platform/(win32|posix)/' "$file"; then
        echo "check-layering: $file is shared by both systems but includes one system's files" >&2
        status=1
    fi
    case $file in
        src/platform/* | src/velmora/vlwrapper.cpp | src/velmora/dllmain.cpp) ;;
        *)
            if grep -qE '__attribute__\s*\(\(\s*(constructor|destructor)|\bDllMain\b' "$file"; then
                echo "check-layering: $file has a load hook outside the entry points" >&2
                status=1
            fi
            ;;
    esac
done < <(find src -name '*.h' -o -name '*.cpp' | sort)
exit $status
