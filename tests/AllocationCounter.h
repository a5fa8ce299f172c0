#pragma once

#include <cstddef>

// Counts every heap operation (malloc, calloc, realloc, free, aligned forms and operator new/delete)
// made by the calling thread while a ScopedAllocationCounter is alive on it.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    size_t getCount() const noexcept;

    // False where a sanitizer owns the allocator and the counting hooks are compiled out.
    static bool isAvailable() noexcept;

private:
    size_t startCount;
};
