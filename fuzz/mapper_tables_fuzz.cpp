// libFuzzer target: the streamed table load against the whole-text table load. Each input
// is written to a file and loaded into a fresh SQLite table twice: read whole, and read
// through a window of 1 to 16 bytes (StreamLoad). Both must give the same result, error,
// load report and rows (the table's fields and its memo, in file order). A difference
// aborts the run. The first two bytes pick the options (keyed table, update by key, batch
// size, StrictLoad, StrictValues, IgnoreComments, ...) and the window's size; the rest is
// the document.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/internal/reader_driver.h"
#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/record_services.h"
#include "runtime/table.h"

namespace {

std::shared_ptr<const rt::Layout> FuzzLayout() {
  static const auto layout = rt::LayoutBuilder()
                                 .Prefix("Itm")
                                 .Long("Id")
                                 .String("Name", 12)
                                 .Real("Price")
                                 .Group("Place")
                                 .String("City", 10)
                                 .End()
                                 .Short("Count")
                                 .Build();
  return layout;
}

// The options an input picks, applied alike to both loads.
struct Options {
  uint8_t a = 0;
  uint8_t b = 0;
  bool keyed() const { return a & 1; }
  bool memo() const { return (a >> 1) & 1; }
  const char* file_boundary() const { return (a & 0x40) ? "file" : ""; }
  const char* record_boundary() const { return (a & 0x80) ? "item" : ""; }
  size_t window() const { return (b >> 4) + 1; }  // 1..16 bytes
  void Apply(zelt::ZeltXML& xml) const {
    xml.UpdateFileOnLoad = keyed() && ((a >> 2) & 1);
    xml.CommitFileRecords = 1 + ((a >> 3) & 3);  // batches of 1 to 4 records
    xml.RemovePrefix = ((a >> 5) & 1) == 0;
    xml.StrictLoad = b & 1;
    xml.StrictValues = (b >> 1) & 1;
    xml.IgnoreComments = (b >> 2) & 1;
    xml.KeepUTF8 = (b >> 3) & 1;
    xml.MaxNumberOfRecords = 1000;
  }
};

// What a load left: its result, error, report and the table's rows.
struct Outcome {
  zelt::LONG result = 0;
  zelt::LONG error = 0;
  std::string error_text;
  std::string encoding;
  zelt::LoadReport report;
  std::vector<std::string> rows;
};

bool SameLosses(const zelt::LoadReport::Losses& x, const zelt::LoadReport::Losses& y) {
  return x.Count == y.Count && x.Names == y.Names;
}

// The reports of the two loads agree; where an error stopped the load, the whole-text load
// names the end of its text, which a streamed one has not read (documented).
bool SameReport(const zelt::LoadReport& x, const zelt::LoadReport& y) {
  const bool stopped_by_error = x.StoppedBy == zelt::LoadReport::Stop::kError;
  return x.RecordsStored == y.RecordsStored && x.UnmatchedElements == y.UnmatchedElements &&
         x.UnmatchedNames == y.UnmatchedNames &&
         (stopped_by_error ||
          (x.StoppedAt == y.StoppedAt && x.StoppedAtOffset == y.StoppedAtOffset)) &&
         x.StoppedBy == y.StoppedBy && x.FaultLine == y.FaultLine &&
         x.FaultColumn == y.FaultColumn && SameLosses(x.ValuesOverwritten, y.ValuesOverwritten) &&
         SameLosses(x.NotNumbers, y.NotNumbers) && SameLosses(x.OutOfRange, y.OutOfRange) &&
         SameLosses(x.TextDropped, y.TextDropped);
}

// Aborts, naming what differs, when the two outcomes are not the same.
void ExpectSame(const Outcome& x, const Outcome& y) {
  const char* differs = nullptr;
  if (x.result != y.result || x.error != y.error)
    differs = "result";
  else if (x.error_text != y.error_text)
    differs = "error text";
  else if (x.encoding != y.encoding)
    differs = "encoding";
  else if (!SameReport(x.report, y.report))
    differs = "load report";
  else if (x.rows != y.rows)
    differs = "rows";
  if (differs == nullptr) return;
  std::fprintf(stderr, "whole vs streamed table load: the %s differ\n", differs);
  for (const Outcome* o : {&x, &y}) {
    const zelt::LoadReport& r = o->report;
    std::fprintf(stderr,
                 "  result %ld error %ld \"%s\" encoding %s; stored %ld unmatched %ld stopped "
                 "at %ld by %d fault %ld:%ld overwritten %ld not numbers %ld out of range "
                 "%ld dropped %ld; %zu rows\n",
                 static_cast<long>(o->result), static_cast<long>(o->error), o->error_text.c_str(),
                 o->encoding.c_str(), static_cast<long>(r.RecordsStored),
                 static_cast<long>(r.UnmatchedElements), static_cast<long>(r.StoppedAt),
                 static_cast<int>(r.StoppedBy), static_cast<long>(r.FaultLine),
                 static_cast<long>(r.FaultColumn), static_cast<long>(r.ValuesOverwritten.Count),
                 static_cast<long>(r.NotNumbers.Count), static_cast<long>(r.OutOfRange.Count),
                 static_cast<long>(r.TextDropped.Count), o->rows.size());
    for (std::string row : o->rows) {
      for (char& c : row) c = (c >= ' ' && c <= '~') ? c : '.';
      std::fprintf(stderr, "  [%s]\n", row.c_str());
    }
  }
  std::abort();
}

// A file of this run: in memory (/dev/shm) where there is one, as the tables' commits
// sync their files.
std::string Path(const char* what) {
  static const std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return folder + "/zelt_tables_fuzz_" + std::to_string(::getpid()) + "_" + what;
}

// Removes a database file and the files beside it that SQLite and the driver make.
void RemoveDatabase(const std::string& database) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm", "-lock"}) {
    std::remove((database + suffix).c_str());
  }
}

// A new table in a database file of its own, created and open.
std::unique_ptr<rt::File> MakeTable(const Options& options, const std::string& database) {
  RemoveDatabase(database);
  auto table = std::make_unique<rt::File>(FuzzLayout(), "items", database);
  if (options.keyed() && table->AddKey("BY_ID", {1}, rt::kKeyUnique | rt::kKeyPrimary) != 0) {
    std::abort();
  }
  if (options.memo() && table->AddMemo("NOTES", 64) != 0) std::abort();
  if (rt::CREATE(*table) != 0 || rt::OPEN(*table, rt::kOpenShared) != 0) std::abort();
  return table;
}

// The table's rows in file order: each field's text, and the memo.
std::vector<std::string> Rows(rt::File& table, bool memo) {
  std::vector<std::string> rows;
  rt::SET(table);
  while (rt::NEXT(table) == 0) {
    std::string row;
    for (int n = 1; n <= table.record().layout()->field_count(); ++n) {
      row.append(rt::WHAT(table.record(), n).Text());
      row += '|';
    }
    if (memo) row.append(table.Value(-1));
    rows.push_back(row);
  }
  return rows;
}

// Loads the document at `path` into a new table: whole (window 0) or streamed.
Outcome LoadTable(const Options& options, const std::string& path, size_t window) {
  const std::string database = Path(window == 0 ? "whole.db" : "streamed.db");
  std::unique_ptr<rt::File> table = MakeTable(options, database);
  Outcome o;
  {
    zelt::ZeltXML xml;
    options.Apply(xml);
    if (window > 0) {
      xml.StreamLoad = 1;
      zelt::LoadDriver::SetStreamWindow(xml, window);
    }
    o.result = xml.Load(*table, path, options.file_boundary(), options.record_boundary());
    o.error = xml.Error;
    o.error_text = xml.ErrorStr;
    // A table's error names its database, which differs between the two loads.
    for (size_t at; (at = o.error_text.find(database)) != std::string::npos;) {
      o.error_text.replace(at, database.size(), "<database>");
    }
    o.encoding = xml.LoadEncoding;
    o.report = xml.LastLoadReport();
  }
  o.rows = Rows(*table, options.memo());
  rt::CLOSE(*table);
  table.reset();
  RemoveDatabase(database);
  return o;
}

// Whether a streamed load reads the same declaration as the whole-text load: that one takes
// the first "<?" of the text wherever it stands, a streamed one only before the first
// element, as documented. A document without one reads alike.
bool DeclarationBeforeElements(std::string_view doc) {
  const size_t declaration = doc.find("<?");
  if (declaration == std::string_view::npos) return true;
  for (size_t lt = doc.find('<'); lt < declaration && lt + 1 < doc.size();
       lt = doc.find('<', lt + 1)) {
    const auto c = static_cast<unsigned char>(doc[lt + 1]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Options options{data[0], data[1]};
  const std::string_view doc(reinterpret_cast<const char*>(data + 2), size - 2);
  if (!DeclarationBeforeElements(doc)) return 0;
  const std::string path = Path("doc.xml");
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(doc.data(), doc.size());
  ExpectSame(LoadTable(options, path, 0), LoadTable(options, path, options.window()));
  std::remove(path.c_str());
  return 0;
}
