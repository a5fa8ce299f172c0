#pragma once

// Which sanitizer a test program or the heap hook is built with, for the few places that must act
// differently under one: TANU_ASAN, TANU_TSAN and TANU_MSAN are 1 under AddressSanitizer,
// ThreadSanitizer and MemorySanitizer (GCC says so by macros, clang by __has_feature).

#if defined(__SANITIZE_ADDRESS__)
 #define TANU_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
 #define TANU_TSAN 1
#endif
#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define TANU_ASAN 1
 #endif
 #if __has_feature(thread_sanitizer)
  #define TANU_TSAN 1
 #endif
 #if __has_feature(memory_sanitizer)
  #define TANU_MSAN 1
 #endif
#endif
