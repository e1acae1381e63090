#pragma once
// Independent bands of work spread over worker threads.

#include "common/threadstart.h"
#include "platform/clock.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace corvath::matting::detail {

// How many bands of at least minSize items n items make, at most one per processor.
inline int bandCount(long long n, long long minSize)
{
    if (n <= 0)
        return 1;
    const long long byWork = std::max(1LL, n / std::max(1LL, minSize));
    return int(std::min<long long>(byWork, platform::processorCount()));
}

// Calls work(band, begin, end) for `bands` consecutive slices [begin, end] of [first, last],
// band 0 on the calling thread and the others on their own threads. Returns after all have
// finished; then the exception of the lowest failing band, if any, is rethrown.
template <typename Work>
void runBands(int first, int last, int bands, Work&& work)
{
    const long long n = (long long)last - first + 1;
    if (bands <= 1 || n <= 1) {
        work(0, first, last);
        return;
    }
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(bands));
    const auto slice = [&](int b) {
        const int begin = first + int(n * b / bands);
        const int end = first + int(n * (b + 1) / bands) - 1;
        if (begin <= end)
            work(b, begin, end);
    };
    const auto here = [&](int b) {
        try {
            slice(b);
        } catch (...) {
            failures[std::size_t(b)] = std::current_exception();
        }
    };
    // Thread t runs band t + 1.
    std::vector<classification::WorkerThread> workers;
    int started = 1;
    try {
        workers.reserve(std::size_t(bands - 1));
        for (; started < bands; ++started)
            workers.emplace_back([&slice, b = started] { slice(b); });
    } catch (...) {
        // No more threads to be had: the calling thread runs the remaining bands itself.
    }
    here(0);
    for (int b = started; b < bands; ++b)
        here(b);
    for (std::size_t t = 0; t < workers.size(); ++t)
        failures[t + 1] = workers[t].wait();
    for (const std::exception_ptr& f : failures)
        if (f)
            std::rethrow_exception(f);
}

} // namespace corvath::matting::detail
