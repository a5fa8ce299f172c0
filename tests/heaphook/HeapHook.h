#pragma once

// Stands in for the C library's allocation functions (and through them for operator new and delete)
// to count, for each thread, the heap operations it makes and the bytes and blocks it holds. Every
// caller in the process goes through it, the framework, the C++ runtime and a loaded plug-in
// included. Where a sanitizer owns the allocator, the stand-ins are compiled out and the sanitizer's
// own allocation and release hooks count instead, so the same checks run in the sanitizer builds.

#include <cstddef>

namespace tanu::heap
{
struct Reading
{
    // Every malloc, calloc, realloc, aligned allocation, free of a block, new and delete.
    long long operations;
    // Usable bytes of the live blocks this thread allocated, less those it freed, and their number.
    long long bytes;
    long long blocks;
};

// The calling thread's totals since it started; other threads are not counted.
Reading readThisThread() noexcept;
} // namespace tanu::heap

// The same interposition counts, for each thread, the calls that take a lock or wait: POSIX mutexes,
// read-write locks, spin locks, condition variables and semaphores, and sleeping or yielding the
// processor. The framework's locks and std::mutex go through these. An atomic wait that makes the
// futex system call itself is not seen. Where ThreadSanitizer owns these functions nothing is counted.
namespace tanu::locks
{
// The calling thread's lock and wait calls since it started.
long long readThisThread() noexcept;

bool isCounting() noexcept;
} // namespace tanu::locks

// Counts the lock and wait calls the calling thread makes while the counter is alive on it.
class ScopedLockCounter
{
public:
    ScopedLockCounter() noexcept : startCount (tanu::locks::readThisThread()) {}

    size_t getCount() const noexcept { return static_cast<size_t> (tanu::locks::readThisThread() - startCount); }

    static bool isAvailable() noexcept { return tanu::locks::isCounting(); }

private:
    long long startCount;
};

// Counts the heap operations the calling thread makes while the counter is alive on it.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept : startCount (tanu::heap::readThisThread().operations) {}

    size_t getCount() const noexcept
    {
        return static_cast<size_t> (tanu::heap::readThisThread().operations - startCount);
    }

private:
    long long startCount;
};

// The heap the calling thread holds, for the memory figures of the benchmarks.
struct HeapMeter
{
    using Reading = tanu::heap::Reading;

    static Reading read() noexcept { return tanu::heap::readThisThread(); }
};
