#include "platform/file_watch.h"

namespace velmora::platform {

// Sound files are opened shared for reading only, so while one is open no
// other handle may write, cut or remove it: every open file counts as watched
// and none ever changes.
FileWatch::~FileWatch() = default;

bool FileWatch::Open() { return true; }

int32_t FileWatch::Add(const ReadOnlyFile& file) { return file.IsOpen() ? 0 : -1; }

void FileWatch::Remove(int32_t /*watch*/) {}

bool FileWatch::Changed() { return false; }

}  // namespace velmora::platform
