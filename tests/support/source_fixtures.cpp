/*
 * Steps a source block by block without the engine's mixer and looks at what it leaves behind.
 * PlayFile gets a source from SelectReader and opens it, PlayOut drives it, and SourceAlive asks
 * the class list whether it still exists. TearDown empties the same lists, so the sources of one
 * test do not reach the next.
 */
#include "support/source_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "velmora/fx/fx.h"

namespace testsupport {

void SourcesTest::TearDown() {
    Velmora_Fx::List().ReleaseAll();
    Velmora_Filer::List().ReleaseAll();
}

bool SourceAlive(int32_t id) {
    return Velmora_Filer::List().Find([id](const Velmora_Filer& s) { return s.GetId() == id; }) !=
           nullptr;
}

PlayResult PlayOut(Velmora_Filer* source, int32_t blockBytes, int maxBlocks) {
    PlayResult result;
    // Taken first, because AfterBlock may destroy the source and its pointer is then no longer
    // usable.
    const int32_t id = source->GetId();
    std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
    while (result.blocks < maxBlocks) {
        if (source->IsReady() && !source->IsPaused()) {
            const int32_t got = source->Read(block.data(), blockBytes);
            result.bytes.insert(result.bytes.end(), block.begin(), block.begin() + got);
        }
        // Runs for a paused or unready source too, so each pass counts towards maxBlocks and the
        // loop ends.
        source->AfterBlock();
        ++result.blocks;
        if (!SourceAlive(id)) {
            result.destroyed = true;
            break;
        }
    }
    return result;
}

Velmora_Filer* PlayFile(const std::string& name) {
    Velmora_Filer* reader = SelectReader(name);
    if (reader) OpenTakenReader(reader, name, nullptr);
    return reader;
}

#ifdef _WIN32
// Windows lists no process's handles; the engine opens a file shared for
// reading only, so while it holds the file a writer is refused. At most 1.
int DescriptorsOn(const std::string& path) {
    const HANDLE file = CreateFileW(std::filesystem::u8path(path).wstring().c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
}
#else
int DescriptorsOn(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The links in /proc/self/fd hold absolute paths, so a relative path or one through a symlink
    // must be resolved to compare equal.
    const fs::path wanted = fs::weakly_canonical(path, error);
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target == wanted) ++count;
    }
    return count;
}
#endif

}  // namespace testsupport
