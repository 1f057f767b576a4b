#pragma once
// The decoder library's data source over an InputFile: four callbacks that
// never let an exception unwind through the library's C frames.

#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

// The callback record for ov_open_callbacks, whose data source is an InputFile*.
ov_callbacks OggDataSourceCallbacks();
