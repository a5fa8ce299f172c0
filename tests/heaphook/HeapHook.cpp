#include "HeapHook.h"

#include <malloc.h>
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
thread_local long long operationsOnThisThread = 0;
thread_local long long bytesOnThisThread = 0;
thread_local long long blocksOnThisThread = 0;

[[maybe_unused]] void noteAllocation (void* pointer) noexcept
{
    if (pointer != nullptr)
    {
        bytesOnThisThread += static_cast<long long> (malloc_usable_size (pointer));
        ++blocksOnThisThread;
    }
}

[[maybe_unused]] void noteRelease (void* pointer) noexcept
{
    if (pointer != nullptr)
    {
        bytesOnThisThread -= static_cast<long long> (malloc_usable_size (pointer));
        --blocksOnThisThread;
    }
}
} // namespace

namespace tanu::heap
{
Reading readThisThread() noexcept { return { operationsOnThisThread, bytesOnThisThread, blocksOnThisThread }; }

#if TANU_SANITIZED_ALLOCATOR
bool isCounting() noexcept
{
    return false;
}
#else
bool isCounting() noexcept
{
    return true;
}
#endif
} // namespace tanu::heap

#if ! TANU_SANITIZED_ALLOCATOR

// glibc's own entry points; the definitions below interpose on every caller in the process.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    ++operationsOnThisThread;
    auto* p = __libc_malloc (size);
    noteAllocation (p);
    return p;
}

void* calloc (size_t count, size_t size)
{
    ++operationsOnThisThread;
    auto* p = __libc_calloc (count, size);
    noteAllocation (p);
    return p;
}

void* realloc (void* pointer, size_t size)
{
    ++operationsOnThisThread;
    noteRelease (pointer);
    auto* p = __libc_realloc (pointer, size);
    // A failed realloc leaves the old block in place.
    noteAllocation (p != nullptr ? p : (size != 0 ? pointer : nullptr));
    return p;
}

void free (void* pointer)
{
    if (pointer != nullptr)
        ++operationsOnThisThread;

    noteRelease (pointer);
    __libc_free (pointer);
}

void* memalign (size_t alignment, size_t size)
{
    ++operationsOnThisThread;
    auto* p = __libc_memalign (alignment, size);
    noteAllocation (p);
    return p;
}

// The other aligned allocations are memalign under another signature, counted once each.
void* aligned_alloc (size_t alignment, size_t size)
{
    return memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    *result = memalign (alignment, size);
    return *result != nullptr ? 0 : 12; // ENOMEM
}
}

void* operator new (size_t size)
{
    if (auto* p = malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (size_t size) { return operator new (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void operator delete (void* pointer) noexcept { free (pointer); }
void operator delete[] (void* pointer) noexcept { free (pointer); }
void operator delete (void* pointer, size_t) noexcept { free (pointer); }
void operator delete[] (void* pointer, size_t) noexcept { free (pointer); }

#endif
