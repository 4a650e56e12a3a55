// mapper_reader_bench - the reader's throughput and peak memory against a hand-written
// loader, pugixml and expat.
//
// One queue document of about 100 MB (10 fields a record, some entities, laid out as the
// writer writes a queue) is generated in memory. Then, each in a child process of its own
// so that its peak memory can be measured apart:
//   zelt       ZeltXML::Load(queue, text, length) into an rt::Queue;
//   yardstick  the hand-written one-pass loader (yardstick.h) into the same rt::Queue;
//   pugixml    parse (xml_document::load_buffer) and map every record into plain structs;
//   expat      parse with SAX callbacks and map every record into the same structs.
// Before any timing, zelt and the yardstick load a small document (and a few harder
// records) and must give the same record images; the program aborts if they do not. Each
// reader is timed in five rounds that take the readers in turn (best time counts). The
// summary gives MB/s by wall and by processor time, peak resident memory (and the part
// above the document), each reader's time over zelt's, and zelt's time over the
// yardstick's.
//
//   mapper_reader_bench [--size_mb=N] [Google Benchmark flags]
//   mapper_reader_bench --only=zelt|yardstick|pugixml|expat|none [--size_mb=N]
//   --repeat_rounds=N  rounds of the repeated loads (3; 0 leaves them out)
//   --only=repeated    the repeated loads alone
//   --document=awkward a fifth of the texts hold &amp;, &lt; or &gt; (one in twenty else)
//
// After the summary the same runs are registered as Google Benchmark cases. With --only,
// the document is made, the one reader runs once (a CountedRun, for callgrind) and the
// program prints the records read and exits: bench/instructions.sh counts instructions so.
//
// Then repeated loads, as a program that reloads its data sees them: zelt and the yardstick
// each load the document five times into the same queue (emptied by FREE before each load),
// in a child process of their own, with glibc's default allocator and with a steady heap (no
// trimming, no mmap). Each gives processor time and minor page faults per load, once as the
// queue is (FREE keeps its storage) and once giving its storage back before every load
// (ReleaseStorage, the queue's old FREE), so that the cost of taking memory again is seen.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "counted_run.h"
#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "yardstick.h"

namespace {

// ---- The document ----------------------------------------------------------------------------

std::shared_ptr<const rt::Layout> ItemLayout() {
  return rt::LayoutBuilder()
      .Prefix("Itm")
      .String("Name", 30)
      .Long("Qty")
      .Real("Price")
      .String("Code", 10)
      .String("City", 20)
      .String("Note", 40)
      .Long("Id")
      .String("Date", 10)
      .Long("Flag")
      .Real("Rate")
      .Build();
}

// The same record as a plain struct, for the peers.
struct Item {
  char name[30];
  std::int32_t qty;
  double price;
  char code[10];
  char city[20];
  char note[40];
  std::int32_t id;
  char date[10];
  std::int32_t flag;
  double rate;
};

constexpr const char* kFieldNames[10] = {"itm.name", "itm.qty",  "itm.price", "itm.code",
                                         "itm.city", "itm.note", "itm.id",    "itm.date",
                                         "itm.flag", "itm.rate"};

// --document=awkward: two of every record's five strings (a fifth of all its texts) hold
// &amp;, &lt; or &gt;, instead of two texts in every fourth record.
bool g_awkward = false;

std::string MakeDocument(size_t target_bytes, std::int64_t* records) {
  std::string doc;
  doc.reserve(target_bytes + 4096);
  doc += "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<queue>\r\n";
  static const char* const kCities[] = {"Wiarton", "Owen Sound", "Toronto", "Ottawa"};
  std::int64_t n = 0;
  char line[256];
  while (doc.size() < target_bytes) {
    ++n;
    const bool entities = !g_awkward && n % 4 == 0;
    // String field i (0, 3, 4, 5, 7) of the awkward document holds an entity.
    auto escaped = [&](int i) { return g_awkward && (n + i) % 5 < 2; };
    doc += "  <item>\r\n";
    auto field = [&](const char* name, const char* value) {
      std::snprintf(line, sizeof line, "    <%s>%s</%s>\r\n", name, value, name);
      doc += line;
    };
    char value[64];
    std::snprintf(value, sizeof value,
                  entities || escaped(0) ? "Bolt &amp; nut %lld" : "Gear wheel %lld",
                  static_cast<long long>(n));
    field(kFieldNames[0], value);
    std::snprintf(value, sizeof value, "%lld", static_cast<long long>(n % 1000));
    field(kFieldNames[1], value);
    std::snprintf(value, sizeof value, "%lld.%02lld", static_cast<long long>(n % 977),
                  static_cast<long long>(n % 100));
    field(kFieldNames[2], value);
    std::snprintf(value, sizeof value, escaped(3) ? "C&lt;%05lld&gt;" : "C%07lld",
                  static_cast<long long>(n % (escaped(3) ? 100000 : 10000000)));
    field(kFieldNames[3], value);
    field(kFieldNames[4], escaped(4) ? "Owen &amp; Sound" : kCities[n % 4]);
    field(kFieldNames[5], entities     ? "Size &lt;A&gt; fits &quot;B&quot;"
                          : escaped(5) ? "Size &lt;A&gt; &amp; &gt;B"
                                       : "Standard part");
    std::snprintf(value, sizeof value, "%lld", static_cast<long long>(n));
    field(kFieldNames[6], value);
    field(kFieldNames[7], escaped(7) ? "&lt;2026-12&gt;" : "2026-12-15");
    field(kFieldNames[8], n % 2 ? "1" : "0");
    std::snprintf(value, sizeof value, "0.%04lld", static_cast<long long>(n % 10000));
    field(kFieldNames[9], value);
    doc += "  </item>\r\n";
  }
  doc += "</queue>\r\n";
  *records = n;
  return doc;
}

// ---- The three readers -----------------------------------------------------------------------

void CopyText(char* target, size_t size, std::string_view text) {
  const size_t n = std::min(size, text.size());
  std::memcpy(target, text.data(), n);
  std::memset(target + n, ' ', size - n);
}

template <class T>
T Number(std::string_view text) {
  T value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void AssignField(Item& item, int field, std::string_view text) {
  switch (field) {
    case 0: CopyText(item.name, sizeof item.name, text); break;
    case 1: item.qty = Number<std::int32_t>(text); break;
    case 2: item.price = Number<double>(text); break;
    case 3: CopyText(item.code, sizeof item.code, text); break;
    case 4: CopyText(item.city, sizeof item.city, text); break;
    case 5: CopyText(item.note, sizeof item.note, text); break;
    case 6: item.id = Number<std::int32_t>(text); break;
    case 7: CopyText(item.date, sizeof item.date, text); break;
    case 8: item.flag = Number<std::int32_t>(text); break;
    case 9: item.rate = Number<double>(text); break;
    default: break;
  }
}

int FieldIndex(std::string_view name) {
  for (int i = 0; i < 10; ++i) {
    if (name == kFieldNames[i]) return i;
  }
  return -1;
}

std::int64_t ReadWithZelt(std::string_view doc) {
  rt::Queue queue(ItemLayout());
  zelt::ZeltXML xml;
  if (xml.Load(queue, doc, static_cast<zelt::LONG>(doc.size())) != 0) return -1;
  return rt::RECORDS(queue);
}

std::int64_t ReadWithYardstick(std::string_view doc) {
  rt::Queue queue(ItemLayout());
  const bench::YardstickReader reader(queue.layout());
  return reader.Load(doc, queue);
}

// Aborts unless zelt and the yardstick read a small document into the same record images:
// otherwise their times would not measure the same work.
void CheckYardstickReadsAsZelt() {
  std::int64_t records = 0;
  std::string doc = MakeDocument(64 << 10, &records);
  // And the cases the generated records miss: fields left out, out of order, empty, too long
  // for their room, an element of no field, every predefined entity, a whole number with a
  // fraction, a record of no fields at all.
  doc.insert(doc.rfind("</queue>"),
             "  <item>\r\n    <itm.rate>-1e-7</itm.rate>\r\n    <itm.qty>15.0</itm.qty>\r\n"
             "    <itm.extra>ignored</itm.extra>\r\n    <itm.note/>\r\n"
             "    <itm.name>&lt;&gt;&amp;&quot;&apos; and a name too long for thirty bytes"
             "</itm.name>\r\n    <itm.code></itm.code>\r\n  </item>\r\n  <item></item>\r\n");
  records += 2;
  rt::Queue zelt_queue(ItemLayout());
  zelt::ZeltXML xml;
  const bool zelt_ok = xml.Load(zelt_queue, doc, static_cast<zelt::LONG>(doc.size())) == 0;
  rt::Queue queue(ItemLayout());
  const std::int64_t read = bench::YardstickReader(queue.layout()).Load(doc, queue);
  if (!zelt_ok || read != records || rt::RECORDS(zelt_queue) != records) {
    std::fprintf(stderr,
                 "yardstick check: zelt read %lld records (%s), the yardstick %lld, of %lld\n",
                 static_cast<long long>(rt::RECORDS(zelt_queue)), xml.ErrorStr.c_str(),
                 static_cast<long long>(read), static_cast<long long>(records));
    std::abort();
  }
  const std::size_t size = queue.layout().record_size();
  for (std::int64_t i = 1; i <= records; ++i) {
    if (std::memcmp(zelt_queue.EntryData(i), queue.EntryData(i), size) != 0) {
      std::fprintf(stderr, "yardstick check: record %lld differs from zelt's\n",
                   static_cast<long long>(i));
      std::abort();
    }
  }
}

std::int64_t ReadWithPugixml(std::string_view doc) {
  pugi::xml_document document;
  if (!document.load_buffer(doc.data(), doc.size())) return -1;
  std::vector<Item> items;
  for (pugi::xml_node node : document.child("queue").children("item")) {
    Item item{};
    for (pugi::xml_node child : node.children()) {
      AssignField(item, FieldIndex(child.name()), child.child_value());
    }
    items.push_back(item);
  }
  return static_cast<std::int64_t>(items.size());
}

struct ExpatState {
  std::vector<Item> items;
  Item item{};
  int depth = 0;
  int field = -1;
  std::string text;
};

std::int64_t ReadWithExpat(std::string_view doc) {
  ExpatState state;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char**) {
        auto& s = *static_cast<ExpatState*>(data);
        ++s.depth;
        if (s.depth == 2) s.item = Item{};
        if (s.depth == 3) {
          s.field = FieldIndex(name);
          s.text.clear();
        }
      },
      [](void* data, const XML_Char*) {
        auto& s = *static_cast<ExpatState*>(data);
        if (s.depth == 3) AssignField(s.item, s.field, s.text);
        if (s.depth == 2) s.items.push_back(s.item);
        s.field = -1;
        --s.depth;
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    auto& s = *static_cast<ExpatState*>(data);
    if (s.field >= 0) s.text.append(text, static_cast<size_t>(length));
  });
  const bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_ERROR;
  XML_ParserFree(parser);
  return ok ? static_cast<std::int64_t>(state.items.size()) : -1;
}

// ---- Measuring -------------------------------------------------------------------------------

struct Measure {
  double seconds = 0;         // best of the runs
  double cpu_seconds = 0;     // the child's processor time, best of the runs
  long peak_kb = 0;           // peak resident memory of the child
  std::int64_t records = 0;   // records read (a check)
};

// Processor time (user and system) of this process so far; a forked child starts at zero.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs the reader once in a child process and reports its time and peak memory.
Measure MeasureInChild(const std::function<std::int64_t()>& run_reader) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    m.records = run_reader();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    m.seconds = took.count();
    m.cpu_seconds = CpuSeconds();
    m.peak_kb = PeakKb();
    ssize_t written = write(pipe_fds[1], &m, sizeof m);
    _exit(written == sizeof m ? 0 : 1);
  }
  close(pipe_fds[1]);
  Measure m;
  if (::read(pipe_fds[0], &m, sizeof m) != sizeof m) m = {};
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return m;
}

// ---- Repeated loads into one queue -------------------------------------------------------

struct Usage {
  double cpu_seconds = 0;
  long minor_faults = 0;
};

Usage UsageNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_minflt};
}

struct RepeatedLoads {
  double cpu_per_load = 0;   // processor time per load, loads after the first
  double faults_per_load = 0;
  std::int64_t records = 0;  // of the last load
};

constexpr int kRepeatedLoads = 5;

// Loads `doc` kRepeatedLoads times into one queue, in a child process; `steady_heap` turns
// glibc's trimming and mmap off first, `release` gives the queue's storage back before each
// load. The first load fills an empty queue either way, so it is left out of the figures.
RepeatedLoads MeasureRepeatedLoads(bool zelt, bool steady_heap, bool release,
                                   std::string_view doc) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (steady_heap) {
      mallopt(M_TRIM_THRESHOLD, 1 << 30);
      mallopt(M_MMAP_MAX, 0);
    }
    rt::Queue queue(ItemLayout());
    zelt::ZeltXML xml;
    const bench::YardstickReader yardstick(queue.layout());
    RepeatedLoads result;
    Usage first{};
    for (int load = 0; load < kRepeatedLoads; ++load) {
      if (load == 1) first = UsageNow();
      if (release) {
        rt::FREE(queue);
        rt::ReleaseStorage(queue);
      }
      if (zelt) {
        result.records = xml.Load(queue, doc, static_cast<zelt::LONG>(doc.size())) == 0
                             ? rt::RECORDS(queue)
                             : -1;
      } else {
        rt::FREE(queue);  // as the engine's load empties the queue first
        result.records = yardstick.Load(doc, queue);
      }
    }
    const Usage last = UsageNow();
    result.cpu_per_load = (last.cpu_seconds - first.cpu_seconds) / (kRepeatedLoads - 1);
    result.faults_per_load =
        static_cast<double>(last.minor_faults - first.minor_faults) / (kRepeatedLoads - 1);
    ssize_t written = write(pipe_fds[1], &result, sizeof result);
    _exit(written == sizeof result ? 0 : 1);
  }
  close(pipe_fds[1]);
  RepeatedLoads result;
  if (::read(pipe_fds[0], &result, sizeof result) != sizeof result) result = {};
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

// Prints, per heap regime, zelt's and the yardstick's processor time per load and its
// ratio, with the queue keeping its storage and giving it back; best of `rounds` rounds that
// take the contenders in turn.
void ReportRepeatedLoads(const std::string& document, int rounds) {
  std::printf("\n%d loads into one queue (figures per load after the first, best of %d):\n",
              kRepeatedLoads, rounds);
  std::printf("%-24s %-10s %12s %12s %12s %12s %10s\n", "heap", "storage", "zelt cpu ms",
              "yard cpu ms", "zelt faults", "yard faults", "zelt/yard");
  for (const bool steady_heap : {false, true}) {
    for (const bool release : {false, true}) {
      RepeatedLoads best[2];
      for (int round = 0; round < rounds; ++round) {
        for (int who = 0; who < 2; ++who) {
          const RepeatedLoads m = MeasureRepeatedLoads(who == 0, steady_heap, release, document);
          if (round == 0 || m.cpu_per_load < best[who].cpu_per_load) best[who] = m;
        }
      }
      std::printf("%-24s %-10s %12.1f %12.1f %12.0f %12.0f %9.2fx\n",
                  steady_heap ? "steady (no trim, no mmap)" : "glibc default",
                  release ? "released" : "kept", best[0].cpu_per_load * 1e3,
                  best[1].cpu_per_load * 1e3, best[0].faults_per_load, best[1].faults_per_load,
                  best[0].cpu_per_load / best[1].cpu_per_load);
      if (best[0].records != best[1].records) {
        std::printf("  (records differ: zelt %lld, yardstick %lld)\n",
                    static_cast<long long>(best[0].records),
                    static_cast<long long>(best[1].records));
      }
    }
  }
  std::fflush(stdout);
}

std::string* g_document = nullptr;

void BM_Reader(benchmark::State& state, std::int64_t (*read)(std::string_view)) {
  for (auto _ : state) benchmark::DoNotOptimize(read(*g_document));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(g_document->size()));
}

struct Reader {
  const char* name;
  std::int64_t (*read)(std::string_view);
};
constexpr Reader kReaders[] = {{"zelt", ReadWithZelt},
                               {"yardstick", ReadWithYardstick},
                               {"pugixml", ReadWithPugixml},
                               {"expat", ReadWithExpat}};

// The --only mode: one reader, once, counted; "none" counts nothing (the preparation alone).
int RunOnly(std::string_view name, const std::string& document) {
  if (name == "none") return 0;
  for (const Reader& reader : kReaders) {
    if (name != reader.name) continue;
    std::int64_t records;
    {
      bench::CountedRun counted;
      records = reader.read(document);
    }
    std::printf("%s: %lld records from %zu bytes\n", reader.name,
                static_cast<long long>(records), document.size());
    return records < 0 ? 1 : 0;
  }
  std::fprintf(stderr, "unknown reader '%.*s'\n", static_cast<int>(name.size()), name.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  size_t size_mb = 100;
  int repeat_rounds = 3;
  std::string_view only;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--size_mb=", 0) == 0) {
      size_mb = static_cast<size_t>(std::atol(argv[i] + 10));
    } else if (arg.rfind("--repeat_rounds=", 0) == 0) {
      repeat_rounds = std::atoi(argv[i] + 16);
    } else if (arg == "--document=awkward") {
      g_awkward = true;
    } else if (arg.rfind("--only=", 0) == 0) {
      only = arg.substr(7);
    } else {
      args.push_back(argv[i]);
    }
  }
  std::int64_t records = 0;
  std::string document = MakeDocument(size_mb << 20, &records);
  if (only == "repeated") {
    ReportRepeatedLoads(document, repeat_rounds);
    return 0;
  }
  if (!only.empty()) return RunOnly(only, document);
  CheckYardstickReadsAsZelt();
  g_document = &document;
  const double mb = static_cast<double>(document.size()) / (1 << 20);
  const long base_kb = PeakKb();
  std::printf("document: %.1f MB, %lld records of 10 fields; process before reading: %ld MB\n",
              mb, static_cast<long long>(records), base_kb / 1024);
  std::printf("(the queue's record images: %.1f MB)\n",
              static_cast<double>(records) * ItemLayout()->record_size() / (1 << 20));

  struct Row {
    const char* name;
    std::int64_t (*read)(std::string_view);
    Measure m;
  };
  std::vector<Row> rows;
  for (const Reader& reader : kReaders) rows.push_back({reader.name, reader.read, {}});
  // Rounds take the readers in turn, so that a machine busy with other work slows all
  // of them alike; each reader's best round counts.
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    for (Row& row : rows) {
      const Measure m = MeasureInChild([&] { return row.read(document); });
      if (round == 0 || m.seconds < row.m.seconds) row.m.seconds = m.seconds;
      if (round == 0 || m.cpu_seconds < row.m.cpu_seconds) row.m.cpu_seconds = m.cpu_seconds;
      row.m.peak_kb = std::max(row.m.peak_kb, m.peak_kb);
      row.m.records = m.records;
    }
  }
  // Wall time is what a user waits; processor time is the steadier figure on a machine that
  // other work keeps busy.
  std::printf("%-10s %10s %10s %10s %10s %14s %10s %10s\n", "reader", "records", "MB/s",
              "cpu MB/s", "peak MB", "above doc MB", "time/zelt", "cpu/zelt");
  for (const Row& row : rows) {
    std::printf("%-10s %10lld %10.0f %10.0f %10.1f %14.1f %10.2f %10.2f\n", row.name,
                static_cast<long long>(row.m.records), mb / row.m.seconds,
                mb / row.m.cpu_seconds, row.m.peak_kb / 1024.0,
                (row.m.peak_kb - base_kb) / 1024.0, row.m.seconds / rows[0].m.seconds,
                row.m.cpu_seconds / rows[0].m.cpu_seconds);
  }
  std::printf("zelt / pugixml throughput: %.2fx (cpu %.2fx)   zelt / expat: %.2fx (cpu %.2fx)\n",
              rows[2].m.seconds / rows[0].m.seconds, rows[2].m.cpu_seconds / rows[0].m.cpu_seconds,
              rows[3].m.seconds / rows[0].m.seconds,
              rows[3].m.cpu_seconds / rows[0].m.cpu_seconds);
  std::printf("zelt time / yardstick time: %.2fx (cpu %.2fx)\n",
              rows[0].m.seconds / rows[1].m.seconds,
              rows[0].m.cpu_seconds / rows[1].m.cpu_seconds);
  std::fflush(stdout);
  if (repeat_rounds > 0) ReportRepeatedLoads(document, repeat_rounds);

  for (const Row& row : rows) {
    benchmark::RegisterBenchmark((std::string("Read/") + row.name).c_str(), BM_Reader, row.read)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
  }
  int bench_argc = static_cast<int>(args.size());
  benchmark::Initialize(&bench_argc, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
