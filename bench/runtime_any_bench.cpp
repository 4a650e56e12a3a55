// ANY assign and read for every field kind, with memcpy of the same bytes as the reference,
// and the heap allocations each call makes (counted by replacing the global operator new and
// through the os module's allocation hook).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/allocation_counter.h"
#include "runtime/any.h"
#include "runtime/group.h"
#include "platform/os.h"
#include "runtime/record_services.h"

namespace {

using bench::AllocationCounter;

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
