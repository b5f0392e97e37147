// Times one step of a benchmark and prints what an iteration costs, in the unit that
// suits it (ns below 10 us, us below 10 ms, ms from there). Figures only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace vl::host::bench {

// Runs fn(i) for i in [0, iterations) and prints "what" with the mean time of a call.
template <class Fn>
void measure(const char* what, uint32_t iterations, Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < iterations; ++i) fn(i);
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  const double ns = took.count() / iterations;
  if (ns < 1e4)
    std::printf("%-52s %10.1f ns\n", what, ns);
  else if (ns < 1e7)
    std::printf("%-52s %10.2f us\n", what, ns / 1e3);
  else
    std::printf("%-52s %10.3f ms\n", what, ns / 1e6);
  std::fflush(stdout);
}

}  // namespace vl::host::bench
