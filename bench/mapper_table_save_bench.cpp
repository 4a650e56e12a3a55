// Saving a table of an SQLite database as an XML document in a file: the engine
// (ZeltXML::Save of an rt::File) against SQLite's C API stepping the same SELECT, putting each
// row into the same record image, and the hand-written saver (yardstick.h) writing those
// records into the same bytes.
//
//   mapper_table_save_bench [--records=N] [--rounds=N] [--only=engine|capi]
//
// The table (1,000,000 records of the 10 fields of pg_table_load_bench by default) is made
// before anything is timed. The first round's two files must be the same bytes, or the bench
// stops. Each round times the engine and the C API and saver, the engine first in the odd
// rounds and second in the even ones; the best round of each (3 rounds unless --rounds) is
// printed as wall and processor seconds, with the engine's over the other's. With --only, the table
// is made and that one contender saves it once inside a CountedRun (counted_run.h), for callgrind's
// --collect-atstart=no, and the program exits.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "counted_run.h"
#include "mapper/zelt_xml.h"
#include "platform/error.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/transaction.h"
#include "yardstick.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t g_records = 1000000;
int g_rounds = 3;
std::string g_only;

constexpr const char* kTable = "items";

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

// Fills record n of the table's buffer.
void FillRecord(rt::File& file, std::int64_t n) {
  static const char* const kCities[] = {"Wiarton", "Owen Sound", "Toronto", "Ottawa"};
  const bool entities = n % 4 == 0;
  rt::CLEAR(file);
  rt::WHAT(file, 1).Assign((entities ? "Bolt & nut " : "Gear wheel ") + std::to_string(n));
  rt::WHAT(file, 2).Assign(std::int64_t{n % 1000});
  rt::WHAT(file, 3).Assign(static_cast<double>(n % 97700) / 100.0);
  rt::WHAT(file, 4).Assign("C" + std::to_string(n % 10000000));
  rt::WHAT(file, 5).Assign(kCities[n % 4]);
  rt::WHAT(file, 6).Assign(entities ? "Size <A> fits \"B\"" : "Standard part");
  rt::WHAT(file, 7).Assign(std::int64_t{n});
  rt::WHAT(file, 8).Assign("2026-12-15");
  rt::WHAT(file, 9).Assign(std::int64_t{n % 2});
  rt::WHAT(file, 10).Assign(static_cast<double>(n % 10000) / 10000.0);
}

bool MakeTable(const std::string& db) {
  rt::File file(ItemLayout(), kTable, db);
  if (rt::CREATE(file) != 0 || rt::OPEN(file, rt::kOpenShared) != 0) return false;
  for (std::int64_t n = 1; n <= g_records;) {
    if (rt::LOGOUT(1, file) != 0) return false;
    for (int i = 0; i < 10000 && n <= g_records; ++i, ++n) {
      FillRecord(file, n);
      if (rt::ADD(file) != 0) return false;
    }
    if (rt::COMMIT() != 0) return false;
  }
  return rt::CLOSE(file) == 0;
}

// The best round of one contender; the processor time split into the program's own (user)
// and the kernel's on its behalf (system), with the minor page faults of that round.
struct Times {
  double wall = 1e300;
  double cpu = 1e300;
  double user = 0;
  double system = 0;
  long faults = 0;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

template <class Run>
bool Time(Run run, Times* best) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  if (!run()) return false;
  const std::chrono::duration<double> wall = Clock::now() - start;
  ::getrusage(RUSAGE_SELF, &after);
  const double user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  const double system = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  best->wall = std::min(best->wall, wall.count());
  if (user + system < best->cpu) {
    best->cpu = user + system;
    best->user = user;
    best->system = system;
    best->faults = after.ru_minflt - before.ru_minflt;
  }
  return true;
}

bool EngineSave(const std::string& db, const std::string& out) {
  rt::File file(ItemLayout(), kTable, db);
  zelt::ZeltXML xml;
  xml.SaveEncoding = "utf-8";
  if (xml.Save(file, out, "queue", "item") != 0) {
    std::fprintf(stderr, "the engine's save failed: %s\n", xml.ErrorStr.c_str());
    return false;
  }
  return true;
}

// The C API reads the rows in file order into record images of the layout; the saver
// writes each as it comes. The connection is opened without SQLite's per-connection mutex,
// as the table layer opens its own: each step and column read would otherwise take and
// give back a lock (about a sixth of this side's instructions).
bool CApiSave(const std::string& db, const std::string& out) {
  const auto layout = ItemLayout();
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(conn);
    return false;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "SELECT \"NAME\",\"QTY\",\"PRICE\",\"CODE\",\"CITY\",\"NOTE\",\"ID\",\"DATE\",\"FLAG\","
      "\"RATE\" FROM \"items\" ORDER BY \"ROWNO__\"";
  bool ok = sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr) == SQLITE_OK;
  std::vector<std::byte> record(layout->record_size());
  const std::vector<bench::YardstickField> fields = bench::YardstickFields(*layout);
  bench::YardstickWriter writer(*layout);
  auto next = [&]() -> const std::byte* {
    if (sqlite3_step(stmt) != SQLITE_ROW) return nullptr;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::byte* at = record.data() + fields[i].offset;
      const int column = static_cast<int>(i);
      switch (fields[i].type) {
        case rt::FieldType::String: {
          const auto n = std::min<std::size_t>(
              static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)), fields[i].size);
          std::memcpy(at, sqlite3_column_text(stmt, column), n);
          std::memset(at + n, ' ', fields[i].size - n);
          break;
        }
        case rt::FieldType::Long: {
          const auto value = static_cast<std::int32_t>(sqlite3_column_int64(stmt, column));
          std::memcpy(at, &value, sizeof value);
          break;
        }
        default: {
          const double value = sqlite3_column_double(stmt, column);
          std::memcpy(at, &value, sizeof value);
          break;
        }
      }
    }
    return record.data();
  };
  ok = ok && writer.SaveRecordsToFile(next, out.c_str());
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return ok;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Bench() {
  const fs::path folder =
      fs::temp_directory_path() / ("stratus_table_save_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string db = (folder / "items.db").string();
  const std::string engine_out = (folder / "engine.xml").string();
  const std::string capi_out = (folder / "capi.xml").string();
  std::printf("%lld records of 10 fields from an SQLite table into a file\n",
              static_cast<long long>(g_records));
  std::fflush(stdout);
  int status = 0;
  Times engine, capi;
  if (!MakeTable(db)) {
    std::fprintf(stderr, "cannot make the table: %s\n", std::string(rt::ERROR()).c_str());
    status = 1;
  }
  if (status == 0 && !g_only.empty()) {
    const bool engine_only = g_only == "engine";
    bool saved = false;
    {
      bench::CountedRun counted;
      saved = engine_only ? EngineSave(db, engine_out) : CApiSave(db, capi_out);
    }
    if (saved) {
      std::printf("%s: %.1f MB\n", g_only.c_str(),
                  static_cast<double>(fs::file_size(engine_only ? engine_out : capi_out)) / 1e6);
    }
    fs::remove_all(folder);
    return saved ? 0 : 1;
  }
  for (int round = 0; round < g_rounds && status == 0; ++round) {
    // Each round takes the two in the other order than the last, so that neither always
    // starts with the page cache full of the other's unwritten document.
    const auto engine_round = [&] {
      return Time([&] { return EngineSave(db, engine_out); }, &engine);
    };
    const auto capi_round = [&] { return Time([&] { return CApiSave(db, capi_out); }, &capi); };
    const bool timed =
        round % 2 == 0 ? engine_round() && capi_round() : capi_round() && engine_round();
    if (!timed) {
      status = 1;
      break;
    }
    if (round == 0) {
      if (ReadAll(engine_out) != ReadAll(capi_out)) {
        std::fprintf(stderr, "the engine and the C API with the saver wrote different bytes\n");
        status = 1;
        break;
      }
      std::printf("document %.1f MB, the same bytes from both\n",
                  static_cast<double>(fs::file_size(engine_out)) / 1e6);
    }
    std::printf("round %d: engine %.2f s, C API and saver %.2f s (best so far)\n", round + 1,
                engine.wall, capi.wall);
    std::fflush(stdout);
  }
  fs::remove_all(folder);
  if (status != 0) return status;
  std::printf(
      "engine (ZeltXML Save of rt::File):  %.2f s, cpu %.2f s (user %.2f, system %.2f, "
      "%ld minor faults)\n",
      engine.wall, engine.cpu, engine.user, engine.system, engine.faults);
  std::printf(
      "C API SELECT and yardstick saver:   %.2f s, cpu %.2f s (user %.2f, system %.2f, "
      "%ld minor faults)\n",
      capi.wall, capi.cpu, capi.user, capi.system, capi.faults);
  std::printf("engine / C API and saver: %.2f wall, %.2f cpu\n", engine.wall / capi.wall,
              engine.cpu / capi.cpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0) {
      g_records = std::max<std::int64_t>(1, std::atoll(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      g_rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strcmp(argv[i], "--only=engine") == 0 ||
               std::strcmp(argv[i], "--only=capi") == 0) {
      g_only = argv[i] + 7;
    } else {
      std::fprintf(stderr, "usage: %s [--records=N] [--rounds=N] [--only=engine|capi]\n", argv[0]);
      return 2;
    }
  }
  return Bench();
}
