// counted_run.h - marks the one run whose instructions an outside counter should count.
//
// The benchmarks accept --only=NAME: they prepare their data, run the contender NAME exactly
// once inside a CountedRun, print what it produced and exit. Under
//   valgrind --tool=callgrind --collect-atstart=no <benchmark> --only=NAME
// callgrind then counts that run alone, not the preparation (bench/instructions.sh does
// this for every contender). Outside valgrind a CountedRun does nothing.
#ifndef STRATUS_BENCH_COUNTED_RUN_H_
#define STRATUS_BENCH_COUNTED_RUN_H_

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define STRATUS_BENCH_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define STRATUS_BENCH_TOGGLE_COLLECT() ((void)0)
#endif

namespace bench {

class CountedRun {
 public:
  CountedRun() { STRATUS_BENCH_TOGGLE_COLLECT(); }
  ~CountedRun() { STRATUS_BENCH_TOGGLE_COLLECT(); }
  CountedRun(const CountedRun&) = delete;
  CountedRun& operator=(const CountedRun&) = delete;
};

}  // namespace bench

#endif  // STRATUS_BENCH_COUNTED_RUN_H_
