// Our encoder against a library's over the same images, in MB of pixels per CPU second of this
// thread. Each runs over the whole set in turn, so that both see the same load on a shared
// machine while each runs warm, as a writer does over the files of a run.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <string>

namespace quarl::bench {

inline double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/// Times `ours(sample)`, then `theirs(sample)`, over every sample in each iteration, and reports
/// "ours_MB/s", "<library>_MB/s" and their ratio "speedup"; `pixel_bytes(sample)` is what a
/// sample holds.
template <class Samples, class Ours, class Theirs, class PixelBytes>
void measure_speedup(benchmark::State& state, const Samples& samples, const std::string& library,
                     Ours&& ours, Theirs&& theirs, PixelBytes&& pixel_bytes) {
  double ours_seconds = 0, theirs_seconds = 0, bytes = 0;
  for (auto _ : state) {
    const double start = thread_seconds();
    for (const auto& sample : samples) benchmark::DoNotOptimize(ours(sample));
    const double middle = thread_seconds();
    for (const auto& sample : samples) {
      benchmark::DoNotOptimize(theirs(sample));
      bytes += static_cast<double>(pixel_bytes(sample));
    }
    theirs_seconds += thread_seconds() - middle;
    ours_seconds += middle - start;
  }
  state.counters["ours_MB/s"] = bytes / ours_seconds / 1e6;
  state.counters[library + "_MB/s"] = bytes / theirs_seconds / 1e6;
  state.counters["speedup"] = theirs_seconds / ours_seconds;
}

}  // namespace quarl::bench
