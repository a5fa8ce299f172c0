// Counts the bytes the calling thread holds on the heap, by standing in for the C library's
// allocation functions (and through them for operator new and delete). Only TANUProfile links it.

#include "HeapMeter.h"

#include <malloc.h>
#include <new>

namespace
{
// Signed, because a thread that frees blocks another thread allocated can go below zero. The
// constant initial values mean no initialiser has to run inside an allocation call.
thread_local long long bytesOnThisThread = 0;
thread_local long long blocksOnThisThread = 0;

void noteAllocation (void* pointer) noexcept
{
    if (pointer != nullptr)
    {
        // The usable size can exceed the size asked for. Release reads the same figure, so a
        // block's two entries cancel exactly.
        bytesOnThisThread += static_cast<long long> (malloc_usable_size (pointer));
        ++blocksOnThisThread;
    }
}

void noteRelease (void* pointer) noexcept
{
    if (pointer != nullptr)
    {
        bytesOnThisThread -= static_cast<long long> (malloc_usable_size (pointer));
        --blocksOnThisThread;
    }
}
} // namespace

HeapMeter::Reading HeapMeter::read() noexcept { return { bytesOnThisThread, blocksOnThisThread }; }

extern "C"
{
// glibc's own entry points. The definitions below take over the public names, so calling those
// here would recurse.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    auto* p = __libc_malloc (size);
    noteAllocation (p);
    return p;
}

void* calloc (size_t count, size_t size)
{
    auto* p = __libc_calloc (count, size);
    noteAllocation (p);
    return p;
}

void* realloc (void* pointer, size_t size)
{
    // Taken off first, since the old block's size can't be read once realloc has freed or moved
    // it.
    noteRelease (pointer);
    auto* p = __libc_realloc (pointer, size);
    // A failed resize leaves the old block live, so it is counted again; size 0 with a null result
    // counts nothing. Growing from 24 to 40 usable bytes nets +16 bytes and 0 blocks.
    noteAllocation (p != nullptr ? p : (size != 0 ? pointer : nullptr));
    return p;
}

void free (void* pointer)
{
    // Must come before the real free, while the block's size is still readable.
    noteRelease (pointer);
    __libc_free (pointer);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    auto* p = __libc_memalign (alignment, size);
    noteAllocation (p);
    return p;
}

void* memalign (size_t alignment, size_t size)
{
    auto* p = __libc_memalign (alignment, size);
    noteAllocation (p);
    return p;
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    *result = __libc_memalign (alignment, size);
    noteAllocation (*result);
    return *result != nullptr ? 0 : 12; // ENOMEM
}
}

void* operator new (size_t size)
{
    // malloc may return null for size 0, which would look like failure here, so one byte is
    // requested. Counting happens inside malloc.
    if (auto* p = malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (size_t size) { return operator new (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void operator delete (void* pointer) noexcept { free (pointer); }
void operator delete[] (void* pointer) noexcept { free (pointer); }
// The size argument is ignored because free asks the allocator for it.
void operator delete (void* pointer, size_t) noexcept { free (pointer); }
void operator delete[] (void* pointer, size_t) noexcept { free (pointer); }
