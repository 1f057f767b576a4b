#pragma once
// Sanitizer builds run several times slower; a few loops are sized down there.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;  // freed memory is held back, so resident size grows
#else
constexpr bool kAddressSanitized = false;
#endif
