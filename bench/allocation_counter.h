// allocation_counter.h - counts heap allocations in a benchmark program: the global operator
// new is replaced, and the os module's allocations are counted through its hook.
//
// The replacements are definitions: include this header in exactly one file of a program.
#ifndef STRATUS_BENCH_ALLOCATION_COUNTER_H_
#define STRATUS_BENCH_ALLOCATION_COUNTER_H_

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "platform/os.h"

namespace bench {

inline std::atomic<long> g_allocations{0};

}  // namespace bench

// The replacements pair malloc with free; GCC cannot see that once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace bench {

// Counts the allocations made while it lives, the os module's included.
class AllocationCounter {
 public:
  // The hook is installed first, so that its own allocation is not counted.
  AllocationCounter()
      : scope_([](platform::Op op, std::string_view) {
          if (op == platform::Op::Alloc) g_allocations.fetch_add(1, std::memory_order_relaxed);
          return 0;
        }),
        start_(g_allocations.load()) {}
  long count() const { return g_allocations.load() - start_; }

 private:
  platform::FaultScope scope_;
  long start_;
};

}  // namespace bench

#endif  // STRATUS_BENCH_ALLOCATION_COUNTER_H_
