#pragma once
// The library's load-time set-up, run once when the library is loaded: the
// shared exception, the diagnostic sink, and one free reader of each kind,
// which take the first ids.

void PrepareLibrary() noexcept;
