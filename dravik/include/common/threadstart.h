#pragma once
// The engine's worker threads: every thread the engine starts is a WorkerThread, which carries
// what its work throws back to the thread that waits for it.

#include <boost/thread/thread.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace classification {

// Tests only: the work of the n-th thread started from now (0 = the next one) throws
// std::bad_alloc before it begins, as an allocation failing in it would; a negative n
// disarms. threadFailedForTests says whether the armed failure has happened.
void failInThreadForTests(long n);
bool threadFailedForTests();

namespace detail {
// Throws std::bad_alloc in the thread that failInThreadForTests chose.
void failHereForTests();
} // namespace detail

// A thread running one piece of an operation's work. What the work throws is kept and thrown
// again by join() on the thread that waits for it, so that a failure anywhere in an operation
// ends the operation as it would on the calling thread: a failed allocation with the
// out-of-memory result and the session usable, a cancel as a cancel.
class WorkerThread {
public:
    WorkerThread() noexcept = default;
    // Starts work on a new thread. A thread the system cannot start (no room left for its
    // stack, no thread to be had) is a lack of memory like an allocation that fails: it throws
    // std::bad_alloc, never boost::thread_resource_error, which would pass for a fault of the
    // engine.
    template <typename F>
    explicit WorkerThread(F&& work);
    WorkerThread(WorkerThread&&) noexcept = default;
    // Waits for the thread this one held first.
    WorkerThread& operator=(WorkerThread&& other) noexcept;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Waits for the thread; what its work threw is dropped, as only a way out that carries a
    // failure of its own leaves a thread unjoined.
    ~WorkerThread();

    // A thread was started and has not been waited for.
    bool joinable() const noexcept { return m_thread.joinable(); }
    // The work has ended, however it ended. False when no thread was started.
    bool finished() const noexcept;
    // Waits for the thread to end, then throws what its work threw.
    void join();
    // Waits for the thread to end; what its work threw, null when it ended normally or no
    // thread was started.
    std::exception_ptr wait() noexcept;

private:
    struct Outcome {
        std::atomic<bool> finished{false};
        std::exception_ptr failure;
    };

    // On the heap, so that the thread's record stays where it is when this object moves.
    std::unique_ptr<Outcome> m_outcome;
    boost::thread m_thread;
};

// Waits for every thread; the failure of the first in their order that failed, or null.
std::exception_ptr waitForAll(std::vector<WorkerThread>& threads) noexcept;

template <typename F>
WorkerThread::WorkerThread(F&& work) : m_outcome(std::make_unique<Outcome>())
{
    try {
        m_thread = boost::thread([outcome = m_outcome.get(), work = std::forward<F>(work)]() mutable {
            try {
                detail::failHereForTests();
                work();
            } catch (...) {
                outcome->failure = std::current_exception();
            }
            outcome->finished.store(true, std::memory_order_release);
        });
    } catch (const boost::thread_resource_error&) {
        throw std::bad_alloc();
    }
}

} // namespace classification
