// Trimming a queue of 1,000,000 records of about 200 bytes to its last 10% (900,000
// entries removed, 100,000 kept), three ways:
//   FastDelete        ZeltXML::FastDelete(900001, 1000000) with a TempQ bound;
//   OneAtATimeFront   GET(1) then DELETE, 900,000 times: the cheapest entry-by-entry form;
//   TruncateNoTempQ   TruncateIfNeeded without TempQ (TruncateAtATime 900,000): GET(x) then
//                     DELETE for x from 900,000 down to 1, the utilities' own entry-by-entry
//                     path. Each delete in the middle moves the shorter side of the queue's
//                     order index (100,000 slots here), so this one is run once.
// The queue is filled again before each iteration, outside the timing. After the runs the
// program prints the ratios of the entry-by-entry forms to FastDelete.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.h"
#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "platform/stop.h"

namespace {

constexpr std::int64_t kEntries = 1'000'000;
constexpr std::int64_t kKept = kEntries / 10;
constexpr std::int64_t kRemoved = kEntries - kKept;

// About 200 bytes: 196 in all.
std::shared_ptr<const rt::Layout> BenchLayout() {
  return rt::LayoutBuilder()
      .Long("Id")
      .String("Name", 80)
      .String("City", 80)
      .Real("Value")
      .Long("Count")
      .String("Code", 20)
      .Build();
}

void Fill(rt::Queue& queue) {
  rt::FREE(queue);
  rt::CLEAR(queue);
  rt::WHAT(queue, 2).Assign("a name of some length");
  rt::WHAT(queue, 3).Assign("a city");
  rt::Any id = rt::WHAT(queue, 1);
  for (std::int64_t i = 1; i <= kEntries; ++i) {
    id.Assign(i);
    rt::ADD(queue);
  }
}

// Whether the queue holds exactly the last 10% in order (checked outside the timing).
bool HoldsLastTenth(rt::Queue& queue) {
  if (rt::RECORDS(queue) != kKept) return false;
  rt::GET(queue, 1);
  const bool first = rt::WHAT(queue, 1).Text() == std::to_string(kRemoved + 1);
  rt::GET(queue, kKept);
  return first && rt::WHAT(queue, 1).Text() == std::to_string(kEntries);
}

std::map<std::string, double>& SecondsPerTrim() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// Runs `trim` on a freshly filled queue per iteration.
template <class Trim>
void RunTrim(benchmark::State& state, Trim trim) {
  auto layout = BenchLayout();
  rt::Queue queue(layout);
  rt::Queue temp(layout);
  zelt::ZeltXML xml;
  bool correct = true;
  for (auto _ : state) {
    state.PauseTiming();
    Fill(queue);
    state.ResumeTiming();
    trim(xml, queue, temp);
    state.PauseTiming();
    correct = correct && HoldsLastTenth(queue);
    state.ResumeTiming();
  }
  if (!correct) state.SkipWithError("the queue does not hold the last 10%");
}

void BM_FastDelete(benchmark::State& state) {
  RunTrim(state, [](zelt::ZeltXML& xml, rt::Queue& queue, rt::Queue& temp) {
    xml.Init(queue, "", temp);
    benchmark::DoNotOptimize(
        xml.FastDelete(static_cast<zelt::LONG>(kRemoved + 1), static_cast<zelt::LONG>(kEntries)));
  });
}

void BM_OneAtATimeFront(benchmark::State& state) {
  RunTrim(state, [](zelt::ZeltXML&, rt::Queue& queue, rt::Queue&) {
    for (std::int64_t i = 0; i < kRemoved; ++i) {
      if (rt::GET(queue, 1) == 0) rt::DELETE(queue);
    }
  });
}

void BM_TruncateNoTempQ(benchmark::State& state) {
  RunTrim(state, [](zelt::ZeltXML& xml, rt::Queue& queue, rt::Queue&) {
    xml.TempQ = nullptr;
    xml.Init(queue, "");
    xml.MaxNumberOfRecords = static_cast<zelt::LONG>(kEntries);
    xml.TruncateAtATime = static_cast<zelt::LONG>(kRemoved);
    benchmark::DoNotOptimize(xml.TruncateIfNeeded());
  });
}

BENCHMARK(BM_FastDelete)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_OneAtATimeFront)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TruncateNoTempQ)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Keeps every run's real time per iteration, then lets the console report as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      SecondsPerTrim()[run.benchmark_name()] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Nothing of the engine's log or messages belongs in the report.
  zelt::SetLogSink([](std::string_view) {});
  rt::SetMessageHandler([](rt::MessageKind, std::string_view) { return rt::StopAnswer::GoOn; });
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& seconds = SecondsPerTrim();
  auto find = [&](const std::string& prefix) -> double {
    for (const auto& [name, value] : seconds) {
      if (name.rfind(prefix, 0) == 0 && value > 0) return value;
    }
    return 0;
  };
  const double fast = find("BM_FastDelete");
  if (fast > 0) {
    for (const char* other : {"BM_OneAtATimeFront", "BM_TruncateNoTempQ"}) {
      const double slow = find(other);
      if (slow > 0) {
        std::printf("%s / BM_FastDelete = %.1f (%.3f s vs %.6f s per trim)\n", other, slow / fast,
                    slow, fast);
      }
    }
  }
  return 0;
}
