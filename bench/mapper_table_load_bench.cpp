// Loading a document into a table with MaxNumberOfRecords set (so that the reader asks the
// table for its record count after every record) against the same load without a limit; and
// FreeFileBeforeLoad emptying a table before a load. The capped load must stay linear: the
// goal is at most about 1.2 times the uncapped load.
//
//   mapper_table_load_bench [--records=N] [--free_records=N] [Google Benchmark flags]
//
// The summary gives the best of three of each load, the capped over the uncapped, and the
// time a load with FreeFileBeforeLoad takes to empty a table of --free_records records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "mapper/zelt_xml.h"
#include "platform/error.h"
#include "runtime/record_services.h"
#include "runtime/table.h"

namespace {

namespace fs = std::filesystem;

std::int64_t g_records = 150000;
std::int64_t g_free_records = 2500;

const fs::path& Folder() {
  static const fs::path folder = [] {
    fs::path p = fs::temp_directory_path() /
                 ("stratus_table_load_bench_" + std::to_string(std::random_device()()));
    fs::create_directories(p);
    return p;
  }();
  return folder;
}

std::shared_ptr<const rt::Layout> ItemLayout() {
  return rt::LayoutBuilder().Prefix("Itm").Long("Id").String("Name", 20).String("City", 20).Build();
}

std::string Document(std::int64_t first, std::int64_t count) {
  std::string doc = "<file>";
  for (std::int64_t id = first; id < first + count; ++id) {
    const std::string n = std::to_string(id);
    doc += "<item><id>" + n + "</id><name>name " + n + "</name><city>c" + std::to_string(id % 97) +
           "</city></item>";
  }
  return doc + "</file>";
}

// A fresh table of ItemLayout (Id the primary key), created and open.
std::unique_ptr<rt::File> FreshTable(const std::string& name) {
  const std::string path = (Folder() / (name + ".db")).string();
  for (const char* suffix : {"", "-wal", "-shm", "-lock"}) fs::remove(path + suffix);
  auto file = std::make_unique<rt::File>(ItemLayout(), "items", path);
  if (file->AddKey("BY_ID", {1}, rt::kKeyPrimary) != 0 || rt::CREATE(*file) != 0 ||
      rt::OPEN(*file, rt::kOpenShared) != 0)
    return nullptr;
  return file;
}

// Seconds one load of `doc` into a fresh table takes, with MaxNumberOfRecords `limit`; -1
// when it fails or stores the wrong number of records.
double LoadSeconds(const std::string& doc, std::int64_t records, zelt::LONG limit) {
  auto file = FreshTable("load");
  if (!file) return -1;
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.MaxNumberOfRecords = limit;
  const auto start = std::chrono::steady_clock::now();
  const zelt::LONG result = xml.Load(*file, doc, static_cast<zelt::LONG>(doc.size()));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (result != 0 || rt::RECORDS(*file) != records) return -1;
  return took.count();
}

// Seconds a load of one record takes into a table of `old` records with FreeFileBeforeLoad.
double FreeSeconds(std::int64_t old) {
  auto file = FreshTable("free");
  if (!file) return -1;
  zelt::ZeltXML fill;
  fill.RemovePrefix = 1;
  const std::string old_doc = Document(1, old);
  if (fill.Load(*file, old_doc, static_cast<zelt::LONG>(old_doc.size())) != 0) return -1;
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.FreeFileBeforeLoad = 1;
  const std::string doc = Document(old + 1, 1);
  const auto start = std::chrono::steady_clock::now();
  const zelt::LONG result = xml.Load(*file, doc, static_cast<zelt::LONG>(doc.size()));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (result != 0 || rt::RECORDS(*file) != 1) return -1;
  return took.count();
}

double Best(double (*run)(const std::string&, std::int64_t, zelt::LONG), const std::string& doc,
            zelt::LONG limit) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    const double seconds = run(doc, g_records, limit);
    if (seconds < 0) return -1;
    best = std::min(best, seconds);
  }
  return best;
}

void BM_Load(benchmark::State& state, bool capped) {
  const std::string doc = Document(1, g_records);
  for (auto _ : state) {
    const double seconds =
        LoadSeconds(doc, g_records, capped ? static_cast<zelt::LONG>(g_records + 1) : 0);
    if (seconds < 0) return state.SkipWithError("load failed");
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * g_records);
}

BENCHMARK_CAPTURE(BM_Load, uncapped, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, capped, true)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0) g_records = std::atoll(argv[i] + 10);
    if (std::strncmp(argv[i], "--free_records=", 15) == 0)
      g_free_records = std::atoll(argv[i] + 15);
  }
  const std::string doc = Document(1, g_records);
  // The limit is one above the document's records: set, checked after every record, never
  // reached.
  const double uncapped = Best(&LoadSeconds, doc, 0);
  const double capped = Best(&LoadSeconds, doc, static_cast<zelt::LONG>(g_records + 1));
  const double free = FreeSeconds(g_free_records);
  std::printf("%lld records: uncapped load %.3f s, capped load %.3f s, capped/uncapped %.2f\n",
              static_cast<long long>(g_records), uncapped, capped, capped / uncapped);
  std::printf("FreeFileBeforeLoad of %lld records, then one record loaded: %.3f s\n",
              static_cast<long long>(g_free_records), free);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(Folder());
  return 0;
}
