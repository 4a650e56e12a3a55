// Saving a queue of 1,000,000 records of 10 fields (names with a prefix, texts that need
// escaping, whole and real numbers) as an XML document, to a file and to a string, against
// writing the same document from plain structs with pugixml (build the tree, then save)
// and with libxml2's text writer. Reports MB/s of document and the peak resident memory
// that each run adds; the file save is also run at a tenth of the records to show that its
// memory does not depend on the number of records.
#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "mapper/zelt_xml.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"

namespace {

constexpr std::int64_t kRecords = 1'000'000;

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
    d->items.reserve(kRecords);
    for (std::int64_t i = 0; i < kRecords; ++i) {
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
      if (i < kRecords / 10) {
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

void BM_PugixmlBuildAndSave(benchmark::State& state) {
  const std::string path = OutputPath("pugi.xml");
  std::int64_t bytes = 0;
  PeakMemory memory;
  for (auto _ : state) {
    pugi::xml_document doc;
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

}  // namespace

int main(int argc, char** argv) {
  TheData();  // built once, before any measurement
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
