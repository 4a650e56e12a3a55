// tables.cpp - the commands on top of doctables: options in, one summary line out.
#include "cli/tables.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "cli/document.h"
#include "cli/failure.h"
#include "cli/paths.h"
#include "cli/redact.h"
#include "cli/words.h"
#include "doctables/export.h"
#include "doctables/import.h"
#include "doctables/infer.h"
#include "doctables/layout_text.h"
#include "runtime/database_name.h"

namespace cli {

namespace {

// A database error has no case of its own and takes the default, as does any kind not listed.
// Check() calls this only for a failed status, since kNone would come out as kExitFileError too.
int ExitCode(doctables::ErrorKind kind) {
  switch (kind) {
    case doctables::ErrorKind::kInput:
      return kExitBadInput;
    case doctables::ErrorKind::kUsage:
      return kExitBadUsage;
    case doctables::ErrorKind::kInterrupted:
      return kExitInterrupted;
    default:
      return kExitFileError;
  }
}

// Turns a failed status into the exception the commands report by. A caller that treats an
// interrupt or a partly committed run differently has to test for it before this call.
void Check(const doctables::Status& status) {
  if (!status.ok()) throw Failure(ExitCode(status.kind), status.message);
}

// Binary mode keeps the bytes as stored, line ends included, also on platforms that translate them
// in text mode.
std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(kExitFileError, path + ": cannot read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A document as doctables reads it: a file as it is, a zip archive's entry held in memory.
// (Standard input and pipes come as the temporary file main.cpp copied them to, which
// messages show by the name the user gave.)
class Input {
 public:
  // The password serves only zip archives. For those the text comes from the Document, which stays
  // a member so that the entry lives as long as this Input.
  Input(const std::string& path, const std::string& password) {
    source_.path = path;
    if (IsZipPath(path)) {
      document_ = std::make_unique<Document>(path, password);
      source_.in_memory = true;
      source_.text = document_->text();
      return;
    }
    // With an error code the test does not throw: a missing path, a directory or a failed lookup
    // all give false and end in the same Failure.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
      throw Failure(kExitFileError, path + ": no such file");
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const doctables::Source& source() const { return source_; }

 private:
  doctables::Source source_;
  std::unique_ptr<Document> document_;
};

// Sums the values of every place but names only the first five, so the total can exceed the counts
// listed. Call it with a report that left something out; an empty one would give ", 0 left out: ".
std::string LeftOutText(const doctables::ImportReport& report) {
  std::int64_t values = 0;
  for (const auto& [where, count] : report.left_out) values += count;
  std::string names;
  int listed = 0;
  for (const auto& [where, count] : report.left_out) {
    // The test sees the count before it is raised: places one to five are written, and a sixth
    // ends the list with ", ...".
    if (listed++ == 5) {
      names += ", ...";
      break;
    }
    names += (names.empty() ? "" : ", ") + where + " (" + std::to_string(count) + ")";
  }
  return ", " + std::to_string(values) + " left out: " + names;
}

}  // namespace

void RunTablesImport(const ImportOptions& o) {
  const auto start = Clock::now();
  Input input(o.doc, o.password);
  doctables::ImportOptions options;
  options.record = o.record;
  options.table = o.table;
  options.file = o.file;
  if (!o.layout_file.empty()) options.layout_text = ReadTextFile(o.layout_file);
  options.key = o.key;
  options.update = o.update;
  options.batch = o.batch;
  options.lenient = o.lenient;
  options.latin1 = o.latin1;
  doctables::ImportReport report;
  const doctables::Status status = doctables::Import(input.source(), o.db, options, &report);
  // Comes before the general failure tests, which would otherwise report an interrupt as an
  // ordinary error, without Interrupted() and its count of committed records.
  if (status.kind == doctables::ErrorKind::kInterrupted) {
    throw Interrupted(o.doc, report.committed);
  }
  // A failure in a later batch does not undo the earlier ones, so the message has to say what is
  // already in the database. With 2000 committed it ends "; the 2000 records of the batches before
  // it stay committed".
  if (!status.ok() && report.committed > 0) {
    throw Failure(ExitCode(status.kind), status.message + "; the " +
                                             Plural(report.committed, "record", "records") +
                                             " of the batches before it stay committed");
  }
  // What is left here is success, or a failure with no record committed.
  Check(status);
  const std::string table = "table " + report.record_table + ": ";
  if (!report.created) {
    Detail(table + "its stored layout");
  } else if (!o.layout_file.empty()) {
    Detail(table + "a new table of the layout in " + o.layout_file);
  } else {
    Detail(table + "a new table of the layout inferred from " + o.doc + " (" +
           Plural(report.tables, "table", "tables") + ")");
  }
  std::string values = Plural(report.values_read, "value", "values") + " read, " +
                       std::to_string(report.values_stored) + " stored";
  if (!report.left_out.empty()) values += LeftOutText(report);
  // Replaced records are part of the total, so 10 records of which 3 replaced stored ones read "10
  // records ... (7 new)".
  Say("imported " + Plural(report.records, "record", "records") + " into table " +
      report.record_table + " of " + rt::ShownDatabaseName(o.db) + " (" +
      std::to_string(report.records - report.replaced) + " new) in " + Seconds(start) + "; " +
      Plural(report.tables, "table", "tables") + "; " + values);
}

void RunTablesExport(const ExportOptions& o) {
  const auto start = Clock::now();
  // Refuses options before the database is opened. The first one given, in the order of this list,
  // is the one named. One entry has to spell out std::pair, because the list's element type is
  // deduced from it.
  for (const auto& [given, name] : {std::pair{!o.record.empty(), "--record"}, {!o.file.empty(), "--file"},
                                    {o.soap, "--soap"}, {o.rss, "--rss"}, {!o.layout_file.empty(), "--layout"},
                                    {HasZipName(o.out), "a .zip OUT"}}) {
    if (given) {
      throw Failure(kExitBadUsage, std::string(name) + " is for tables of a fixed layout; table " +
                                       o.table + " is written as the document it was imported from");
    }
  }
  // A server name is no file, so only a local database is compared with OUT. This must precede
  // Export(), which writes to OUT.
  if (!rt::IsServerDatabaseName(o.db) && IsTheDatabase(o.out, o.db)) {
    throw Failure(kExitBadUsage, o.out + ": is the database " + o.db + " itself; choose another OUT");
  }
  doctables::ExportOptions options;
  if (!o.encoding.empty()) options.encoding = o.encoding;
  options.indent = !o.one_line;
  doctables::ExportReport report;
  Check(doctables::Export(o.db, o.table, o.out, options, &report));
  // Runs only after a successful export, and before the summary, so that a delivery that throws is
  // not preceded by a line claiming success.
  if (o.deliver) o.deliver();
  Say("exported " +
      Plural(report.records, report.whole_document ? "record" : "row",
             report.whole_document ? "records" : "rows") +
      " of table " + o.table + " to " + o.out + " in " + Seconds(start));
}

void RunTablesLayout(const LayoutOptions& o) {
  const auto start = Clock::now();
  Input input(o.doc, o.password);
  doctables::InferOptions options;
  options.record = o.record;
  options.lenient = o.lenient;
  doctables::Inference inference;
  const doctables::Status status = doctables::Infer(input.source(), options, &inference);
  if (status.kind == doctables::ErrorKind::kInterrupted) throw Interrupted(o.doc, 0);
  Check(status);
  std::fputs(doctables::FormatLayout(inference.schema).c_str(), stdout);
  // The layout goes to standard output and the summary to standard error. Flushing first keeps the
  // layout ahead of the summary when both reach the same terminal.
  std::fflush(stdout);
  Say("layout of " + Plural(inference.records, "record", "records") + " in " +
      Plural(static_cast<std::int64_t>(inference.schema.tables.size()), "table", "tables") +
      " from " + o.doc + " in " + Seconds(start));
}

// A local file that does not exist answers false instead of failing when opened. Other trouble,
// such as a file that is no database, still throws through Check().
bool IsDocumentTable(const std::string& db, const std::string& table) {
  std::error_code ec;
  if (!rt::IsServerDatabaseName(db) && !std::filesystem::is_regular_file(db, ec)) return false;
  bool has = false;
  Check(doctables::HasTablesLayout(db, table, &has));
  return has;
}

}  // namespace cli
