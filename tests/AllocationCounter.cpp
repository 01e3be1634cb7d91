// Counts heap activity and locks taken by the calling thread while counting is switched on,
// by standing in for the C allocator (operator new and the framework's buffers both end up
// here) and for the C library's mutex lock (std::mutex and the framework's critical sections).
#include "AllocationCounter.h"

#include <cstddef>

#include <dlfcn.h>
#include <pthread.h>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    thread_local bool counting = false;
    thread_local long heapCalls = 0;

    using MutexLock = int (*) (pthread_mutex_t*);
    MutexLock realMutexLock = nullptr;

    inline void note() noexcept
    {
        if (counting)
            ++heapCalls;
    }
}

namespace tarnwick::test
{
    void startCountingAllocations() noexcept
    {
        // Found before counting starts: the lookup itself may lock.
        if (realMutexLock == nullptr)
            realMutexLock = reinterpret_cast<MutexLock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

        heapCalls = 0;
        counting = true;
    }

    long stopCountingAllocations() noexcept    { counting = false; return heapCalls; }
}

extern "C"
{
    void* malloc (size_t size)                 { note(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size)   { note(); return __libc_calloc (count, size); }
    void* realloc (void* pointer, size_t size) { note(); return __libc_realloc (pointer, size); }
    void free (void* pointer)                  { if (pointer != nullptr) note(); __libc_free (pointer); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        note();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12;
    }

    void* aligned_alloc (size_t alignment, size_t size) { note(); return __libc_memalign (alignment, size); }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        note();

        if (realMutexLock == nullptr)
            realMutexLock = reinterpret_cast<MutexLock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

        return realMutexLock (mutex);
    }
}
