// Loading records into a table on a PostgreSQL server through the engine (ZeltXML::Load into
// an rt::File whose NAME is the server's URI) against psql's \copy of the same rows from a
// CSV file: both into fresh tables of the same columns on the same server.
//
//   pg_table_load_bench [--records=N] [--rounds=N] [--commit=N] [--each] [--adds]
//   pg_table_load_bench --save [--records=N] [--rounds=N]
//
// With --save it times the way back instead: the engine's Save of the table (loaded once,
// before any timing) into an XML file against psql's \copy (SELECT … ORDER BY the file
// order) TO a CSV file, in turn, the best of --rounds rounds each.
//
// Each round loads twice: into a table without unique keys, and into one with a unique key
// over ID (psql's table then has the same unique index). With --each a third load goes into
// the keyed table with each ADD checked at once (the load inside the caller's own
// transaction, where it does not defer the checks), as loads into keyed tables ran before.
// With --adds another load goes into the table without unique keys by ADDs alone: the same
// record images, read from the document into a queue before the timing, copied into the
// table's buffer and ADDed in transactions of the same size (the driver's part of a load).
//
// The records are the 10-field records of mapper_reader_bench (1,000,000 by default). The
// document and the CSV file are written before anything is timed; the engine's time is its
// Load (reading the document included, committing every CommitFileRecords records: 1000 as
// by default, or --commit), psql's the whole \copy command. Both tables must then hold the
// same rows, or the bench stops. Each round also gives the processor time each side took:
// the bench's own process and its psql (cpu), and the server's processes (server: the
// postmaster, its children and those it has waited for; 0 when the server runs elsewhere).
// The best of --rounds rounds (1 by default) is printed as rows/s, with the engine's time
// over psql's.
//
// The server: $STRATUS_PG_URI when set (the bench makes and drops its own tables there),
// else a throwaway server of its own (tests/fixtures/pg_server.h: initdb and pg_ctl in a
// temporary folder, a free port of 127.0.0.1), stopped at the end. psql gets the connection
// through its environment (PGHOST, PGPASSWORD, …), never on its command line.
#include <dirent.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mapper/zelt_xml.h"
#include "platform/error.h"
#include "runtime/database_name.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/transaction.h"
#include "tests/fixtures/pg_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t g_records = 1000000;
int g_rounds = 1;
zelt::LONG g_commit = 0;  // CommitFileRecords; 0: the engine's default
bool g_each = false;
bool g_adds = false;
bool g_save = false;

// The table shapes a round loads.
enum class Shape { kPlain, kKeyed, kKeyedEach, kAddsAlone };
constexpr const char* kShapeNames[] = {"no unique key", "unique key", "unique key, each ADD",
                                       "no unique key, ADDs alone"};

constexpr const char* kEngineTable = "bench_engine";
constexpr const char* kCopyTable = "bench_copy";
constexpr const char* kColumns =
    "\"NAME\",\"QTY\",\"PRICE\",\"CODE\",\"CITY\",\"NOTE\",\"ID\","
    "\"DATE\",\"FLAG\",\"RATE\"";

// The record of mapper_reader_bench.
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

// Record n's ten values, as text.
struct Values {
  std::string text[10];
};

Values Record(std::int64_t n) {
  static const char* const kCities[] = {"Wiarton", "Owen Sound", "Toronto", "Ottawa"};
  const bool entities = n % 4 == 0;
  char buffer[64];
  Values v;
  v.text[0] = (entities ? "Bolt & nut " : "Gear wheel ") + std::to_string(n);
  v.text[1] = std::to_string(n % 1000);
  std::snprintf(buffer, sizeof buffer, "%lld.%02lld", static_cast<long long>(n % 977),
                static_cast<long long>(n % 100));
  v.text[2] = buffer;
  std::snprintf(buffer, sizeof buffer, "C%07lld", static_cast<long long>(n % 10000000));
  v.text[3] = buffer;
  v.text[4] = kCities[n % 4];
  v.text[5] = entities ? "Size <A> fits \"B\"" : "Standard part";
  v.text[6] = std::to_string(n);
  v.text[7] = "2026-12-15";
  v.text[8] = n % 2 ? "1" : "0";
  std::snprintf(buffer, sizeof buffer, "0.%04lld", static_cast<long long>(n % 10000));
  v.text[9] = buffer;
  return v;
}

constexpr const char* kElements[10] = {"name", "qty", "price", "code", "city",
                                       "note", "id",  "date",  "flag", "rate"};

void AppendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

std::string MakeDocument() {
  std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<queue>\r\n";
  for (std::int64_t n = 1; n <= g_records; ++n) {
    const Values v = Record(n);
    doc += "  <item>";
    for (int i = 0; i < 10; ++i) {
      doc += "<";
      doc += kElements[i];
      doc += ">";
      AppendEscaped(doc, v.text[i]);
      doc += "</";
      doc += kElements[i];
      doc += ">";
    }
    doc += "</item>\r\n";
  }
  return doc + "</queue>\r\n";
}

bool WriteCsv(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (std::int64_t n = 1; n <= g_records && out; ++n) {
    const Values v = Record(n);
    line.clear();
    for (int i = 0; i < 10; ++i) {
      if (i > 0) line += ',';
      line += '"';
      for (char c : v.text[i]) line += c == '"' ? std::string("\"\"") : std::string(1, c);
      line += '"';
    }
    line += '\n';
    out << line;
  }
  return static_cast<bool>(out.flush());
}

// ---- Processor time ----------------------------------------------------------------------------

// Processor seconds so far of this program (its waited-for children, psql, included) and of
// the server when it runs on this machine: the postmaster, the children it has waited for
// (backends that ended) and those running.
struct Cpu {
  double client = 0;
  double server = 0;
};

int g_postmaster = 0;     // 0: the server's processes are not to be seen
int g_idle_children = 0;  // the postmaster's children with no client connected

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Fields of /proc/<pid>/stat after the command: [0] state, [1] ppid, … [11] utime, [12]
// stime, [13] cutime, [14] cstime (clock ticks). False when the process is gone.
bool ProcStat(int pid, long long* ppid, double* own, double* waited) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const std::size_t end = line.rfind(')');
  if (end == std::string::npos) return false;
  std::vector<long long> fields;
  const char* p = line.c_str() + end + 2;
  while (*p != '\0') {
    char* next = nullptr;
    fields.push_back(std::strtoll(p, &next, 10));
    if (next == p) ++next;  // the state letter
    p = next;
    while (*p == ' ') ++p;
  }
  if (fields.size() < 15) return false;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  *ppid = fields[1];
  *own = static_cast<double>(fields[11] + fields[12]) / tick;
  *waited = static_cast<double>(fields[13] + fields[14]) / tick;
  return true;
}

Cpu CpuNow() {
  Cpu cpu;
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  cpu.client = Seconds(self.ru_utime) + Seconds(self.ru_stime) + Seconds(children.ru_utime) +
               Seconds(children.ru_stime);
  if (g_postmaster == 0) return cpu;
  long long ppid = 0;
  double own = 0, waited = 0;
  if (ProcStat(g_postmaster, &ppid, &own, &waited)) cpu.server += own + waited;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    const int pid = std::atoi(entry->d_name);
    if (pid > 0 && ProcStat(pid, &ppid, &own, &waited) && ppid == g_postmaster) cpu.server += own;
  }
  if (proc) ::closedir(proc);
  return cpu;
}

// The postmaster's children now (0 when its processes are not to be seen).
int ServerChildren() {
  int children = 0;
  DIR* proc = g_postmaster != 0 ? ::opendir("/proc") : nullptr;
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    const int pid = std::atoi(entry->d_name);
    long long ppid = 0;
    double own = 0, waited = 0;
    if (pid > 0 && ProcStat(pid, &ppid, &own, &waited) && ppid == g_postmaster) ++children;
  }
  if (proc) ::closedir(proc);
  return children;
}

// Waits (up to 2 s) until the server has no more children than `children`: the server
// process of a client that ended has ended too, and its time is the postmaster's.
void AwaitServerChildren(int children) {
  for (int i = 0; i < 200 && ServerChildren() > children; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Cpu Since(const Cpu& before) {
  const Cpu now = CpuNow();
  return {now.client - before.client, now.server - before.server};
}

// ---- The server ------------------------------------------------------------------------------

// SQL of the bench's own making on `uri`; empty when it worked, else the server's message.
std::string Exec(const std::string& uri, const std::string& sql, std::string* value = nullptr) {
  PGconn* conn = PQconnectdb(uri.c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType state = PQresultStatus(result);
    if (state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK) {
      error = PQresultErrorMessage(result);
    } else if (value != nullptr && PQntuples(result) > 0) {
      *value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
  }
  PQfinish(conn);
  return error;
}

// Runs psql (from `bin_dir`, else the PATH) with `command`, connected to `uri` through its
// environment. Returns whether it succeeded.
bool RunPsql(const std::string& bin_dir, const std::string& uri, const std::string& command) {
  const std::string program = bin_dir.empty() ? "psql" : bin_dir + "/psql";
  const pid_t pid = ::fork();
  if (pid == 0) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (options == nullptr) ::_exit(126);
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val != nullptr && o->envvar != nullptr) ::setenv(o->envvar, o->val, 1);
    }
    ::execlp(program.c_str(), "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", command.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- The two loads ---------------------------------------------------------------------------

// Seconds the ADDs of `doc`'s records into `file` take, in transactions of `xml`'s
// CommitFileRecords; -1 when they fail.
double AddsAlone(zelt::ZeltXML& xml, rt::File& file, const std::string& doc, Cpu* cpu) {
  rt::Queue queue(ItemLayout());
  if (xml.Load(queue, doc, static_cast<zelt::LONG>(doc.size()), "queue", "item") != 0) return -1;
  const std::int64_t batch = xml.CommitFileRecords;
  const std::size_t size = file.record().size();
  AwaitServerChildren(g_idle_children + 1);  // the table's own connection
  const Cpu cpu_before = CpuNow();
  const auto start = Clock::now();
  int failed = 0;
  for (std::int64_t i = 1; i <= queue.size() && failed == 0; ++i) {
    if ((i - 1) % batch == 0) failed = rt::LOGOUT(1, file);
    std::memcpy(file.record().data(), queue.EntryData(i), size);
    if (failed == 0) failed = rt::ADD(file);
    if (failed == 0 && (i % batch == 0 || i == queue.size())) failed = rt::COMMIT();
  }
  const std::chrono::duration<double> took = Clock::now() - start;
  *cpu = Since(cpu_before);
  if (failed != 0) {
    std::fprintf(stderr, "the ADDs failed: %s\n", std::string(rt::ERROR()).c_str());
    return -1;
  }
  rt::CLOSE(file);
  return took.count();
}

// Seconds the engine takes to load `doc` into a fresh table; -1 (with the reason printed)
// when it fails.
double EngineLoad(const std::string& uri, const std::string& doc, Shape shape, Cpu* cpu) {
  auto file = std::make_unique<rt::File>(ItemLayout(), kEngineTable, uri);
  const bool keyed = shape == Shape::kKeyed || shape == Shape::kKeyedEach;
  if (keyed && file->AddKey("BY_ID", {7}, rt::kKeyUnique) != 0) return -1;
  if (rt::CREATE(*file) != 0 || rt::OPEN(*file, rt::kOpenShared) != 0) {
    std::fprintf(stderr, "cannot make the table %s: %s\n", kEngineTable,
                 std::string(rt::ERROR()).c_str());
    return -1;
  }
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  if (g_commit > 0) xml.CommitFileRecords = g_commit;
  if (shape == Shape::kAddsAlone) return AddsAlone(xml, *file, doc, cpu);
  AwaitServerChildren(g_idle_children + 1);  // the table's own connection
  const Cpu cpu_before = CpuNow();
  const auto start = Clock::now();
  const bool own = shape == Shape::kKeyedEach && rt::LOGOUT(1, *file) == 0;
  zelt::LONG result = xml.Load(*file, doc, static_cast<zelt::LONG>(doc.size()), "queue", "item");
  if (own && rt::COMMIT() != 0 && result == 0) result = rt::ERRORCODE();
  const std::chrono::duration<double> took = Clock::now() - start;
  *cpu = Since(cpu_before);
  if (result != 0) {
    std::fprintf(stderr, "the engine's load failed: %s\n", xml.ErrorStr.c_str());
    return -1;
  }
  if (rt::RECORDS(*file) != g_records) {
    std::fprintf(stderr, "the engine's table holds %lld records, not %lld\n",
                 static_cast<long long>(rt::RECORDS(*file)), static_cast<long long>(g_records));
    return -1;
  }
  rt::CLOSE(*file);
  return took.count();
}

// Seconds psql's \copy of `csv` into a fresh table of the engine table's columns takes.
double CopyLoad(const std::string& bin_dir, const std::string& uri, const std::string& csv,
                Cpu* cpu) {
  // The same columns, types and defaults as the engine's table.
  const std::string error =
      Exec(uri, std::string("DROP TABLE IF EXISTS ") + kCopyTable + "; CREATE TABLE " + kCopyTable +
                    " (LIKE " + kEngineTable + " INCLUDING ALL)");
  if (!error.empty()) {
    std::fprintf(stderr, "cannot make the table %s: %s\n", kCopyTable, error.c_str());
    return -1;
  }
  const std::string command = std::string("\\copy ") + kCopyTable + " (" + kColumns + ") from '" +
                              csv + "' with (format csv)";
  // Samples are taken with no other client's server process about (one that ends while it is
  // counted would count wrong).
  AwaitServerChildren(g_idle_children);
  const Cpu cpu_before = CpuNow();
  const auto start = Clock::now();
  const bool copied = RunPsql(bin_dir, uri, command);
  const std::chrono::duration<double> took = Clock::now() - start;
  AwaitServerChildren(g_idle_children);
  *cpu = Since(cpu_before);
  if (!copied) {
    std::fprintf(stderr, "psql's \\copy failed\n");
    return -1;
  }
  return took.count();
}

// Whether both tables hold the same rows (the order numbers aside).
bool SameRows(const std::string& uri) {
  std::string differ;
  const std::string sql = std::string("SELECT count(*) FROM (SELECT ") + kColumns + " FROM " +
                          kEngineTable + " EXCEPT ALL SELECT " + kColumns + " FROM " + kCopyTable +
                          ") AS d";
  const std::string error = Exec(uri, sql, &differ);
  if (!error.empty() || differ != "0") {
    std::fprintf(stderr, "the tables differ (%s rows of the engine's not in psql's) %s\n",
                 differ.c_str(), error.c_str());
    return false;
  }
  std::string count;
  return Exec(uri, std::string("SELECT count(*) FROM ") + kCopyTable, &count).empty() &&
         count == std::to_string(g_records);
}

std::string DropTables(const std::string& uri) {
  return Exec(uri, std::string("DROP TABLE IF EXISTS ") + kEngineTable + ", " + kCopyTable);
}

// Seconds the engine takes to save the table `kEngineTable` into `out`; -1 when it fails.
double EngineSave(const std::string& uri, const std::string& out) {
  rt::File file(ItemLayout(), kEngineTable, uri);
  zelt::ZeltXML xml;
  xml.SaveEncoding = "utf-8";
  const auto start = Clock::now();
  const zelt::LONG result = xml.Save(file, out, "queue", "item");
  const std::chrono::duration<double> took = Clock::now() - start;
  if (result != 0) {
    std::fprintf(stderr, "the engine's save failed: %s\n", xml.ErrorStr.c_str());
    return -1;
  }
  return took.count();
}

// Seconds psql's \copy of the table's rows in file order into the CSV file `out` takes.
double CopyOut(const std::string& bin_dir, const std::string& uri, const std::string& out) {
  const std::string command = std::string("\\copy (SELECT ") + kColumns + " FROM " + kEngineTable +
                              " ORDER BY \"ROWNO__\") to '" + out + "' with (format csv)";
  const auto start = Clock::now();
  const bool copied = RunPsql(bin_dir, uri, command);
  const std::chrono::duration<double> took = Clock::now() - start;
  if (!copied) {
    std::fprintf(stderr, "psql's \\copy failed\n");
    return -1;
  }
  return took.count();
}

int SaveBench(const std::string& uri, const std::string& bin_dir) {
  const fs::path folder =
      fs::temp_directory_path() / ("stratus_pg_save_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string xml = (folder / "rows.xml").string(), csv = (folder / "rows.csv").string();
  std::printf("%lld records of 10 fields from %s into a file\n", static_cast<long long>(g_records),
              rt::ShownDatabaseName(uri).c_str());
  std::fflush(stdout);
  Cpu cpu;
  int status =
      DropTables(uri).empty() && EngineLoad(uri, MakeDocument(), Shape::kPlain, &cpu) >= 0 ? 0 : 1;
  double engine = 1e300, copy = 1e300;
  for (int round = 0; round < g_rounds && status == 0; ++round) {
    const double e = EngineSave(uri, xml);
    const double c = e < 0 ? -1 : CopyOut(bin_dir, uri, csv);
    if (c < 0) {
      status = 1;
      break;
    }
    std::printf("round %d: engine %.2f s (%.1f MB), psql \\copy to %.2f s (%.1f MB)\n", round + 1,
                e, static_cast<double>(fs::file_size(xml)) / 1e6, c,
                static_cast<double>(fs::file_size(csv)) / 1e6);
    std::fflush(stdout);
    engine = std::min(engine, e);
    copy = std::min(copy, c);
  }
  (void)DropTables(uri);
  fs::remove_all(folder);
  if (status != 0) return status;
  const double records = static_cast<double>(g_records);
  std::printf(
      "engine (ZeltXML Save of rt::File) %.0f rows/s (%.2f s), psql \\copy to CSV "
      "%.0f rows/s (%.2f s), engine / \\copy: %.2f\n",
      records / engine, engine, records / copy, copy, engine / copy);
  return 0;
}

// The server's postmaster when it runs on this machine (the parent of a backend), else 0.
int FindPostmaster(const std::string& uri) {
  PGconn* conn = PQconnectdb(uri.c_str());
  long long ppid = 0;
  double own = 0, waited = 0;
  if (PQstatus(conn) != CONNECTION_OK || !ProcStat(PQbackendPID(conn), &ppid, &own, &waited))
    ppid = 0;
  PQfinish(conn);
  return static_cast<int>(ppid);
}

int Bench(const std::string& uri, const std::string& bin_dir) {
  g_postmaster = FindPostmaster(uri);
  AwaitServerChildren(5);  // the server's own processes
  g_idle_children = ServerChildren();
  const fs::path folder =
      fs::temp_directory_path() / ("stratus_pg_load_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string csv = (folder / "rows.csv").string();
  std::printf("%lld records of 10 fields into %s, the engine committing every %d\n",
              static_cast<long long>(g_records), rt::ShownDatabaseName(uri).c_str(),
              static_cast<int>(g_commit > 0 ? g_commit : zelt::ZeltXML().CommitFileRecords));
  std::fflush(stdout);
  const std::string doc = MakeDocument();
  if (!WriteCsv(csv)) {
    std::fprintf(stderr, "cannot write %s\n", csv.c_str());
    return 1;
  }
  std::printf("document %.1f MB, CSV %.1f MB\n", static_cast<double>(doc.size()) / 1e6,
              static_cast<double>(fs::file_size(csv)) / 1e6);
  std::vector<int> shapes = {0, 1};
  if (g_each) shapes.push_back(2);
  if (g_adds) shapes.push_back(3);
  double engine[4] = {1e300, 1e300, 1e300, 1e300}, copy[4] = {1e300, 1e300, 1e300, 1e300};
  int status = 0;
  for (int round = 0; round < g_rounds && status == 0; ++round) {
    for (int k : shapes) {
      if (const std::string error = DropTables(uri); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        status = 1;
        break;
      }
      Cpu engine_cpu, copy_cpu;
      const double e = EngineLoad(uri, doc, static_cast<Shape>(k), &engine_cpu);
      const double c = e < 0 ? -1 : CopyLoad(bin_dir, uri, csv, &copy_cpu);
      if (c < 0 || !SameRows(uri)) {
        status = 1;
        break;
      }
      std::printf(
          "round %d, %s: engine %.2f s (cpu %.2f s, server %.2f s), psql \\copy %.2f s "
          "(cpu %.2f s, server %.2f s), %.2f\n",
          round + 1, kShapeNames[k], e, engine_cpu.client, engine_cpu.server, c, copy_cpu.client,
          copy_cpu.server, e / c);
      std::fflush(stdout);
      engine[k] = std::min(engine[k], e);
      copy[k] = std::min(copy[k], c);
    }
  }
  (void)DropTables(uri);
  fs::remove_all(folder);
  if (status != 0) return status;
  const double records = static_cast<double>(g_records);
  for (int k : shapes) {
    std::printf(
        "%s: engine (ZeltXML Load into rt::File) %.0f rows/s (%.2f s), psql \\copy "
        "from CSV %.0f rows/s (%.2f s), engine / \\copy: %.2f\n",
        kShapeNames[k], records / engine[k], engine[k], records / copy[k], copy[k],
        engine[k] / copy[k]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0) {
      g_records = std::max<std::int64_t>(1, std::atoll(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      g_rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--commit=", 9) == 0) {
      g_commit = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strcmp(argv[i], "--each") == 0) {
      g_each = true;
    } else if (std::strcmp(argv[i], "--adds") == 0) {
      g_adds = true;
    } else if (std::strcmp(argv[i], "--save") == 0) {
      g_save = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--records=N] [--rounds=N] [--commit=N] [--each] [--adds] | --save\n",
                   argv[0]);
      return 2;
    }
  }
  const char* given = std::getenv("STRATUS_PG_URI");
  if (given != nullptr && *given != '\0') {
    if (!rt::IsServerDatabaseName(given)) {
      std::fprintf(stderr, "STRATUS_PG_URI is not a postgresql:// URI\n");
      return 2;
    }
    return g_save ? SaveBench(given, "") : Bench(given, "");
  }
  fixtures::PgServer server;
  std::string problem;
  bool installed = true;
  if (!server.Start(&problem, &installed)) {
    std::fprintf(stderr, "no PostgreSQL server: %s\n", problem.c_str());
    return 1;
  }
  return g_save ? SaveBench(server.Uri(), server.bin_dir()) : Bench(server.Uri(), server.bin_dir());
}
