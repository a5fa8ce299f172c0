#pragma once

// Bytes of heap the process has in use: glibc's count of allocated chunks and mmapped blocks
// (mallinfo2), or AddressSanitizer's own where its allocator replaces the C library's.

#include "Sanitizers.h"

#include <malloc.h>

#if TANU_ASAN
 #include <sanitizer/allocator_interface.h>
#endif

namespace tanu::support
{
inline long long heapInUse()
{
#if TANU_ASAN
    return static_cast<long long> (__sanitizer_get_current_allocated_bytes());
#else
    const auto info = mallinfo2();
    return static_cast<long long> (info.uordblks + info.hblkhd);
#endif
}
} // namespace tanu::support
