// Counts heap activity of the calling thread while counting is switched on, by standing in
// for the C allocator (operator new and the framework's buffers both end up here).
#include "AllocationCounter.h"

#include <cstddef>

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

    inline void note() noexcept
    {
        if (counting)
            ++heapCalls;
    }
}

namespace tarnwick::test
{
    void startCountingAllocations() noexcept   { heapCalls = 0; counting = true; }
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
}
