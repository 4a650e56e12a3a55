// Saving a queue of 1,000,000 records of 10 fields (names with a prefix, texts that need
// escaping, whole and real numbers) as an XML document, to a file and to a string, against
// the hand-written one-pass writer (yardstick.h) saving the same queue into the same bytes,
// and against writing the same document from plain structs with pugixml (build the tree,
// then save) and with libxml2's text writer. Reports MB/s of document and the peak resident
// memory that each run adds; the file saves are also run at a tenth of the records to show
// that their memory does not depend on the number of records.
//
//   mapper_writer_bench [--records=N] [--rounds=N] [Google Benchmark flags]
//   mapper_writer_bench --only=zelt|yardstick|pugixml|none [--records=N]
//
// Before any timing, zelt and the yardstick save the first records (and a few harder ones)
// and must write the same bytes; the program aborts if they do not. A summary first times
// zelt, the yardstick and pugixml in rounds that take them in turn (best round counts; 3
// rounds unless --rounds, pugixml in the first only) and prints wall and processor times
// and zelt's over the yardstick's; then the Google Benchmark cases run. With --only, the
// records are made, the one writer saves them once into memory (a CountedRun, for
// callgrind) and the program prints the document's size and exits: bench/instructions.sh
// counts instructions so.
#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "counted_run.h"
#include "mapper/zelt_xml.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "yardstick.h"

namespace {

std::int64_t g_records = 1'000'000;  // --records

std::shared_ptr<const rt::Layout> ItemLayout() {
  return rt::LayoutBuilder()
      .Prefix("Itm")
      .String("Name", 30)
      .Long("Qty")
      .Real("Price")
      .CString("Code", 12)
      .String("Descr", 60)
      .Long("Stock")
      .Real("Weight")
      .String("Maker", 20)
      .Short("Flags")
      .String("Note", 40)
      .Build();
}

struct Item {
  std::string name;
  std::int32_t qty;
  double price;
  std::string code;
  std::string descr;
  std::int32_t stock;
  double weight;
  std::string maker;
  std::int16_t flags;
  std::string note;
};

const char* const kTags[10] = {"itm.name",  "itm.qty",    "itm.price", "itm.code",
                               "itm.descr", "itm.stock",  "itm.weight", "itm.maker",
                               "itm.flags", "itm.note"};

Item MakeItem(std::int64_t i) {
  Item item;
  item.name = "Bolt & nut " + std::to_string(i % 997);
  item.qty = static_cast<std::int32_t>(i % 1000);
  item.price = static_cast<double>(i % 100000) / 100.0;
  item.code = "C" + std::to_string(i);
  item.descr = "Gear <A> for the frame, size " + std::to_string(i % 50);
  item.stock = static_cast<std::int32_t>(i * 7 % 100000);
  item.weight = 0.25 + static_cast<double>(i % 40);
  item.maker = "Zelt Works";
  item.flags = static_cast<std::int16_t>(i % 16);
  item.note = i % 3 == 0 ? "" : "keep dry";
  return item;
}

struct Data {
  std::vector<Item> items;
  std::unique_ptr<rt::Queue> queue;
  std::unique_ptr<rt::Queue> tenth;
};

Data& TheData() {
  static Data* data = [] {
    auto* d = new Data;
    d->queue = std::make_unique<rt::Queue>(ItemLayout());
    d->tenth = std::make_unique<rt::Queue>(ItemLayout());
    d->items.reserve(static_cast<std::size_t>(g_records));
    for (std::int64_t i = 0; i < g_records; ++i) {
      d->items.push_back(MakeItem(i));
      const Item& item = d->items.back();
      rt::Queue& q = *d->queue;
      rt::CLEAR(q);
      rt::WHAT(q, 1).Assign(item.name);
      rt::WHAT(q, 2).Assign(std::int64_t{item.qty});
      rt::WHAT(q, 3).Assign(item.price);
      rt::WHAT(q, 4).Assign(item.code);
      rt::WHAT(q, 5).Assign(item.descr);
      rt::WHAT(q, 6).Assign(std::int64_t{item.stock});
      rt::WHAT(q, 7).Assign(item.weight);
      rt::WHAT(q, 8).Assign(item.maker);
      rt::WHAT(q, 9).Assign(std::int64_t{item.flags});
      rt::WHAT(q, 10).Assign(item.note);
      rt::ADD(q);
      if (i < g_records / 10) {
        rt::Queue& t = *d->tenth;
        std::memcpy(t.record().data(), q.record().data(), q.record().size());
        rt::ADD(t);
      }
    }
    return d;
  }();
  return *data;
}

std::string OutputPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          ("stratus_bench_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

// Peak resident memory from now on: the kernel's high-water mark is reset, and the
// resident size at the start is taken off the peak at the end.
long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return 0;
}
struct PeakMemory {
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_kb = StatusKb("VmRSS");
  }
  double AddedMB() const { return static_cast<double>(StatusKb("VmHWM") - start_kb) / 1024.0; }
  long start_kb;
};

void Report(benchmark::State& state, std::int64_t bytes, const PeakMemory& memory) {
  state.SetBytesProcessed(bytes);
  state.counters["doc_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_added_MB"] = memory.AddedMB();
}

void BM_ZeltSaveToFile(benchmark::State& state, bool tenth) {
  rt::Queue& queue = tenth ? *TheData().tenth : *TheData().queue;
  const std::string path = OutputPath("zelt.xml");
  std::int64_t bytes = 0;
  PeakMemory memory;
  for (auto _ : state) {
    zelt::ZeltXML xml;
    xml.SaveEncoding = "utf-8";
    if (xml.Save(queue, path) != 0) state.SkipWithError(xml.ErrorStr.c_str());
    bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  }
  Report(state, bytes, memory);
  std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(BM_ZeltSaveToFile, records_1M, false)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ZeltSaveToFile, records_100k, true)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZeltSaveToString(benchmark::State& state) {
  rt::Queue& queue = *TheData().queue;
  std::int64_t bytes = 0;
  PeakMemory memory;
  for (auto _ : state) {
    zelt::ZeltXML xml;
    xml.SaveEncoding = "utf-8";
    if (xml.Save(queue) != 0) state.SkipWithError(xml.ErrorStr.c_str());
    bytes = xml.XmlDataLen;
  }
  Report(state, bytes, memory);
}
BENCHMARK(BM_ZeltSaveToString)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YardstickSaveToFile(benchmark::State& state, bool tenth) {
  rt::Queue& queue = tenth ? *TheData().tenth : *TheData().queue;
  const std::string path = OutputPath("yardstick.xml");
  std::int64_t bytes = 0;
  PeakMemory memory;
  for (auto _ : state) {
    bench::YardstickWriter writer(queue.layout());
    if (!writer.SaveToFile(queue, path.c_str())) state.SkipWithError("cannot write the file");
    bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  }
  Report(state, bytes, memory);
  std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(BM_YardstickSaveToFile, records_1M, false)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_YardstickSaveToFile, records_100k, true)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YardstickSaveToString(benchmark::State& state) {
  rt::Queue& queue = *TheData().queue;
  std::int64_t bytes = 0;
  PeakMemory memory;
  for (auto _ : state) {
    bench::YardstickWriter writer(queue.layout());
    bytes = static_cast<std::int64_t>(writer.SaveToMemory(queue).size());
    if (bytes == 0) state.SkipWithError("out of memory");
  }
  Report(state, bytes, memory);
}
BENCHMARK(BM_YardstickSaveToString)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The records as a pugixml tree, in the shape the engine writes a queue.
void BuildPugixmlTree(pugi::xml_document& doc) {
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    pugi::xml_node root = doc.append_child("queue");
    for (const Item& item : TheData().items) {
      pugi::xml_node node = root.append_child("item");
      node.append_child(kTags[0]).text().set(item.name.c_str());
      node.append_child(kTags[1]).text().set(item.qty);
      node.append_child(kTags[2]).text().set(item.price);
      node.append_child(kTags[3]).text().set(item.code.c_str());
      node.append_child(kTags[4]).text().set(item.descr.c_str());
      node.append_child(kTags[5]).text().set(item.stock);
      node.append_child(kTags[6]).text().set(item.weight);
      node.append_child(kTags[7]).text().set(item.maker.c_str());
      node.append_child(kTags[8]).text().set(item.flags);
      node.append_child(kTags[9]).text().set(item.note.c_str());
    }
}

void BM_PugixmlBuildAndSave(benchmark::State& state) {
  const std::string path = OutputPath("pugi.xml");
  std::int64_t bytes = 0;
  PeakMemory memory;
  for (auto _ : state) {
    pugi::xml_document doc;
    BuildPugixmlTree(doc);
    if (!doc.save_file(path.c_str(), "  ", pugi::format_default | pugi::format_no_declaration)) {
      state.SkipWithError("pugixml could not save");
    }
    bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  }
  Report(state, bytes, memory);
  std::filesystem::remove(path);
}
BENCHMARK(BM_PugixmlBuildAndSave)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Libxml2TextWriter(benchmark::State& state) {
  const std::string path = OutputPath("libxml2.xml");
  std::int64_t bytes = 0;
  PeakMemory memory;
  char number[32];
  auto write_number = [&number](xmlTextWriterPtr writer, const char* tag, auto value) {
    *std::to_chars(number, number + sizeof(number) - 1, value).ptr = '\0';
    xmlTextWriterWriteElement(writer, BAD_CAST tag, BAD_CAST number);
  };
  for (auto _ : state) {
    xmlTextWriterPtr writer = xmlNewTextWriterFilename(path.c_str(), 0);
    xmlTextWriterSetIndent(writer, 1);
    xmlTextWriterSetIndentString(writer, BAD_CAST "  ");
    xmlTextWriterStartDocument(writer, "1.0", "utf-8", nullptr);
    xmlTextWriterStartElement(writer, BAD_CAST "queue");
    for (const Item& item : TheData().items) {
      xmlTextWriterStartElement(writer, BAD_CAST "item");
      xmlTextWriterWriteElement(writer, BAD_CAST kTags[0], BAD_CAST item.name.c_str());
      write_number(writer, kTags[1], item.qty);
      write_number(writer, kTags[2], item.price);
      xmlTextWriterWriteElement(writer, BAD_CAST kTags[3], BAD_CAST item.code.c_str());
      xmlTextWriterWriteElement(writer, BAD_CAST kTags[4], BAD_CAST item.descr.c_str());
      write_number(writer, kTags[5], item.stock);
      write_number(writer, kTags[6], item.weight);
      xmlTextWriterWriteElement(writer, BAD_CAST kTags[7], BAD_CAST item.maker.c_str());
      write_number(writer, kTags[8], item.flags);
      xmlTextWriterWriteElement(writer, BAD_CAST kTags[9], BAD_CAST item.note.c_str());
      xmlTextWriterEndElement(writer);
    }
    xmlTextWriterEndDocument(writer);
    xmlFreeTextWriter(writer);
    bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  }
  Report(state, bytes, memory);
  std::filesystem::remove(path);
}
BENCHMARK(BM_Libxml2TextWriter)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The yardstick beside zelt ----------------------------------------------------------------

// Each saves the whole document in memory and returns its length, copying it to `copy`
// when given; the copy is not part of the save.
std::int64_t ZeltToMemory(rt::Queue& queue, std::string* copy = nullptr) {
  zelt::ZeltXML xml;
  xml.SaveEncoding = "utf-8";
  if (xml.Save(queue) != 0) {
    std::fprintf(stderr, "zelt could not save: %s\n", xml.ErrorStr.c_str());
    std::abort();
  }
  if (copy != nullptr) copy->assign(xml.XmlData, static_cast<std::size_t>(xml.XmlDataLen));
  return xml.XmlDataLen;
}

std::int64_t YardstickToMemory(const rt::Queue& queue, std::string* copy = nullptr) {
  bench::YardstickWriter writer(queue.layout());
  const std::string_view document = writer.SaveToMemory(queue);
  if (copy != nullptr) copy->assign(document);
  return static_cast<std::int64_t>(document.size());
}

// pugixml's save into memory, for the --only mode (the benchmark case saves to a file).
std::int64_t PugixmlToMemory() {
  struct StringWriter : pugi::xml_writer {
    void write(const void* data, size_t size) override {
      out.append(static_cast<const char*>(data), size);
    }
    std::string out;
  } writer;
  pugi::xml_document doc;
  BuildPugixmlTree(doc);
  doc.save(writer, "  ", pugi::format_default | pugi::format_no_declaration);
  return static_cast<std::int64_t>(writer.out.size());
}

// Aborts unless zelt and the yardstick write the same document for the first records:
// otherwise their times would not measure the same work.
void CheckYardstickWritesAsZelt() {
  rt::Queue& all = *TheData().queue;
  rt::Queue queue(ItemLayout());
  for (std::int64_t i = 1; i <= std::min<std::int64_t>(300, rt::RECORDS(all)); ++i) {
    std::memcpy(queue.record().data(), all.EntryData(i), all.layout().record_size());
    rt::ADD(queue);
  }
  // And the cases the generated records miss: bytes above 127 (ISO-8859-1 "M\xFCller"),
  // every escaped character, blank and full fields, negative and extreme numbers.
  rt::CLEAR(queue);
  rt::WHAT(queue, 1).Assign(std::string_view("M\xFCller & S\xF6hne <AG> \"x\" 'y'"));
  rt::WHAT(queue, 2).Assign(std::int64_t{-2147483647 - 1});
  rt::WHAT(queue, 3).Assign(-1e-7);
  rt::WHAT(queue, 4).Assign(std::string_view("ABCDEFGHIJKLMNOP"));
  rt::WHAT(queue, 6).Assign(std::int64_t{2147483647});
  rt::WHAT(queue, 7).Assign(1.5e300);
  rt::WHAT(queue, 8).Assign(std::string_view("12345678901234567890"));
  rt::WHAT(queue, 9).Assign(std::int64_t{-32768});
  rt::ADD(queue);
  std::string expected;
  std::string got;
  ZeltToMemory(queue, &expected);
  YardstickToMemory(queue, &got);
  if (got == expected) return;
  const auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first;
  const std::size_t offset = static_cast<std::size_t>(at - got.begin());
  const std::size_t from = offset < 80 ? 0 : offset - 80;
  std::fprintf(stderr,
               "yardstick check: the yardstick's document (%zu bytes) differs from zelt's (%zu "
               "bytes) at byte %zu\nzelt:      ...%s...\nyardstick: ...%s...\n",
               got.size(), expected.size(), offset, expected.substr(from, 160).c_str(),
               got.substr(from, 160).c_str());
  std::abort();
}

// The --only mode: one writer, once, into memory, counted; "none" counts nothing.
int RunOnly(std::string_view name) {
  rt::Queue& queue = *TheData().queue;
  std::int64_t bytes = 0;
  if (name == "none") return 0;
  if (name == "zelt") {
    bench::CountedRun counted;
    bytes = ZeltToMemory(queue);
  } else if (name == "yardstick") {
    bench::CountedRun counted;
    bytes = YardstickToMemory(queue);
  } else if (name == "pugixml") {
    bench::CountedRun counted;
    bytes = PugixmlToMemory();
  } else {
    std::fprintf(stderr, "unknown writer '%.*s'\n", static_cast<int>(name.size()), name.data());
    return 2;
  }
  std::printf("%.*s: %lld records into %lld bytes\n", static_cast<int>(name.size()),
              name.data(), static_cast<long long>(rt::RECORDS(queue)),
              static_cast<long long>(bytes));
  return 0;
}

// Times zelt, the yardstick and pugixml in rounds that take them in turn, so that a machine
// busy with other work slows all of them alike; each one's best round counts (pugixml runs
// in the first round only).
void PrintSummary(int rounds) {
  rt::Queue& queue = *TheData().queue;
  const std::string path = OutputPath("summary.xml");
  struct Row {
    const char* name;
    std::function<std::int64_t()> save;  // returns the document's bytes
    double seconds = 0;
    double cpu_seconds = 0;
    std::int64_t bytes = 0;
  };
  auto file_size = [&path] { return static_cast<std::int64_t>(std::filesystem::file_size(path)); };
  Row rows[] = {
      {"zelt string", [&] { return ZeltToMemory(queue); }},
      {"yardstick string", [&] { return YardstickToMemory(queue); }},
      {"zelt file",
       [&] {
         zelt::ZeltXML xml;
         xml.SaveEncoding = "utf-8";
         return xml.Save(queue, path) == 0 ? file_size() : -1;
       }},
      {"yardstick file",
       [&] {
         bench::YardstickWriter writer(queue.layout());
         return writer.SaveToFile(queue, path.c_str()) ? file_size() : -1;
       }},
      {"pugixml file",
       [&] {
         pugi::xml_document doc;
         BuildPugixmlTree(doc);
         const bool ok =
             doc.save_file(path.c_str(), "  ", pugi::format_default | pugi::format_no_declaration);
         return ok ? file_size() : -1;
       }},
  };
  for (int round = 0; round < rounds; ++round) {
    for (Row& row : rows) {
      // pugixml takes ten times as long as the others; one round of it is enough to compare.
      if (round > 0 && &row == &rows[4]) continue;
      const auto start = std::chrono::steady_clock::now();
      const std::clock_t cpu_start = std::clock();
      row.bytes = row.save();
      const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (round == 0 || took.count() < row.seconds) row.seconds = took.count();
      if (round == 0 || cpu < row.cpu_seconds) row.cpu_seconds = cpu;
    }
  }
  std::filesystem::remove(path);
  // Wall time is what a user waits; processor time is the steadier figure on a machine that
  // other work keeps busy.
  std::printf("%lld records, best of %d rounds\n%-17s %10s %10s %10s %10s %10s\n",
              static_cast<long long>(rt::RECORDS(queue)), rounds, "writer", "doc MB", "MB/s",
              "cpu MB/s", "time/zelt", "cpu/zelt");
  for (const Row& row : rows) {
    const double mb = static_cast<double>(row.bytes) / (1 << 20);
    const Row& zelt = std::strstr(row.name, "file") ? rows[2] : rows[0];
    std::printf("%-17s %10.1f %10.0f %10.0f %10.2f %10.2f\n", row.name, mb, mb / row.seconds,
                mb / row.cpu_seconds, row.seconds / zelt.seconds,
                row.cpu_seconds / zelt.cpu_seconds);
  }
  std::printf("zelt time / yardstick time: %.2fx to a string (cpu %.2fx), %.2fx to a file "
              "(cpu %.2fx)\n",
              rows[0].seconds / rows[1].seconds, rows[0].cpu_seconds / rows[1].cpu_seconds,
              rows[2].seconds / rows[3].seconds, rows[2].cpu_seconds / rows[3].cpu_seconds);
  std::printf("zelt / pugixml throughput (files): %.2fx (cpu %.2fx)\n",
              rows[4].seconds / rows[2].seconds, rows[4].cpu_seconds / rows[2].cpu_seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view only;
  int rounds = 3;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--records=", 0) == 0) {
      g_records = std::max(1L, std::atol(argv[i] + 10));
    } else if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (arg.rfind("--only=", 0) == 0) {
      only = arg.substr(7);
    } else {
      args.push_back(argv[i]);
    }
  }
  TheData();  // built once, before any measurement
  if (!only.empty()) return RunOnly(only);
  CheckYardstickWritesAsZelt();
  PrintSummary(rounds);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
