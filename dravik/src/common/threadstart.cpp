/*
 * Provides a test hook that makes a chosen call of failHereForTests throw std::bad_alloc, and a
 * WorkerThread that keeps its thread's failure in a shared outcome record. WorkerThread waits for
 * its thread before it is assigned over or destroyed. join rethrows the stored failure, and
 * waitForAll returns the first failure.
 */
#include "common/threadstart.h"

namespace classification {

namespace {

std::atomic<long> g_threadsBeforeFailure{-1};
std::atomic<bool> g_threadFailed{false};

} // namespace

void failInThreadForTests(long n)
{
    g_threadFailed = false;
    g_threadsBeforeFailure = n < 0 ? -1 : n;
}

bool threadFailedForTests()
{
    return g_threadFailed;
}

namespace detail {

void failHereForTests()
{
    if (g_threadsBeforeFailure.load(std::memory_order_relaxed) < 0)
        return;
    // With n = 2, the first two calls see 2 and 1, and the third sees 0 and throws. That leaves
    // -1, so every later call returns early.
    if (g_threadsBeforeFailure.fetch_sub(1) == 0) {
        g_threadFailed = true;
        throw std::bad_alloc();
    }
}

} // namespace detail

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept
{
    if (this != &other) {
        // The old thread is joined first, because assigning over a joinable std::thread
        // terminates.
        wait();
        m_outcome = std::move(other.m_outcome);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

WorkerThread::~WorkerThread()
{
    wait();
}

bool WorkerThread::finished() const noexcept
{
    return m_outcome && m_outcome->finished.load(std::memory_order_acquire);
}

void WorkerThread::join()
{
    if (const std::exception_ptr failure = wait())
        std::rethrow_exception(failure);
}

std::exception_ptr WorkerThread::wait() noexcept
{
    if (m_thread.joinable()) {
        try {
            m_thread.join();
        } catch (...) {
            // Joining fails only for a thread that waits for itself, which no caller does.
        }
    }
    return m_outcome ? m_outcome->failure : std::exception_ptr();
}

std::exception_ptr waitForAll(std::vector<WorkerThread>& threads) noexcept
{
    std::exception_ptr first;
    // Every thread is waited for, even after a failure, so none outlives the vector.
    for (WorkerThread& t : threads) {
        const std::exception_ptr failure = t.wait();
        if (!first)
            first = failure;
    }
    return first;
}

} // namespace classification
