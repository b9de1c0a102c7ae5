// The main() of every Google Benchmark program here: the programs tune the allocator first thing,
// so the benchmarks do too.
#include <benchmark/benchmark.h>

#include "base/allocator.hpp"

int main(int argc, char** argv) {
  tainik::tuneAllocator();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
