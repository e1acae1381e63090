/*
 * Replaces the global operator new and delete for a test binary, so that an armed allocation
 * throws std::bad_alloc. The arming functions reset the failed flag, choose whether only one
 * thread's allocations count, and set a shared countdown that is negative while disarmed. Every
 * allocation goes through allocate, which asks failNow before calling malloc, and every delete
 * frees with free to match.
 */
#include "allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <type_traits>

#include <pthread.h>

namespace {

std::atomic<long> g_countdown{-1};
std::atomic<bool> g_failed{false};
// Set: only the allocations of this thread count.
std::atomic<bool> g_oneThread{false};
static_assert(std::is_integral<pthread_t>::value, "a thread's id is kept in an atomic integer");
std::atomic<pthread_t> g_thread{0};

bool failNow()
{
    if (g_countdown.load(std::memory_order_relaxed) < 0)
        return false;
    if (g_oneThread.load(std::memory_order_relaxed) && !pthread_equal(g_thread.load(), pthread_self()))
        return false;
    // fetch_sub returns the value from before the decrement. With n = 2 the counted calls see 2, 1
    // and 0, so the third one fails and leaves the countdown at -1, and later calls stop at the
    // first check.
    if (g_countdown.fetch_sub(1) == 0) {
        g_failed = true;
        return true;
    }
    return false;
}

void* allocate(std::size_t size)
{
    if (failNow())
        throw std::bad_alloc();
    for (;;) {
        // malloc(0) may return null, so one byte is asked for instead. Without a failure, it
        // retries after the installed new-handler runs, and throws only when none is installed.
        if (void* p = std::malloc(size ? size : 1))
            return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

} // namespace

namespace testsupport {

void failAllocation(long n)
{
    g_failed = false;
    g_oneThread = false;
    g_countdown = n;
}

void failAllocationOnThisThread(long n)
{
    g_failed = false;
    g_thread = pthread_self();
    g_oneThread = true;
    g_countdown = n;
}

void stopFailingAllocations() { g_countdown = -1; }

bool allocationFailed() { return g_failed; }

} // namespace testsupport

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }

// The nothrow forms turn any throw from allocate, the armed failure included, into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
