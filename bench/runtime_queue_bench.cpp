// ADD of 1,000,000 records of about 200 bytes to a queue, against memcpy of the same bytes
// into fresh memory, with the heap allocations per ADD (global operator new replaced, and
// the os module's allocations counted through its hook). Also GET by position and SORT, and
// the same ADDs into a queue emptied by FREE (its storage kept, or given back).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/allocation_counter.h"
#include "platform/os.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"

using bench::g_allocations;

namespace {

constexpr std::int64_t kRecords = 1'000'000;

// 200 bytes in all.
std::shared_ptr<const rt::Layout> RecordLayout() {
  return rt::LayoutBuilder()
      .Prefix("W")
      .Long("Id")
      .String("Station", 30)
      .String("City", 40)
      .String("Condition", 30)
      .CString("Temp", 11)
      .Real("Latitude")
      .Real("Longitude")
      .Decimal("Rain", 7, 2)
      .String("Wind", 20)
      .String("Gust", 20)
      .String("Direction", 25)
      .Build();
}

void CountAllocations(benchmark::State& state, long allocations, std::int64_t operations) {
  state.counters["allocs/op"] =
      static_cast<double>(allocations) / static_cast<double>(operations);
}

void BM_QueueAdd(benchmark::State& state) {
  auto layout = RecordLayout();
  state.SetLabel(std::to_string(layout->record_size()) + " bytes");
  long allocations = 0;
  platform::FaultScope count_os([](platform::Op op, std::string_view) {
    if (op == platform::Op::Alloc) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return 0;
  });
  for (auto _ : state) {
    state.PauseTiming();
    auto queue = std::make_unique<rt::Queue>(layout);
    rt::WHAT(*queue, 2).Assign("KSEA");
    rt::WHAT(*queue, 3).Assign("Seattle");
    const long before = g_allocations.load();
    state.ResumeTiming();
    rt::Any id = rt::WHAT(*queue, 1);
    for (std::int64_t i = 0; i < kRecords; ++i) {
      id.Assign(i);
      rt::ADD(*queue);
    }
    state.PauseTiming();
    allocations += g_allocations.load() - before;
    queue.reset();
    state.ResumeTiming();
  }
  CountAllocations(state, allocations, kRecords * state.iterations());
  state.SetItemsProcessed(kRecords * state.iterations());
  state.SetBytesProcessed(kRecords * layout->record_size() * state.iterations());
}
BENCHMARK(BM_QueueAdd)->Unit(benchmark::kMillisecond);

// The same ADDs into one queue emptied by FREE before each round, which keeps its storage
// (with ReleaseStorage after FREE, as `released`, each round takes the memory again).
void BM_QueueRefill(benchmark::State& state, bool release) {
  auto layout = RecordLayout();
  rt::Queue queue(layout);
  rt::WHAT(queue, 2).Assign("KSEA");
  rt::WHAT(queue, 3).Assign("Seattle");
  rt::Any id = rt::WHAT(queue, 1);
  for (std::int64_t i = 0; i < kRecords; ++i) rt::ADD(queue);  // every round refills
  for (auto _ : state) {
    state.PauseTiming();
    rt::FREE(queue);
    if (release) rt::ReleaseStorage(queue);
    state.ResumeTiming();
    for (std::int64_t i = 0; i < kRecords; ++i) {
      id.Assign(i);
      rt::ADD(queue);
    }
  }
  state.SetItemsProcessed(kRecords * state.iterations());
  state.SetBytesProcessed(kRecords * layout->record_size() * state.iterations());
}
BENCHMARK_CAPTURE(BM_QueueRefill, kept, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueueRefill, released, true)->Unit(benchmark::kMillisecond);

// The reference: the same record images copied into one fresh block of memory.
void BM_MemcpyRecords(benchmark::State& state) {
  auto layout = RecordLayout();
  rt::Record record(layout);
  const std::size_t size = layout->record_size();
  for (auto _ : state) {
    auto* block = static_cast<std::byte*>(std::malloc(size * kRecords));
    rt::Any id = rt::WHAT(record, 1);
    for (std::int64_t i = 0; i < kRecords; ++i) {
      id.Assign(i);
      std::memcpy(block + static_cast<std::size_t>(i) * size, record.data(), size);
    }
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
    std::free(block);
  }
  state.SetItemsProcessed(kRecords * state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(kRecords * size) * state.iterations());
}
BENCHMARK(BM_MemcpyRecords)->Unit(benchmark::kMillisecond);

// Filling, then GET of every entry by position and a SORT on two fields.
class FilledQueue {
 public:
  FilledQueue() : queue_(RecordLayout()) {
    rt::Any id = rt::WHAT(queue_, 1);
    rt::Any city = rt::WHAT(queue_, 3);
    for (std::int64_t i = 0; i < kRecords; ++i) {
      id.Assign((i * 7919) % kRecords);
      city.Assign(i % 3 == 0 ? "Seattle" : "Portland");
      rt::ADD(queue_);
    }
  }
  rt::Queue& queue() { return queue_; }

 private:
  rt::Queue queue_;
};

void BM_QueueGet(benchmark::State& state) {
  static FilledQueue filled;
  std::int64_t position = 0;
  for (auto _ : state) {
    position = position == kRecords ? 1 : position + 1;
    rt::GET(filled.queue(), position);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_QueueGet);

void BM_QueueSort(benchmark::State& state) {
  static FilledQueue filled;
  for (auto _ : state) {
    rt::SORT(filled.queue(), {3, 1});
    state.PauseTiming();
    rt::SORT(filled.queue(), {-1});
    state.ResumeTiming();
  }
  state.SetItemsProcessed(kRecords * state.iterations());
}
BENCHMARK(BM_QueueSort)->Unit(benchmark::kMillisecond)->Iterations(3);

// Adding every record as the first entry, then trimming from the front.
void BM_QueueAddFirstAndTrim(benchmark::State& state) {
  auto layout = RecordLayout();
  for (auto _ : state) {
    rt::Queue queue(layout);
    rt::Any id = rt::WHAT(queue, 1);
    for (std::int64_t i = 0; i < kRecords; ++i) {
      id.Assign(i);
      rt::ADD(queue, 1);
    }
    rt::DeleteRange(queue, 1, kRecords / 2);
    benchmark::DoNotOptimize(rt::RECORDS(queue));
  }
  state.SetItemsProcessed(kRecords * state.iterations());
}
BENCHMARK(BM_QueueAddFirstAndTrim)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
