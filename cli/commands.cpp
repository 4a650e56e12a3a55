// commands.cpp - import, export and layout.
#include "cli/commands.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "cli/arguments.h"
#include "cli/catalog.h"
#include "cli/document.h"
#include "cli/failure.h"
#include "cli/infer.h"
#include "cli/layout_text.h"
#include "cli/paths.h"
#include "cli/progress.h"
#include "cli/redact.h"
#include "cli/table_xml.h"
#include "cli/words.h"
#include "cli/tables.h"
#include "doctables/database.h"
#include "doctables/error.h"
#include "doctables/layout_text.h"
#include "platform/error.h"
#include "runtime/database_name.h"
#include "runtime/table.h"
#include "platform/os.h"
#include "runtime/transaction.h"

namespace cli {

namespace {

// How long an import waits for another writer of the database.
constexpr int kLockWaitSeconds = 5;

// A layout file, read whole; one larger than a layout can be is refused unread.
std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(kExitFileError, path + ": cannot read");
  std::string text(kMaxLayoutFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxLayoutFileBytes) {
    throw Failure(kExitBadInput, path + ": larger than " + std::to_string(kMaxLayoutFileBytes) +
                                     " bytes, which no layout is");
  }
  return text;
}

// `db` as messages show it: a server URI without its password.
std::string Shown(const std::string& db) {
  return rt::ShownDatabaseName(db);
}

// The name the tables of `db` are opened by. On a server the text of the fields travels in
// the connection's client encoding, which the server converts to and from its own: ISO-8859-1
// (the fields' text unless `utf8`) or UTF-8; a URI that names an encoding keeps its own.
std::string OpenedName(const std::string& db, bool utf8) {
  if (!rt::IsServerDatabaseName(db) || db.find("client_encoding=") != std::string::npos) {
    return db;
  }
  return db + (db.find('?') == std::string::npos ? "?" : "&") + "client_encoding=" +
         (utf8 ? "UTF8" : "LATIN1");
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Runs `command` on database `db`, opened as `opened`; a failure whose message quotes either
// name (the engine's texts quote a table's NAME, the table layer's the name it opened) gets
// `db` as shown, without its password.
template <typename Command>
void WithDatabaseShown(const std::string& db, const std::string& opened, Command command) {
  try {
    command();
  } catch (const Failure& failure) {
    std::string message = failure.what();
    const std::string shown = Shown(db);
    for (const std::string& name : {opened, Shown(opened), db}) ReplaceAll(message, name, shown);
    if (message == failure.what()) throw;
    throw Failure(failure.exit_code(), message);
  }
}

[[noreturn]] void DatabaseFailure(const std::string& db, const std::string& what) {
  throw Failure(kExitFileError, Shown(db) + ": " + what + " (" + std::string(rt::ERROR()) + ")");
}

// The records of `table`; a count that fails is a failure, never an empty table.
std::int64_t CountRecords(rt::File& table, const std::string& db) {
  const std::int64_t count = rt::RECORDS(table);
  if (rt::ERRORCODE() != 0)
    DatabaseFailure(db, "cannot count the records of table " + table.table_name());
  return count;
}

// The part of the summary about names that matched no field.
// `count` elements matched no field; `names`: the first distinct names of them, in the
// document's order.
std::string UnmatchedText(std::int64_t count, const std::vector<std::string>& names) {
  if (count == 0) return "every element matched a field";
  std::string listed;
  for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
    listed += (listed.empty() ? "" : ", ") + names[i];
  }
  if (names.size() > 5) listed += ", ...";
  return Plural(count, "element", "elements") + " matched no field: " + listed;
}

// The layout stored for `table` in `db`, when the database and the layout exist.
std::optional<std::string> StoredLayout(const std::string& db, const std::string& table) {
  std::error_code ec;
  if (!rt::IsServerDatabaseName(db) && !std::filesystem::exists(db, ec)) return std::nullopt;
  Catalog catalog(db);
  if (!catalog.OpenToRead()) return std::nullopt;
  return catalog.Find(table);
}

void DeclareOrFail(const BuiltLayout& built, rt::File& table) {
  if (!table.declaration_error().empty() || !built.Declare(table)) {
    throw Failure(kExitBadUsage, "table " + table.table_name() + ": " + table.declaration_error());
  }
}

// ---- Import --------------------------------------------------------------------------------

class Import {
 public:
  Import(const ImportOptions& options, const std::string& opened)
      : o_(options), db_(opened), start_(Clock::now()) {}

  void Run() {
    const auto turn = TakeTurn();
    Document doc(o_.doc, o_.password);
    ChooseLayout(doc);
    BuiltLayout built(layout_);
    rt::File table(built.record(), table_name_, db_);
    DeclareOrFail(built, table);
    Catalog catalog(db_);
    catalog.OpenToWrite();
    const bool own_transaction = o_.batch == 0;
    if (own_transaction && rt::LOGOUT(kLockWaitSeconds, catalog.file()) != 0) {
      DatabaseFailure(o_.db, "cannot start a transaction");
    }
    std::string summary;
    try {
      OpenTable(table, catalog);
      summary = Load(doc, built, table);
    } catch (...) {
      if (rt::InTransaction()) rt::ROLLBACK();
      const bool unmade = UnmakeEmptyNewTable(table, catalog);
      if (platform::Interrupted()) {
        throw Interrupted(o_.doc,
                          o_.batch > 0 && !unmade ? CountRecords(table, o_.db) - before_ : 0);
      }
      throw;
    }
    if (own_transaction && rt::COMMIT() != 0) DatabaseFailure(o_.db, "cannot commit the import");
    rt::CLOSE(table);
    Say(summary);  // only once the records are committed
  }

 private:
  // Imports into one server database take turns (doctables::TakeWriterTurn), whichever
  // kind of table they fill.
  std::unique_ptr<doctables::WriterTurn> TakeTurn() {
    try {
      return doctables::TakeWriterTurn(o_.db);
    } catch (const doctables::Error& error) {
      if (error.kind() == doctables::ErrorKind::kInterrupted) throw Interrupted(o_.doc, 0);
      throw Failure(kExitFileError, error.what());
    }
  }

  void ChooseLayout(const Document& doc) {
    const bool strict = !o_.lenient;
    std::optional<Inference> inferred;
    std::string record = o_.record;
    if (record.empty() && !o_.layout_file.empty()) {
      file_layout_ = ParseLayout(ReadTextFile(o_.layout_file), o_.layout_file);
      record = file_layout_->record_element;
    }
    if (o_.table.empty() && record.empty()) {
      inferred = InferLayout(doc.source(), {}, strict, doc.path());
      record = inferred->layout.record_element;
    }
    table_name_ = o_.table.empty() ? ToIdentifier(record) : o_.table;
    if (table_name_ == kCatalogTable) {
      throw Failure(kExitBadUsage, std::string(kCatalogTable) + " is stratus-xml's own table");
    }
    if (const auto stored = StoredLayout(db_, table_name_)) {
      layout_ = ParseLayout(*stored, Shown(o_.db) + ": layout of table " + table_name_);
      existing_ = true;
      Detail("table " + table_name_ + ": its stored layout");
    } else if (!o_.layout_file.empty()) {
      if (!file_layout_) {
        file_layout_ = ParseLayout(ReadTextFile(o_.layout_file), o_.layout_file);
      }
      layout_ = *file_layout_;
      Detail("table " + table_name_ + ": a new table of the layout in " + o_.layout_file);
    } else {
      if (!inferred || (!o_.record.empty() && inferred->layout.record_element != o_.record)) {
        inferred = InferLayout(doc.source(), o_.record, strict, doc.path());
      }
      layout_ = inferred->layout;
      total_records_ = inferred->records;
      Detail("table " + table_name_ + ": a new table of the layout inferred from " + doc.path());
    }
    if (!o_.record.empty()) layout_.record_element = o_.record;
    if (!o_.file.empty()) layout_.file_element = o_.file;
    if (!o_.key.empty()) {
      if (existing_ && o_.key != layout_.key) {
        throw Failure(kExitBadUsage, "table " + table_name_ +
                                         " exists already; its key cannot be changed");
      }
      layout_.key = o_.key;
      try {
        CheckLayout(layout_, "--key");
      } catch (const Failure& failure) {
        throw Failure(kExitBadUsage, failure.what());
      }
    }
    if (o_.update && layout_.key.empty()) {
      throw Failure(kExitBadUsage, "--update needs a key: give --key FIELD");
    }
    // The count is for the progress display; a document read from its file would be read
    // once more for it.
    if (total_records_ == 0 && ShowProgress()) {
      total_records_ = doc.CountStartTags(layout_.record_element);
    }
  }

  void OpenTable(rt::File& table, Catalog& catalog) {
    // A table with a stored layout is made again from it when it was dropped since (CREATE
    // keeps a table that exists as it is).
    if (rt::CREATE(table) != 0) DatabaseFailure(o_.db, "cannot create table " + table_name_);
    if (rt::OPEN(table, rt::kOpenShared) != 0) {
      if (rt::ERRORCODE() == rt::kInvalidRecordDeclaration) {
        throw Failure(kExitFileError,
                      Shown(o_.db) + ": table " + table_name_ +
                          " exists with other columns than the layout (stratus-xml did not "
                          "make it; give its layout with --layout FILE)");
      }
      DatabaseFailure(o_.db, "cannot open table " + table_name_);
    }
    if (!existing_) catalog.Store(table_name_, FormatLayout(layout_));
  }

  // Batches commit as they go, and the new table with its layout before them: a run that
  // fails before its first batch takes them away again, keeping nothing, as a run in one
  // transaction does. (Nothing is taken when the table holds a record.) Whether it did.
  bool UnmakeEmptyNewTable(rt::File& table, Catalog& catalog) {
    if (o_.batch == 0 || existing_ || !table.is_open() || rt::RECORDS(table) != 0 ||
        rt::ERRORCODE() != 0) {
      return false;
    }
    rt::CLOSE(table);
    try {
      catalog.Remove(table_name_);
      doctables::Database::Open(o_.db, false)->DropTable(table_name_);
    } catch (const std::exception&) {
      Say("table " + table_name_ + ": the new empty table could not be taken away");
    }
    return true;
  }

  bool ShowProgress() const { return !o_.quiet && Progress::StandardErrorIsTerminal(); }

  // Reads the records into `table`; the summary to show once they are committed.
  std::string Load(const Document& doc, const BuiltLayout& built, rt::File& table) {
    zelt::Constructed<TableXml> xml(built);
    xml.StrictLoad = o_.lenient ? 0 : 1;
    xml.KeepUTF8 = o_.utf8 ? 1 : 0;
    xml.UpdateFileOnLoad = o_.update ? 1 : 0;
    xml.CommitFileRecords = o_.batch > 0 ? static_cast<zelt::LONG>(o_.batch) : 1000;
    const auto before = CountRecords(table, o_.db);
    before_ = before;
    // In the run's one transaction, which any failure rolls back whole, a server's table may
    // check the records' keys a batch at a time; the first duplicate is then the ADD the
    // table names (FailedAdd), and shows at a later record or when the rows are sent.
    const bool deferred =
        o_.batch == 0 && !o_.update && rt::DeferAddChecks(table, rt::AddChecks::kDeferred);
    Progress progress(ShowProgress(), doc.size(), total_records_);
    xml.on_record = [&](std::int64_t n) {
      progress.Update(n);
      // Out through the engine; the caller rolls back and tells what stays.
      if (platform::Interrupted()) throw Failure(kExitInterrupted, "interrupted");
    };
    zelt::LONG result = 0;
    if (doc.streamed()) {
      // Read from the file through the engine's window: memory stays the same whatever the
      // document's size. A strict load checks the whole document before it stores a record,
      // so batches never commit part of a malformed document.
      xml.StreamLoad = 1;
      xml.DontCleanFileName = 1;
      if (doc.size() > 0) {
        result = xml.Load(table, doc.path(), layout_.file_element, layout_.record_element);
      }
    } else {
      const std::string_view text = doc.text();
      if (text.size() > 0x7FFFFFFF) throw Failure(kExitBadInput, doc.path() + ": larger than 2 GB");
      if (o_.batch > 0 && !o_.lenient && !text.empty()) CheckWholeDocument(doc, built, table);
      if (!text.empty()) {
        result = xml.Load(table, text, static_cast<zelt::LONG>(text.size()), layout_.file_element,
                          layout_.record_element);
      }
    }
    progress.Finish();
    if (result != 0) {
      if (deferred && result == rt::kDuplicateKey) RefusedKey(doc, rt::FailedAdd(table));
      LoadFailure(doc, xml, o_.batch > 0 ? CommittedSince(table, before) : 0);
    }
    if (deferred && rt::SendAdds(table) != 0) {
      if (rt::ERRORCODE() == rt::kDuplicateKey) RefusedKey(doc, rt::FailedAdd(table));
      DatabaseFailure(o_.db, "cannot store the records");
    }
    if (xml.records() == 0) NothingMatched(doc);
    const auto added = CountRecords(table, o_.db) - before;
    std::string cut;
    if (xml.cut_values() > 0) {
      cut = "; " + Plural(xml.cut_values(), "text", "texts") + " cut to the field's width";
    }
    return "imported " + Plural(xml.records(), "record", "records") + " into table " + table_name_ +
           " of " + Shown(o_.db) + " (" + std::to_string(added) + " new) in " + Seconds(start_) +
           "; " + UnmatchedText(xml.unmatched(), xml.unmatched_names()) + cut;
  }

  // A run that read no record (a mistyped --file or --record) fails: what it would store,
  // the new table and its layout, is rolled back with it.
  [[noreturn]] void NothingMatched(const Document& doc) {
    std::string where = "<" + layout_.record_element + ">";
    if (!layout_.file_element.empty()) where += " inside <" + layout_.file_element + ">";
    throw Failure(kExitBadInput, doc.path() + ": no record " + where + "; nothing imported");
  }

  // Batches are committed as the import goes, so malformed markup must be found before the
  // first one: a strict reading of the whole document that stores nothing.
  void CheckWholeDocument(const Document& doc, const BuiltLayout& built, rt::File& table) {
    zelt::Constructed<TableXml> check(built);
    check.StrictLoad = 1;
    check.KeepUTF8 = o_.utf8 ? 1 : 0;
    check.drop_records_ = true;
    const std::string_view text = doc.text();
    if (check.Load(table, text, static_cast<zelt::LONG>(text.size()), layout_.file_element,
                   layout_.record_element) != 0) {
      LoadFailure(doc, check, 0);
    }
  }

  // Records the batches of this import committed, or -1 when they cannot be counted (the
  // connection is lost), with the reason kept for the message.
  std::int64_t CommittedSince(rt::File& table, std::int64_t before) {
    const std::int64_t now = rt::RECORDS(table);
    if (rt::ERRORCODE() == 0) return now - before;
    uncounted_ = rt::ERROR();
    return -1;
  }

  [[noreturn]] void LoadFailure(const Document& doc, const TableXml& xml,
                                std::int64_t committed) {
    try {
      LoadFailureWithoutNote(doc, xml);
    } catch (const Failure& failure) {
      if (committed < 0) {
        throw Failure(failure.exit_code(),
                      std::string(failure.what()) +
                          "; the batches committed before it stay committed (how many records "
                          "they hold cannot be read: " +
                          uncounted_ + ")");
      }
      if (committed == 0) throw;
      throw Failure(failure.exit_code(),
                    std::string(failure.what()) + "; the " +
                        Plural(committed, "record", "records") +
                        " of the batches before it stay committed");
    }
  }

  [[noreturn]] void LoadFailureWithoutNote(const Document& doc, const TableXml& xml) {
    const std::string text = xml.ErrorStr;
    if (const zelt::LoadReport& at = xml.LastLoadReport(); at.FaultLine > 0) {
      throw Failure(kExitBadInput, doc.path() + ":" + std::to_string(at.FaultLine) + ":" +
                                       std::to_string(at.FaultColumn) + ": " + text);
    }
    if (xml.Error == rt::kDuplicateKey) {
      // The record refused: the one after those stored (a refusal may show at a later
      // record, when the table checks keys a batch at a time).
      RefusedKey(doc, xml.LastLoadReport().RecordsStored + 1);
    }
    if (xml.Error > 0) throw Failure(kExitFileError, Shown(o_.db) + ": " + text);
    throw Failure(kExitBadInput, doc.path() + ": " + text);
  }

  // Record `refused` (from 1) has a key the table holds.
  [[noreturn]] void RefusedKey(const Document& doc, std::int64_t refused) {
    const std::size_t at = doc.FindStartTag(layout_.record_element, refused);
    std::string where = doc.path();
    if (at != std::string_view::npos) {
      const auto [line, column] = doc.LineColumn(at);
      where += ":" + std::to_string(line) + ":" + std::to_string(column);
    }
    throw Failure(kExitBadInput, where + ": record " + std::to_string(refused) +
                                     " has a key that table " + table_name_ +
                                     " holds already (use --update to update it)");
  }

  const ImportOptions& o_;
  const std::string db_;  // the name the tables are opened by
  Clock::time_point start_;
  LayoutDescription layout_;
  std::optional<LayoutDescription> file_layout_;
  std::string table_name_;
  bool existing_ = false;
  std::int64_t total_records_ = 0;
  std::int64_t before_ = 0;  // records of the table before this import
  std::string uncounted_;  // why the committed records could not be counted
};

}  // namespace

namespace {

// Whether an import goes into a table of a fixed layout: one given with --layout in that
// format, or a table that an earlier version made (its layout kept in the catalog).
bool FixedLayoutImport(const ImportOptions& o, const std::string& opened) {
  if (!o.layout_file.empty()) return !doctables::IsTablesLayout(ReadTextFile(o.layout_file));
  std::error_code ec;
  if (!rt::IsServerDatabaseName(o.db) && !std::filesystem::exists(o.db, ec)) return false;
  Catalog catalog(opened);
  if (!catalog.OpenToRead()) return false;
  std::string table = !o.table.empty() ? o.table : o.record.empty() ? "" : ToIdentifier(o.record);
  if (table.empty()) {
    Document doc(o.doc, o.password);
    table = ToIdentifier(InferLayout(doc.source(), {}, !o.lenient, doc.path()).layout.record_element);
  }
  return catalog.Find(table).has_value();
}

// Whether an export writes a table of a fixed layout (not one a document import made).
bool FixedLayoutExport(const ExportOptions& o, const std::string& opened) {
  if (IsDocumentTable(o.db, o.table)) return false;
  if (!o.layout_file.empty()) return !doctables::IsTablesLayout(ReadTextFile(o.layout_file));
  return StoredLayout(opened, o.table).has_value();
}

}  // namespace

void RunImport(const ImportOptions& options) {
  const std::string opened = OpenedName(options.db, options.utf8);
  bool fixed = false;
  WithDatabaseShown(options.db, opened, [&] { fixed = FixedLayoutImport(options, opened); });
  if (!fixed) {
    RunTablesImport(options);
    return;
  }
  WithDatabaseShown(options.db, opened, [&] { Import(options, opened).Run(); });
}

// ---- Export --------------------------------------------------------------------------------

namespace {

void Export(const ExportOptions& o, const std::string& db) {
  const auto start = Clock::now();
  std::error_code ec;
  // (A server database that is missing or refuses the connection fails at the first read.)
  if (!rt::IsServerDatabaseName(o.db) && !std::filesystem::is_regular_file(o.db, ec)) {
    throw Failure(kExitFileError, o.db + ": no such database");
  }
  if (!rt::IsServerDatabaseName(o.db) && IsTheDatabase(o.out, o.db)) {
    throw Failure(kExitBadUsage,
                  o.out + ": is the database " + o.db + " itself; choose another OUT");
  }
  CheckEncoding(o.encoding);
  LayoutDescription layout;
  if (const auto stored = StoredLayout(db, o.table)) {
    layout = ParseLayout(*stored, Shown(o.db) + ": layout of table " + o.table);
  } else if (!o.layout_file.empty()) {
    layout = ParseLayout(ReadTextFile(o.layout_file), o.layout_file);
  } else {
    throw Failure(kExitFileError, Shown(o.db) + ": table " + o.table +
                                      " has no stored layout (stratus-xml did not make it); "
                                      "give its layout with --layout FILE");
  }
  BuiltLayout built(layout);
  rt::File table(built.record(), o.table, db);
  DeclareOrFail(built, table);
  if (rt::OPEN(table, rt::kOpenReadOnly) != 0) {
    if (rt::ERRORCODE() == rt::kFileNotFound) {
      throw Failure(kExitFileError, Shown(o.db) + ": no table " + o.table);
    }
    DatabaseFailure(o.db, "cannot open table " + o.table);
  }
  zelt::Constructed<TableXml> xml(built);
  xml.DontCleanFileName = 1;
  xml.KeepUTF8 = o.utf8 ? 1 : 0;
  if (!o.encoding.empty()) {
    xml.SaveEncoding = o.encoding;
  } else if (o.utf8) {
    xml.SaveEncoding = "UTF-8";
  }
  if (o.soap) xml.SOAPEnvelope = 1;
  if (o.rss) xml.RSSVersion = "2.0";
  if (o.one_line) xml._SaveOneLinePerItem = 1;
  if (HasZipName(o.out)) {
    xml.ZipUseZip = 1;
    xml.ZipDontShowMessages = 1;
    xml.ZipPassword = o.password;
  }
  const std::string record = o.record.empty() ? layout.record_element : o.record;
  std::string file = o.file.empty() ? layout.file_element : o.file;
  if (file.empty()) file = o.table;  // one root element around the records
  if (!o.record.empty()) CheckElementName("--record", o.record, layout.namespaces);
  if (!o.file.empty()) CheckElementName("--file", o.file, layout.namespaces);
  // The namespaces the element names need are declared on the file element.
  for (const auto& [name, uri] : layout.namespaces) {
    std::string value;
    for (char c : uri) value += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    if (!xml._pFileBoundaryAttribute.empty()) xml._pFileBoundaryAttribute += ' ';
    xml._pFileBoundaryAttribute += name + "=\"" + value + "\"";
  }
  Progress progress(!o.quiet && Progress::StandardErrorIsTerminal(), 0, CountRecords(table, o.db));
  xml.on_record = [&](std::int64_t n) { progress.Update(n); };
  xml.PrepareSave();
  const zelt::LONG result = xml.Save(table, o.out, file, record);
  progress.Finish();
  rt::CLOSE(table);
  if (result != 0) throw Failure(kExitFileError, o.out + ": cannot write (" + xml.ErrorStr + ")");
  if (o.deliver) o.deliver();
  Say("exported " + Plural(xml.records(), "record", "records") + " of table " + o.table + " to " +
      o.out + " in " + Seconds(start));
}

}  // namespace

void RunExport(const ExportOptions& options) {
  const std::string opened = OpenedName(options.db, options.utf8);
  bool fixed = false;
  WithDatabaseShown(options.db, opened, [&] { fixed = FixedLayoutExport(options, opened); });
  if (!fixed) {
    RunTablesExport(options);
    return;
  }
  WithDatabaseShown(options.db, opened, [&] { Export(options, opened); });
}

// ---- Layout --------------------------------------------------------------------------------

void RunLayout(const LayoutOptions& options) {
  if (options.fixed) {
    RunFixedLayout(options);
  } else {
    RunTablesLayout(options);
  }
}

void RunFixedLayout(const LayoutOptions& o) {
  const auto start = Clock::now();
  Document doc(o.doc, o.password);
  const Inference inferred = InferLayout(doc.source(), o.record, !o.lenient, doc.path());
  std::fputs(FormatLayout(inferred.layout).c_str(), stdout);
  std::fflush(stdout);
  Say("layout of " + Plural(inferred.records, "record", "records") + " from " + o.doc + " in " +
      Seconds(start));
}

}  // namespace cli
