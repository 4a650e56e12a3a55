// tables.cpp - the commands on top of doctables: options in, one summary line out.
#include "cli/tables.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>

#include "cli/document.h"
#include "cli/failure.h"
#include "doctables/export.h"
#include "doctables/import.h"
#include "doctables/infer.h"
#include "doctables/layout_text.h"
#include "runtime/database_name.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

std::string Seconds(Clock::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s",
                std::chrono::duration<double>(Clock::now() - start).count());
  return text;
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int ExitCode(doctables::ErrorKind kind) {
  switch (kind) {
    case doctables::ErrorKind::kInput:
      return kExitBadInput;
    case doctables::ErrorKind::kUsage:
      return kExitBadUsage;
    default:
      return kExitFileError;
  }
}

void Check(const doctables::Status& status) {
  if (!status.ok()) throw Failure(ExitCode(status.kind), status.message);
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(kExitFileError, path + ": cannot read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A document as doctables reads it. A zip archive's entry is held in memory; standard input
// and pipes, which the import reads twice (the tables, then the rows), go to a temporary
// file first.
class Input {
 public:
  Input(const std::string& path, const std::string& password) {
    std::error_code ec;
    if (path == "-" || (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))) {
      Spool(path);
      return;
    }
    if (IsZipPath(path)) {
      document_ = std::make_unique<Document>(path, password);
      source_.in_memory = true;
      source_.text = document_->text();
      source_.path = path;
      return;
    }
    if (!std::filesystem::is_regular_file(path, ec)) throw Failure(kExitFileError, path + ": no such file");
    source_.path = path;
  }
  ~Input() {
    if (!spooled_.empty()) {
      std::error_code ec;
      std::filesystem::remove(spooled_, ec);
    }
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const doctables::Source& source() const { return source_; }
  const std::string& shown() const { return shown_.empty() ? source_.path : shown_; }

 private:
  void Spool(const std::string& path) {
    std::random_device random;
    spooled_ = (std::filesystem::temp_directory_path() /
                ("stratus-xml-" + std::to_string(random()) + ".xml")).string();
    std::ofstream out(spooled_, std::ios::binary);
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
      file.open(path, std::ios::binary);
      in = &file;
    }
    out << in->rdbuf();
    if (!out.flush()) throw Failure(kExitFileError, spooled_ + ": cannot write");
    shown_ = path == "-" ? "(standard input)" : path;
    source_.path = spooled_;
  }

  doctables::Source source_;
  std::unique_ptr<Document> document_;
  std::string spooled_;
  std::string shown_;
};

// Messages name the temporary copy of standard input as the user knows it.
void Rethrow(const Failure& failure, const Input& input) {
  std::string message = failure.what();
  const std::string& spooled = input.source().path;
  if (spooled != input.shown()) {
    for (std::size_t at = message.find(spooled); at != std::string::npos; at = message.find(spooled)) {
      message.replace(at, spooled.size(), input.shown());
    }
  }
  throw Failure(failure.exit_code(), message);
}

std::string LeftOutText(const doctables::ImportReport& report) {
  std::int64_t values = 0;
  for (const auto& [where, count] : report.left_out) values += count;
  std::string names;
  int listed = 0;
  for (const auto& [where, count] : report.left_out) {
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
  if (!o.layout_file.empty()) options.layout_text = ReadTextFile(o.layout_file);
  options.key = o.key;
  options.update = o.update;
  options.batch = o.batch;
  options.lenient = o.lenient;
  options.latin1 = o.latin1;
  doctables::ImportReport report;
  try {
    const doctables::Status status = doctables::Import(input.source(), o.db, options, &report);
    if (!status.ok() && report.committed > 0) {
      throw Failure(ExitCode(status.kind), status.message + "; the " +
                                               Plural(report.committed, "record", "records") +
                                               " of the batches before it stay committed");
    }
    Check(status);
  } catch (const Failure& failure) {
    Rethrow(failure, input);
  }
  std::string values = Plural(report.values_read, "value", "values") + " read, " +
                       std::to_string(report.values_stored) + " stored";
  if (!report.left_out.empty()) values += LeftOutText(report);
  std::fprintf(stderr, "stratus-xml: imported %s into table %s of %s (%s new) in %s; %s; %s\n",
               Plural(report.records, "record", "records").c_str(), report.record_table.c_str(),
               rt::ShownDatabaseName(o.db).c_str(), std::to_string(report.records - report.replaced).c_str(),
               Seconds(start).c_str(), Plural(report.tables, "table", "tables").c_str(), values.c_str());
}

void RunTablesExport(const ExportOptions& o) {
  const auto start = Clock::now();
  for (const auto& [given, name] : {std::pair{!o.record.empty(), "--record"}, {!o.file.empty(), "--file"},
                                    {o.soap, "--soap"}, {o.rss, "--rss"}, {!o.layout_file.empty(), "--layout"},
                                    {IsZipPath(o.out), "a .zip OUT"}}) {
    if (given) {
      throw Failure(kExitBadUsage, std::string(name) + " is for tables of a fixed layout; table " +
                                       o.table + " is written as the document it was imported from");
    }
  }
  doctables::ExportOptions options;
  if (!o.encoding.empty()) options.encoding = o.encoding;
  options.indent = !o.one_line;
  doctables::ExportReport report;
  Check(doctables::Export(o.db, o.table, o.out, options, &report));
  std::fprintf(stderr, "stratus-xml: exported %s of table %s to %s in %s\n",
               Plural(report.records, report.whole_document ? "record" : "row",
                      report.whole_document ? "records" : "rows")
                   .c_str(),
               o.table.c_str(), o.out.c_str(), Seconds(start).c_str());
}

void RunTablesLayout(const LayoutOptions& o) {
  const auto start = Clock::now();
  Input input(o.doc, o.password);
  doctables::InferOptions options;
  options.record = o.record;
  options.lenient = o.lenient;
  doctables::Inference inference;
  try {
    Check(doctables::Infer(input.source(), options, &inference));
  } catch (const Failure& failure) {
    Rethrow(failure, input);
  }
  std::fputs(doctables::FormatLayout(inference.schema).c_str(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "stratus-xml: layout of %s in %s from %s in %s\n",
               Plural(inference.records, "record", "records").c_str(),
               Plural(static_cast<std::int64_t>(inference.schema.tables.size()), "table", "tables").c_str(),
               input.shown().c_str(), Seconds(start).c_str());
}

bool IsDocumentTable(const std::string& db, const std::string& table) {
  std::error_code ec;
  if (!rt::IsServerDatabaseName(db) && !std::filesystem::is_regular_file(db, ec)) return false;
  bool has = false;
  Check(doctables::HasTablesLayout(db, table, &has));
  return has;
}

}  // namespace cli
