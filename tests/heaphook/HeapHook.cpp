#include "HeapHook.h"

#include <atomic>
#include <dlfcn.h>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include "Sanitizers.h"

#if TANU_ASAN || TANU_TSAN || TANU_MSAN
 #define TANU_SANITIZED_ALLOCATOR 1
 #include <sanitizer/allocator_interface.h>
#endif
#if TANU_TSAN
 #define TANU_SANITIZED_LOCKS 1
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
} // namespace tanu::heap

#if TANU_SANITIZED_ALLOCATOR

// The sanitizer owns malloc and free, and reports every allocation and release through its hooks,
// on the thread that makes it: a realloc that moves the block is one of each.
namespace
{
void onSanitizerAllocation (const volatile void* pointer, size_t size)
{
    ++operationsOnThisThread;

    if (pointer != nullptr)
    {
        bytesOnThisThread += static_cast<long long> (size);
        ++blocksOnThisThread;
    }
}

void onSanitizerRelease (const volatile void* pointer)
{
    if (pointer == nullptr)
        return;

    ++operationsOnThisThread;
    bytesOnThisThread -= static_cast<long long> (__sanitizer_get_allocated_size (const_cast<const void*> (pointer)));
    --blocksOnThisThread;
}

[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onSanitizerAllocation, onSanitizerRelease);
} // namespace

#else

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

//==============================================================================
namespace
{
thread_local long long lockCallsOnThisThread = 0;
} // namespace

namespace tanu::locks
{
long long readThisThread() noexcept { return lockCallsOnThisThread; }

#if TANU_SANITIZED_LOCKS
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
} // namespace tanu::locks

#if ! TANU_SANITIZED_LOCKS

namespace
{
// The C library's own function of that name: the next definition after this program's. Looked up on
// first use with a plain atomic, since a guarded static could itself wait on a lock.
//
// On x86-64 the condition variable functions exist twice, the current ones (GLIBC_2.3.2) and the
// compatibility ones for the condition variable layout of glibc before 2.3.2 (GLIBC_2.2.5). glibc 2.31
// (Debian 11) answers a plain dlsym with the compatibility one, 2.36 with the current one: a wait
// handed to the compatibility one and a signal that reaches the current pthread_cond_signal directly
// see two different layouts, and the waiter is never woken.
// So the current version is asked for by name first; where it does not exist (ARM64, whose glibc
// has only one version of each), the plain lookup finds the only one there is.
template <typename Function>
Function next (std::atomic<void*>& cache, const char* name, const char* version = nullptr) noexcept
{
    auto* f = cache.load (std::memory_order_acquire);

    if (f == nullptr)
    {
        if (version != nullptr)
            f = dlvsym (RTLD_NEXT, name, version);

        if (f == nullptr)
            f = dlsym (RTLD_NEXT, name);

        cache.store (f, std::memory_order_release);
    }

    return reinterpret_cast<Function> (f);
}
} // namespace

// Each defines a function that counts the call and hands it on unchanged.
 #define TANU_COUNTED_VERSIONED_CALL(result, name, version, parameters, arguments) \
  extern "C" result name parameters                                                \
  {                                                                                \
   static std::atomic<void*> real { nullptr };                                     \
   ++lockCallsOnThisThread;                                                        \
   return next<result (*) parameters> (real, #name, version) arguments;            \
  }
 #define TANU_COUNTED_CALL(result, name, parameters, arguments) \
  TANU_COUNTED_VERSIONED_CALL (result, name, nullptr, parameters, arguments)

TANU_COUNTED_CALL (int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
TANU_COUNTED_CALL (int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
TANU_COUNTED_CALL (int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
TANU_COUNTED_CALL (int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
TANU_COUNTED_CALL (int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
TANU_COUNTED_CALL (int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
TANU_COUNTED_VERSIONED_CALL (int, pthread_cond_wait, "GLIBC_2.3.2", (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
TANU_COUNTED_CALL (int, pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t k, const struct timespec* t), (m, k, t))
TANU_COUNTED_VERSIONED_CALL (int, pthread_cond_timedwait, "GLIBC_2.3.2", (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
TANU_COUNTED_CALL (int, pthread_cond_clockwait, (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const struct timespec* t), (c, m, k, t))
TANU_COUNTED_CALL (int, sem_wait, (sem_t * s), (s))
TANU_COUNTED_CALL (int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
TANU_COUNTED_CALL (int, sem_clockwait, (sem_t * s, clockid_t k, const struct timespec* t), (s, k, t))
TANU_COUNTED_CALL (int, sched_yield, (), ())
TANU_COUNTED_CALL (int, nanosleep, (const struct timespec* t, struct timespec* r), (t, r))
TANU_COUNTED_CALL (int, clock_nanosleep, (clockid_t k, int f, const struct timespec* t, struct timespec* r), (k, f, t, r))

 #undef TANU_COUNTED_CALL
 #undef TANU_COUNTED_VERSIONED_CALL

#endif
