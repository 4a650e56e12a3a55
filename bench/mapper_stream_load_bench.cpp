// Documents from a file into a table: the streamed load (StreamLoad) against the load that
// reads the document whole, and both against SQLite's C API inserting the same records.
// The documents are generated into a temporary file, never held in memory; each load runs in
// a child process of its own, so that its peak resident memory (ru_maxrss) is its own.
//
// Goals: a streamed load's peak memory stays under 200 MB whatever the document's size; its
// throughput is at least 80% of the whole-text load's; a table load takes at most 1.15 times
// the C API's inserts of the same records (same columns, journal, sync and batch), which the
// load approaches by inserting on a thread of its own while it reads (table_pipeline.h). The
// C API runs twice: into a plain rowid table, and with the order column declared as the
// table layer declares it (AUTOINCREMENT).
//
//   mapper_stream_load_bench [--sizes=MB,MB,...] [--whole_max=MB] [--batch=N]
//   mapper_stream_load_bench --only=streamed|whole|direct|autoincrement [--sizes=MB]
//
// Defaults: --sizes=300,4096 (the second one streamed only: a whole-text load holds at most
// 2 GB), --whole_max=1024, --batch=1000. The files need twice the largest size in the
// temporary folder (the document and its table); they are removed at the end.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "counted_run.h"
#include "mapper/zelt_xml.h"
#include "runtime/record_services.h"
#include "runtime/table.h"

namespace {

namespace fs = std::filesystem;

int g_batch = 1000;
// Processor time of the running contender spent on what is not its work (the C API's making
// of its values), left out of its cpu seconds.
double g_uncounted_cpu = 0;

const fs::path& Folder() {
  static const fs::path folder = [] {
    fs::path p = fs::temp_directory_path() /
                 ("stratus_stream_load_bench_" + std::to_string(std::random_device()()));
    fs::create_directories(p);
    return p;
  }();
  return folder;
}

// ID LONG, NAME STRING(30), STREET STRING(40), CITY STRING(20), QTY LONG, NOTE STRING(50),
// CODE STRING(10).
std::shared_ptr<const rt::Layout> ItemLayout() {
  return rt::LayoutBuilder()
      .Prefix("Itm")
      .Long("Id")
      .String("Name", 30)
      .String("Street", 40)
      .String("City", 20)
      .Long("Qty")
      .String("Note", 50)
      .String("Code", 10)
      .Build();
}

struct Values {
  char name[32];
  char street[48];
  char city[24];
  long long qty;
  char note[56];
  char code[16];
};

void MakeValues(long long id, Values* v) {
  std::snprintf(v->name, sizeof v->name, "Customer %lld", id);
  std::snprintf(v->street, sizeof v->street, "%lld Long Street Name Avenue", id % 10007);
  std::snprintf(v->city, sizeof v->city, "City %lld", id % 101);
  v->qty = id % 1000;
  std::snprintf(v->note, sizeof v->note, "note for record %lld, nothing more", id);
  std::snprintf(v->code, sizeof v->code, "C%lld", id % 100000);
}

// Writes a document of about `bytes` bytes; returns its records.
long long WriteDocument(const std::string& path, std::int64_t bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return -1;
  std::vector<char> buffer(size_t{1} << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<file>\n", out);
  std::int64_t written = 0;
  long long id = 0;
  Values v;
  char line[512];
  while (written < bytes) {
    MakeValues(++id, &v);
    const int n = std::snprintf(
        line, sizeof line,
        "<item><id>%lld</id><name>%s</name><street>%s</street><city>%s</city><qty>%lld</qty>"
        "<note>%s</note><code>%s</code></item>\n",
        id, v.name, v.street, v.city, v.qty, v.note, v.code);
    std::fwrite(line, 1, static_cast<size_t>(n), out);
    written += n;
  }
  std::fputs("</file>\n", out);
  return std::fclose(out) == 0 ? id : -1;
}

void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-lock", "-journal"}) fs::remove(path + suffix);
}

// One load of the document into a fresh table; seconds, or -1 when it fails or stores the
// wrong number of records.
double LoadOnce(const std::string& doc, long long records, bool streamed) {
  const std::string db = (Folder() / "load.db").string();
  RemoveDatabase(db);
  rt::File file(ItemLayout(), "items", db);
  if (rt::CREATE(file) != 0 || rt::OPEN(file, rt::kOpenShared) != 0) return -1;
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.CommitFileRecords = g_batch;
  xml.StreamLoad = streamed ? 1 : 0;
  const auto start = std::chrono::steady_clock::now();
  const zelt::LONG result = xml.Load(file, doc, "file", "item");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (result != 0) std::fprintf(stderr, "load failed: %d %s\n", result, xml.ErrorStr.c_str());
  const bool good = result == 0 && rt::RECORDS(file) == records;
  rt::CLOSE(file);
  RemoveDatabase(db);
  return good ? took.count() : -1;
}

// The same records through SQLite's C API: a table of the same columns, the same journal and
// sync settings, prepared inserts committed in batches of the same size. `autoincrement`
// declares the order column as the table layer does (AUTOINCREMENT, so that a number is
// never given twice), which costs SQLite a write of its sequence table per insert; without
// it the column is a plain rowid.
double DirectOnce(long long records, bool autoincrement) {
  const std::string db = (Folder() / "direct.db").string();
  RemoveDatabase(db);
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return -1;
  sqlite3_exec(handle, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
               nullptr);
  const std::string create = std::string("CREATE TABLE items (ROWNO__ INTEGER PRIMARY KEY") +
                             (autoincrement ? " AUTOINCREMENT" : "") +
                             ", ID INTEGER, NAME TEXT, STREET TEXT, CITY TEXT, QTY INTEGER, "
                             "NOTE TEXT, CODE TEXT)";
  sqlite3_exec(handle, create.c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(handle,
                     "INSERT INTO items (ID,NAME,STREET,CITY,QTY,NOTE,CODE) VALUES "
                     "(?1,?2,?3,?4,?5,?6,?7)",
                     -1, &insert, nullptr);
  // Each batch's values are made before its inserts and outside the time taken (and the
  // instructions counted), so that the C API is timed inserting alone: the loads make
  // theirs by reading the document, on another thread than the inserts.
  std::vector<Values> batch(static_cast<std::size_t>(g_batch));
  std::chrono::steady_clock::duration took{};
  bool good = true;
  for (long long id = 1; id <= records && good; id += g_batch) {
    const long long end = std::min<long long>(id + g_batch, records + 1);
    {
      bench::CountedRun uncounted;  // within the counted run: leaves it for a while
      const std::clock_t cpu_start = std::clock();
      for (long long k = id; k < end; ++k) MakeValues(k, &batch[static_cast<std::size_t>(k - id)]);
      g_uncounted_cpu += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    }
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (long long k = id; k < end; ++k) {
      const Values& v = batch[static_cast<std::size_t>(k - id)];
      sqlite3_bind_int64(insert, 1, k);
      sqlite3_bind_text(insert, 2, v.name, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, v.street, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, v.city, -1, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 5, v.qty);
      sqlite3_bind_text(insert, 6, v.note, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 7, v.code, -1, SQLITE_STATIC);
      good = good && sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    good = good && sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    took += std::chrono::steady_clock::now() - start;
  }
  sqlite3_finalize(insert);
  sqlite3_close(handle);
  RemoveDatabase(db);
  return good ? std::chrono::duration<double>(took).count() : -1;
}

struct Run {
  double seconds = -1;  // wall time of the load
  // The child's processor time, user and system: the load and its set-up, or the C API's
  // set-up and inserts (g_uncounted_cpu left out).
  double cpu = 0;
  long peak_mb = 0;
};

// Runs `work` in a child process: its seconds, processor time and peak resident memory.
Run InChild(const std::function<double()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const double measured[2] = {work(), g_uncounted_cpu};
    (void)!::write(fds[1], measured, sizeof measured);
    ::_exit(0);
  }
  ::close(fds[1]);
  Run run;
  double measured[2] = {-1, 0};
  if (::read(fds[0], measured, sizeof measured) != sizeof measured) measured[0] = -1;
  run.seconds = measured[0];
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.peak_mb = usage.ru_maxrss / 1024;  // kilobytes on Linux
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6 -
            measured[1];
  return run;
}

std::vector<long long> ParseList(const char* text) {
  std::vector<long long> values;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    values.push_back(std::strtoll(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p != '\0') break;
  }
  return values;
}

// --only=NAME: one run of one contender in this process, for callgrind. The loads are
// counted whole (their inserts run on a thread of their own: give callgrind
// --separate-threads=yes to see that thread apart); the C API's inserts alone, inside a
// CountedRun.
int RunOnly(const std::string& only, long long mb) {
  const std::string doc = (Folder() / "doc.xml").string();
  const long long records = WriteDocument(doc, mb * 1024 * 1024);
  double seconds = -1;
  if (only == "streamed" || only == "whole") {
    seconds = LoadOnce(doc, records, only == "streamed");
  } else if (only == "direct" || only == "autoincrement") {
    bench::CountedRun counted;
    seconds = DirectOnce(records, only == "autoincrement");
  } else {
    std::fprintf(stderr, "--only=streamed|whole|direct|autoincrement\n");
  }
  fs::remove_all(Folder());
  if (seconds < 0) return 1;
  std::printf("%s: %lld records in %.2f s\n", only.c_str(), records, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizes = {300, 4096};
  long long whole_max = 1024;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--sizes=", 8) == 0) sizes = ParseList(argv[i] + 8);
    if (std::strncmp(argv[i], "--whole_max=", 12) == 0) whole_max = std::atoll(argv[i] + 12);
    if (std::strncmp(argv[i], "--batch=", 8) == 0) g_batch = std::atoi(argv[i] + 8);
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
  }
  if (!only.empty()) return RunOnly(only, sizes.empty() ? 30 : sizes.front());
  std::printf("%-8s %10s %-22s %9s %9s %11s %10s %9s\n", "document", "records", "load", "seconds",
              "cpu s", "MB/s", "records/s", "peak MB");
  for (const long long mb : sizes) {
    const std::string doc = (Folder() / "doc.xml").string();
    const long long records = WriteDocument(doc, mb * 1024 * 1024);
    if (records < 0) {
      std::fprintf(stderr, "cannot write %s\n", doc.c_str());
      return 1;
    }
    const double bytes = static_cast<double>(fs::file_size(doc));
    auto show = [&](const char* what, const Run& run) {
      if (run.seconds < 0) {
        std::printf("%-8s %10lld %-22s failed\n", (std::to_string(mb) + " MB").c_str(), records,
                    what);
        return;
      }
      std::printf("%-8s %10lld %-22s %9.2f %9.2f %11.1f %10.0f %9ld\n",
                  (std::to_string(mb) + " MB").c_str(), records, what, run.seconds, run.cpu,
                  bytes / run.seconds / 1e6, static_cast<double>(records) / run.seconds,
                  run.peak_mb);
      std::fflush(stdout);
    };
    const Run streamed = InChild([&] { return LoadOnce(doc, records, true); });
    show("streamed", streamed);
    Run whole;
    if (mb <= whole_max) {
      whole = InChild([&] { return LoadOnce(doc, records, false); });
      show("whole text", whole);
    }
    const Run direct = InChild([&] { return DirectOnce(records, false); });
    show("SQLite C API inserts", direct);
    const Run same_shape = InChild([&] { return DirectOnce(records, true); });
    show("C API, AUTOINCREMENT", same_shape);
    // Ratios of wall time, then of processor time (steadier on a busy machine).
    if (whole.seconds > 0 && streamed.seconds > 0) {
      std::printf("  streamed throughput / whole-text throughput: %.2f (cpu %.2f)\n",
                  whole.seconds / streamed.seconds, whole.cpu / streamed.cpu);
    }
    if (direct.seconds > 0) {
      if (whole.seconds > 0) {
        std::printf("  whole-text load / C API inserts: %.2f (cpu %.2f)\n",
                    whole.seconds / direct.seconds, whole.cpu / direct.cpu);
      }
      if (streamed.seconds > 0) {
        std::printf("  streamed load / C API inserts: %.2f (cpu %.2f)\n",
                    streamed.seconds / direct.seconds, streamed.cpu / direct.cpu);
      }
    }
    if (same_shape.seconds > 0 && streamed.seconds > 0) {
      std::printf("  streamed load / C API inserts with AUTOINCREMENT: %.2f (cpu %.2f)\n",
                  streamed.seconds / same_shape.seconds, streamed.cpu / same_shape.cpu);
    }
    std::fflush(stdout);
    fs::remove(doc);
  }
  fs::remove_all(Folder());
  return 0;
}
