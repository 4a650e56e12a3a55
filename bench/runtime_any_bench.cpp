// ANY assign and read for every field kind, with memcpy of the same bytes as the reference,
// and the heap allocations each call makes (counted by replacing the global operator new and
// through the os module's allocation hook).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/any.h"
#include "runtime/group.h"
#include "runtime/os.h"
#include "runtime/record_services.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// The replacements pair malloc with free; GCC cannot see that once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Counts the allocations made while it lives, the os module's included.
class AllocationCounter {
 public:
  // The hook is installed first, so that its own allocation is not counted.
  AllocationCounter()
      : scope_([](rt::os::Op op, std::string_view) {
          if (op == rt::os::Op::Alloc) g_allocations.fetch_add(1, std::memory_order_relaxed);
          return 0;
        }),
        start_(g_allocations.load()) {}
  long count() const { return g_allocations.load() - start_; }

 private:
  rt::os::FaultScope scope_;
  long start_;
};

struct Kind {
  const char* name;
  const char* text;
};

// Field n of the record below, and a typical text for it.
const Kind kKinds[] = {
    {"STRING(30)", "Mostly Cloudy"}, {"CSTRING(11)", "72.5"}, {"PSTRING(30)", "Mostly Cloudy"},
    {"BYTE", "200"},    {"SHORT", "-1234"},   {"USHORT", "54321"},   {"LONG", "1234567"},
    {"ULONG", "3000000000"}, {"REAL", "47.62039"}, {"SREAL", "12.5"}, {"DECIMAL(9,2)", "1234.56"},
};

rt::Record& BenchRecord() {
  static rt::Record record(rt::LayoutBuilder()
                               .String("s", 30).CString("c", 11).PString("p", 30)
                               .Byte("b").Short("sh").UShort("us").Long("l").ULong("ul")
                               .Real("r").SReal("sr").Decimal("d", 9, 2)
                               .Build());
  return record;
}

void Report(benchmark::State& state, long allocations) {
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_AnyAssign(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const Kind& kind = kKinds[n - 1];
  state.SetLabel(kind.name);
  rt::Any field = rt::WHAT(BenchRecord(), n);
  const std::string_view text = kind.text;
  AllocationCounter counter;
  for (auto _ : state) {
    field.Assign(text);
    benchmark::DoNotOptimize(field.data());
    benchmark::ClobberMemory();
  }
  Report(state, counter.count());
}
BENCHMARK(BM_AnyAssign)->DenseRange(1, 11);

void BM_AnyText(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const Kind& kind = kKinds[n - 1];
  state.SetLabel(kind.name);
  rt::Any field = rt::WHAT(BenchRecord(), n);
  field.Assign(kind.text);
  AllocationCounter counter;
  for (auto _ : state) {
    std::string_view text = field.Text();
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
  }
  Report(state, counter.count());
}
BENCHMARK(BM_AnyText)->DenseRange(1, 11);

// WHAT on a field, then assign: what the XML reader does per value.
void BM_WhatAndAssign(benchmark::State& state) {
  const rt::Group& group = BenchRecord();
  AllocationCounter counter;
  int n = 0;
  for (auto _ : state) {
    n = n == 11 ? 1 : n + 1;
    rt::WHAT(group, n).Assign(kKinds[n - 1].text);
    benchmark::ClobberMemory();
  }
  Report(state, counter.count());
}
BENCHMARK(BM_WhatAndAssign);

// The reference: copying the text's bytes into the field's bytes.
void BM_MemcpyReference(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const Kind& kind = kKinds[n - 1];
  state.SetLabel(kind.name);
  rt::Any field = rt::WHAT(BenchRecord(), n);
  const std::size_t bytes = std::min<std::size_t>(field.size(), std::strlen(kind.text));
  const char* text = kind.text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    std::memcpy(field.data(), text, bytes);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyReference)->Arg(1)->Arg(7);

}  // namespace

BENCHMARK_MAIN();
