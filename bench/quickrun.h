#pragma once
// The tests' quick run of the benchmark programs (cmake/QuickBenchmarkRun.cmake) sets
// KESTRINE_BENCH_QUICK: each benchmark then runs once, on its first case, only to show that it
// runs.

#include <cstdlib>

namespace quickrun {

inline bool active()
{
    const char* value = std::getenv("KESTRINE_BENCH_QUICK");
    return value && *value && *value != '0';
}

// A benchmark's fixed iteration count: one in the quick run.
inline int iterations(int count)
{
    return active() ? 1 : count;
}

} // namespace quickrun
