// Cost of the parallel runner itself: tasks that do nothing but return a receipt, so the time is
// pool start-up, hand-out, the receipt's trip back and shutdown.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "quarl/core/pipeline/receipt.hpp"
#include "quarl/task_runner/task_runner.hpp"

namespace {

using Task = std::function<quarl::Receipt()>;

std::vector<Task> trivial_tasks(std::size_t count) {
  return std::vector<Task>(count, [] {
    return quarl::Receipt{true, true, {{"/out/materials/concrete/rock_wall_01.tiff", 1}}};
  });
}

void BM_ParallelRunnerTrivialTasks(benchmark::State& state) {
  quarl::TaskRunner::initialize();
  const auto tasks = trivial_tasks(static_cast<std::size_t>(state.range(1)));
  const quarl::ParallelRunner<Task> runner(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto pairs = runner(tasks);
    while (auto pair = pairs->next()) benchmark::DoNotOptimize(pair);
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_ParallelRunnerTrivialTasks)
    ->ArgNames({"workers", "tasks"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({2, 2000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
