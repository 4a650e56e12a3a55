// Tables against SQLite's C API: 1,000,000 records of 198 bytes added in transactions of
// 1000 and read back in file order, once through rt::File (ADD inside LOGOUT / COMMIT,
// SET / NEXT) and once directly with prepared statements doing the same work on a table of
// the same shape, with the same journal and sync settings. The goal: the table layer costs
// at most 1.3 times the C API. wal_full inserts into a plain rowid table; wal_full_order_kept
// declares the order column AUTOINCREMENT as the table layer does (its order numbers are never
// given twice), which is the same work per insert. TableAddRecords hands the table layer
// each batch at once (AddRecords).
//
//   runtime_table_bench [--records=N] [google benchmark flags]

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/error.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/transaction.h"

namespace {

namespace fs = std::filesystem;

// Set at most by main from the command line, before the benchmarks run. The add benchmarks write
// this many records and the read benchmarks expect exactly this many back, so it must stay the
// same for the whole run.
std::int64_t g_records = 1000000;
// Records per transaction on both sides; the last batch is shorter when g_records is not a
// multiple, so 2500 records give batches of 1000, 1000 and 500.
constexpr int kBatch = 1000;

// ID LONG, NAME STRING(40), STREET STRING(60), CITY CSTRING(30), AMOUNT REAL, QTY LONG,
// NOTE STRING(50), FLAGS SHORT: 198 bytes.
std::shared_ptr<const rt::Layout> BenchLayout() {
  // The order and sizes here fix the byte offsets listed below, and MakeRecord writes straight
  // into a record of this layout. A change to one field means changing the offsets, MakeRecord,
  // and the direct side's columns and bindings with it.
  return rt::LayoutBuilder()
      .Prefix("B")
      .Long("Id")
      .String("Name", 40)
      .String("Street", 60)
      .CString("City", 30)
      .Real("Amount")
      .Long("Qty")
      .String("Note", 50)
      .Short("Flags")
      .Build();
}

// Byte offsets worked out by hand from the packed layout above: each is the previous offset plus
// that field's size, as in kStreet = 4 + 40 = 44 and kCity = 44 + 60 = 104. With no padding,
// kAmount and kQty are not aligned for their types, which is why numbers go in and out through
// memcpy.
constexpr std::uint32_t kId = 0, kName = 4, kStreet = 44, kCity = 104, kAmount = 134, kQty = 142,
                        kNote = 146, kFlags = 196, kSize = 198;

// Made once, on the first call, and shared by every benchmark, so the read benchmarks find the
// databases that the add benchmarks left. The random number keeps runs apart, and main deletes the
// folder at the end.
const fs::path& Folder() {
  static const fs::path folder = [] {
    fs::path p = fs::temp_directory_path() /
                 ("stratus_table_bench_" + std::to_string(std::random_device()()));
    fs::create_directories(p);
    return p;
  }();
  return folder;
}

// Record i as a 198-byte image, made the same way for both sides.
void MakeRecord(std::int64_t i, std::byte* r) {
  // Blanks first, so that the STRING fields are already padded and only their text has to be
  // copied over.
  std::memset(r, ' ', kSize);
  std::int32_t id = static_cast<std::int32_t>(i + 1);
  std::memcpy(r + kId, &id, 4);
  char text[64];
  // snprintf returns the length without the ending zero, and that length alone is copied, so no
  // zero byte lands in a blank-padded field. The copy has no limit of its own: the text must fit
  // its field, as the longest street for the default record count does with 40 of 60 bytes.
  int n = std::snprintf(text, sizeof text, "Customer number %lld", static_cast<long long>(i));
  std::memcpy(r + kName, text, static_cast<std::size_t>(n));
  n = std::snprintf(text, sizeof text, "%lld Long Street Name Avenue, Building %lld",
                    static_cast<long long>(i % 977), static_cast<long long>(i % 13));
  std::memcpy(r + kStreet, text, static_cast<std::size_t>(n));
  // CITY is a CSTRING, so the blanks are replaced by zeros over all 30 bytes; the text then ends
  // at the first zero.
  std::memset(r + kCity, 0, 30);
  n = std::snprintf(text, sizeof text, "City %lld", static_cast<long long>(i % 101));
  std::memcpy(r + kCity, text, static_cast<std::size_t>(n));
  double amount = static_cast<double>(i) * 0.25;
  std::memcpy(r + kAmount, &amount, 8);
  std::int32_t qty = static_cast<std::int32_t>(i % 50);
  std::memcpy(r + kQty, &qty, 4);
  std::memcpy(r + kNote, "Delivered on time, signed by the recipient", 42);
  std::int16_t flags = static_cast<std::int16_t>(i & 7);
  std::memcpy(r + kFlags, &flags, 2);
}

// Marks the run as failed but does not leave the calling function, so the statements after it
// still run. When it fails before the timing loop, that loop makes no passes.
void Check(bool ok, benchmark::State& state, const char* what) {
  if (!ok) state.SkipWithError(what);
}

// ---- Through the table layer ---------------------------------------------------------------

std::string TablePath() {
  return (Folder() / "table.db").string();
}

void BM_TableAdd(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass starts from an empty database. The write-ahead log goes too, since one left behind
    // belongs to the deleted file.
    fs::remove(TablePath());
    fs::remove(TablePath() + "-wal");
    rt::File file(BenchLayout(), "customers", TablePath());
    Check(rt::CREATE(file) == 0 && rt::OPEN(file, rt::kOpenShared) == 0, state, "open");
    // The file's own record buffer: MakeRecord builds each record in place there and ADD stores
    // it, with no copy in between on this side.
    std::byte* record = file.record().data();
    state.ResumeTiming();
    for (std::int64_t i = 0; i < g_records; i += kBatch) {
      if (rt::LOGOUT(1, file) != 0) return state.SkipWithError("LOGOUT");
      for (std::int64_t j = i; j < i + kBatch && j < g_records; ++j) {
        MakeRecord(j, record);
        if (rt::ADD(file) != 0) return state.SkipWithError("ADD");
      }
      if (rt::COMMIT() != 0) return state.SkipWithError("COMMIT");
    }
  }
  state.SetItemsProcessed(state.iterations() * g_records);
}

// The same records handed over a batch at a time (AddRecords), as a table load's inserting
// thread does: the SQLite driver stores several rows with each INSERT.
void BM_TableAddRecords(benchmark::State& state) {
  const std::string path = (Folder() / "records.db").string();
  // Room for one full batch, reused for every batch; record j of the batch starts at j * 198.
  std::vector<std::byte> images(static_cast<std::size_t>(kBatch) * kSize);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(path);
    fs::remove(path + "-wal");
    rt::File file(BenchLayout(), "customers", path);
    Check(rt::CREATE(file) == 0 && rt::OPEN(file, rt::kOpenShared) == 0, state, "open");
    state.ResumeTiming();
    for (std::int64_t i = 0; i < g_records; i += kBatch) {
      // A short last batch passes only its own records: with 2500 records and i = 2000, count is
      // 500, and the older images after them are not handed over.
      const std::int64_t count = std::min<std::int64_t>(kBatch, g_records - i);
      for (std::int64_t j = 0; j < count; ++j)
        MakeRecord(i + j, images.data() + static_cast<std::size_t>(j) * kSize);
      if (rt::LOGOUT(1, file) != 0) return state.SkipWithError("LOGOUT");
      if (rt::AddRecords(file, images.data(), static_cast<std::size_t>(count), nullptr) != 0)
        return state.SkipWithError("AddRecords");
      if (rt::COMMIT() != 0) return state.SkipWithError("COMMIT");
    }
  }
  state.SetItemsProcessed(state.iterations() * g_records);
}

// Reads the file left by BM_TableAdd, so that one has to run first with the same g_records.
void BM_TableNext(benchmark::State& state) {
  rt::File file(BenchLayout(), "customers", TablePath());
  Check(rt::OPEN(file, rt::kOpenReadOnly) == 0, state, "open (run BM_TableAdd first)");
  const std::byte* record = file.record().data();
  for (auto _ : state) {
    std::int64_t count = 0, sum = 0;
    rt::SET(file);
    // Any nonzero result ends the loop, an error as well as the end of the file; the count check
    // after it tells a scan that stopped early from a full one.
    while (rt::NEXT(file) == 0) {
      std::int32_t id;
      std::memcpy(&id, record + kId, 4);
      sum += id;
      ++count;
    }
    benchmark::DoNotOptimize(sum);
    if (count != g_records) state.SkipWithError("wrong record count");
  }
  state.SetItemsProcessed(state.iterations() * g_records);
}

// ---- Directly through SQLite ---------------------------------------------------------------

std::string DirectPath() {
  return (Folder() / "direct.db").string();
}

// Length of a blank-padded field without its trailing blanks, 0 if it is all blank. "Customer
// number 0" in the 40-byte NAME gives 17, so the padding is not stored.
int Trimmed(const std::byte* bytes, int size) {
  while (size > 0 && bytes[size - 1] == std::byte{' '}) --size;
  return size;
}

// With `order_kept`, the order column is declared AUTOINCREMENT as the table layer declares it
// (numbers never given twice, kept in sqlite_sequence), so both do the same work per insert.
void BM_DirectInsert(benchmark::State& state, const char* setup, bool order_kept) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(DirectPath());
    fs::remove(DirectPath() + "-wal");
    sqlite3* db = nullptr;
    sqlite3_open_v2(DirectPath().c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The journal and sync settings are applied before the table is created, so every write to
    // this new database uses them.
    sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
    const std::string create =
        std::string("CREATE TABLE customers (ROWNO__ INTEGER PRIMARY KEY") +
        (order_kept ? " AUTOINCREMENT" : "") +
        ", ID INTEGER, NAME TEXT, STREET TEXT, CITY TEXT, AMOUNT REAL, QTY INTEGER, NOTE TEXT,"
        " FLAGS INTEGER)";
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // ROWNO__ is left out of the column list, so SQLite numbers each row itself. The statement is
    // prepared once and reused for every record.
    sqlite3_prepare_v2(db,
                       "INSERT INTO customers (ID,NAME,STREET,CITY,AMOUNT,QTY,NOTE,FLAGS)"
                       " VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
                       -1, &insert, nullptr);
    std::byte r[kSize];
    state.ResumeTiming();
    for (std::int64_t i = 0; i < g_records; i += kBatch) {
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      for (std::int64_t j = i; j < i + kBatch && j < g_records; ++j) {
        MakeRecord(j, r);
        std::int32_t id, qty;
        std::int16_t flags;
        double amount;
        std::memcpy(&id, r + kId, 4);
        std::memcpy(&amount, r + kAmount, 8);
        std::memcpy(&qty, r + kQty, 4);
        std::memcpy(&flags, r + kFlags, 2);
        const char* text = reinterpret_cast<const char*>(r);
        sqlite3_bind_int64(insert, 1, id);
        // SQLITE_STATIC makes SQLite read the text straight from r without a copy, so r must not
        // change until the step is done. The next MakeRecord comes only after the reset, and all
        // eight values are bound again before the next step.
        sqlite3_bind_text(insert, 2, text + kName, Trimmed(r + kName, 40), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, text + kStreet, Trimmed(r + kStreet, 60), SQLITE_STATIC);
        // CITY ends at its first zero instead of at trailing blanks; strnlen stops at 30 when the
        // field is full and has no zero.
        sqlite3_bind_text(insert, 4, text + kCity, static_cast<int>(strnlen(text + kCity, 30)),
                          SQLITE_STATIC);
        sqlite3_bind_double(insert, 5, amount);
        sqlite3_bind_int64(insert, 6, qty);
        sqlite3_bind_text(insert, 7, text + kNote, Trimmed(r + kNote, 50), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 8, flags);
        if (sqlite3_step(insert) != SQLITE_DONE) return state.SkipWithError("insert");
        // Readies the statement for its next run; binding to a statement that has been stepped and
        // not reset is refused.
        sqlite3_reset(insert);
      }
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return state.SkipWithError("commit");
    }
    state.PauseTiming();
    // The statement goes before the connection, because sqlite3_close refuses to close while one
    // is still open. The timer is started again afterwards, as it must be running when the pass
    // ends.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * g_records);
}

// Fills a fixed-size field from column text: longer text is cut to size, shorter text is padded
// with pad. For CITY, "City 7" in 30 bytes becomes 6 characters and 24 zeros.
void CopyText(std::byte* to, int size, const unsigned char* text, int length, char pad) {
  int n = length < size ? length : size;
  std::memcpy(to, text, static_cast<std::size_t>(n));
  std::memset(to + n, pad, static_cast<std::size_t>(size - n));
}

// Rebuilds the full record image from each row, so that it delivers what NEXT leaves in the record
// buffer and not just the id. It needs a database from BM_DirectInsert with the same g_records.
void BM_DirectStep(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(DirectPath().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* scan = nullptr;
  Check(sqlite3_prepare_v2(db,
                           "SELECT ROWNO__,ID,NAME,STREET,CITY,AMOUNT,QTY,NOTE,FLAGS"
                           " FROM customers WHERE ROWNO__>?1 ORDER BY ROWNO__",
                           -1, &scan, nullptr) == SQLITE_OK,
        state, "prepare (run BM_DirectInsert first)");
  std::byte r[kSize];
  for (auto _ : state) {
    std::int64_t count = 0, sum = 0;
    sqlite3_reset(scan);
    // Lower than any row number SQLite assigns here, so the condition lets every row through. The
    // reset above must come first, since the previous pass has stepped the statement to its end.
    sqlite3_bind_int64(scan, 1, INT64_MIN);
    while (sqlite3_step(scan) == SQLITE_ROW) {
      std::int32_t id = static_cast<std::int32_t>(sqlite3_column_int64(scan, 1));
      std::memcpy(r + kId, &id, 4);
      CopyText(r + kName, 40, sqlite3_column_text(scan, 2), sqlite3_column_bytes(scan, 2), ' ');
      CopyText(r + kStreet, 60, sqlite3_column_text(scan, 3), sqlite3_column_bytes(scan, 3), ' ');
      CopyText(r + kCity, 30, sqlite3_column_text(scan, 4), sqlite3_column_bytes(scan, 4), 0);
      double amount = sqlite3_column_double(scan, 5);
      std::memcpy(r + kAmount, &amount, 8);
      std::int32_t qty = static_cast<std::int32_t>(sqlite3_column_int64(scan, 6));
      std::memcpy(r + kQty, &qty, 4);
      CopyText(r + kNote, 50, sqlite3_column_text(scan, 7), sqlite3_column_bytes(scan, 7), ' ');
      std::int16_t flags = static_cast<std::int16_t>(sqlite3_column_int64(scan, 8));
      std::memcpy(r + kFlags, &flags, 2);
      // The id is taken back out of the image, the same read that BM_TableNext does.
      std::memcpy(&id, r + kId, 4);
      sum += id;
      ++count;
      // Makes the compiler treat the image as read, so the copies into fields that nobody looks at
      // are not dropped.
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
    if (count != g_records) state.SkipWithError("wrong record count");
  }
  sqlite3_finalize(scan);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * g_records);
}

// The table layer's settings, then the rollback journal for comparison (run last: it
// replaces the direct side's database).
constexpr const char* kWalFull = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";
constexpr const char* kDeleteFull = "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;";

// Benchmarks run in the order registered here, which puts each read after the add it depends on.
// The adds make one pass, as a pass already writes the whole table; BM_DirectStep reads the table
// left by wal_full_order_kept.
BENCHMARK(BM_TableAdd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TableAddRecords)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_DirectInsert, wal_full, kWalFull, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_DirectInsert, wal_full_order_kept, kWalFull, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_TableNext)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DirectStep)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_DirectInsert, delete_full, kDeleteFull, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Read before Initialize and left in argv: the library removes only its own flags, and nothing
    // here rejects the rest. The 10 is the length of the option's name with its equals sign.
    if (std::strncmp(argv[i], "--records=", 10) == 0) g_records = std::atoll(argv[i] + 10);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes after the benchmarks because they share these files. If none of them used the folder,
  // this call creates it and removes it again.
  fs::remove_all(Folder());
  return 0;
}
