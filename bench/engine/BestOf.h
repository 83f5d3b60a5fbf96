#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

// The fastest of `rounds` runs, in seconds: on a shared machine the best run is the one least disturbed.
inline double bestSeconds(int rounds, const std::function<void()> &run)
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}
