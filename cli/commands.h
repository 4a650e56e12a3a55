// commands.h - the three commands of stratus-xml. Each throws Failure on any failure and
// writes its one summary line to standard error when done.
//
// A database (`db`) is an SQLite file or the URI of a PostgreSQL server database
// ("postgresql://user:password@host:port/dbname"); the layouts stratus-xml keeps (catalog.h)
// live in the same database. Messages show a URI without its password.
#ifndef STRATUS_CLI_COMMANDS_H_
#define STRATUS_CLI_COMMANDS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

struct ImportOptions {
  std::string doc;
  std::string db;
  std::string table;          // empty: named after the record element
  std::string record;         // empty: the stored or given layout's, else inferred
  std::string file;           // empty: the layout's
  std::string layout_file;    // --layout
  std::vector<std::string> key;
  bool update = false;
  std::int64_t batch = 0;     // 0: one transaction for the whole import
  bool lenient = false;
  bool utf8 = false;
  bool latin1 = false;        // new tables hold ISO-8859-1 text (else UTF-8)
  std::string password;
  bool quiet = false;
};

struct ExportOptions {
  std::string db;
  std::string table;
  std::string out;
  std::string record;
  std::string file;
  std::string layout_file;
  std::string encoding;
  bool soap = false;
  bool rss = false;
  bool one_line = false;
  bool utf8 = false;
  std::string password;
  bool quiet = false;
  // Runs once the document is saved, before the summary (delivery of a spooled OUT).
  std::function<void()> deliver;
};

struct LayoutOptions {
  std::string doc;
  std::string record;
  bool lenient = false;
  bool fixed = false;  // the fixed layout of one table (the earlier format)
  std::string password;
};

void RunImport(const ImportOptions& options);
void RunExport(const ExportOptions& options);
void RunLayout(const LayoutOptions& options);
// The fixed layout (the earlier format) that an import of a table of that kind infers.
void RunFixedLayout(const LayoutOptions& options);

}  // namespace cli

#endif  // STRATUS_CLI_COMMANDS_H_
