/*
 * Counts heap operations per thread by defining the process's allocation functions itself: each
 * notes the call and passes the request to glibc. A ScopedAllocationCounter switches the noting on
 * for the thread that constructs it, and its count is how far that thread's running total has
 * moved since then. When a sanitizer is detected the replacements are compiled out and the count
 * stays at zero, so ask isAvailable() before reading a zero as "no allocations".
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define TANU_SANITIZED_ALLOCATOR 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TANU_SANITIZED_ALLOCATOR 1
#endif

namespace
{
thread_local bool countingOnThisThread = false;
// Runs on and is not reset: counters take differences from it.
thread_local size_t operationsOnThisThread = 0;

// Runs inside malloc, so it must not allocate.
inline void noteOperation() noexcept
{
    if (countingOnThisThread)
        ++operationsOnThisThread;
}
} // namespace

ScopedAllocationCounter::ScopedAllocationCounter() : startCount (operationsOnThisThread)
{
    countingOnThisThread = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter() { countingOnThisThread = false; }

// A total of 40 at construction and 43 now gives 3.
size_t ScopedAllocationCounter::getCount() const noexcept { return operationsOnThisThread - startCount; }

#if TANU_SANITIZED_ALLOCATOR

bool ScopedAllocationCounter::isAvailable() noexcept { return false; }

#else

bool ScopedAllocationCounter::isAvailable() noexcept { return true; }

// glibc's own entry points; the definitions below interpose on every caller in the process,
// including the framework and the C++ runtime.
extern "C"
{
// Calling malloc from its own replacement would recurse without end.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    noteOperation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteOperation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    noteOperation();
    return __libc_realloc (pointer, size);
}

void free (void* pointer)
{
    // Freeing null leaves the heap alone, so it is not counted.
    if (pointer != nullptr)
        noteOperation();

    __libc_free (pointer);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteOperation();
    return __libc_memalign (alignment, size);
}

void* memalign (size_t alignment, size_t size)
{
    noteOperation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteOperation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12; // ENOMEM
}
}

void* operator new (size_t size)
{
    noteOperation();

    // Bypasses malloc so that one new counts once. A zero-size new must still yield a non-null
    // pointer, hence the one byte.
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (size_t size) { return operator new (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    noteOperation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }

// The count comes from free().
void operator delete (void* pointer) noexcept { free (pointer); }
void operator delete[] (void* pointer) noexcept { free (pointer); }
void operator delete (void* pointer, size_t) noexcept { free (pointer); }
void operator delete[] (void* pointer, size_t) noexcept { free (pointer); }

#endif
