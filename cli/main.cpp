// main.cpp - stratus-xml: XML documents into database tables and back.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "cli/failure.h"
#include "runtime/database_name.h"

namespace {

// "-" as a password reads it from the first line of standard input, so that it need not
// stand on the command line.
void ResolvePassword(std::string& password) {
  if (password != "-") return;
  password.clear();
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
}

// `text` with every server URI in it shown without its password (a usage message may quote
// the argument it did not expect).
std::string WithoutPasswords(std::string text) {
  for (const char* scheme : {"postgresql://", "postgres://"}) {
    for (std::size_t at = text.find(scheme); at != std::string::npos; at = text.find(scheme, at + 1)) {
      std::size_t end = text.find_first_of(" \t\r\n\"'", at);
      if (end == std::string::npos) end = text.size();
      const std::string shown = rt::ShownDatabaseName(std::string_view(text).substr(at, end - at));
      text.replace(at, end - at, shown);
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Moves XML documents into database tables (SQLite, or PostgreSQL on a server) and "
               "back.\nDB is an SQLite database file, or a PostgreSQL URI "
               "(postgresql://USER@HOST:PORT/DBNAME);\nwithout a password in the URI, libpq "
               "takes it from PGPASSWORD or ~/.pgpass.",
               "stratus-xml"};
  app.set_version_flag("--version", std::string("stratus-xml ") + STRATUS_VERSION);
  app.require_subcommand(1);

  cli::ImportOptions in;
  CLI::App* import = app.add_subcommand("import", "Read the records of DOC into a table of DB");
  import->add_option("DOC", in.doc, "the XML document (or a zip archive holding it)")->required();
  import->add_option("DB", in.db,
                     "the SQLite database file (made when missing), or a postgresql:// URI")
      ->required();
  import->add_option("--table", in.table, "the table (default: named after the record element)");
  import->add_option("--record", in.record, "the record element (default: the repeated one)");
  import->add_option("--file", in.file, "the element that encloses the records");
  import->add_option("--layout", in.layout_file, "a layout file for a new table")
      ->check(CLI::ExistingFile);
  import->add_option("--key", in.key, "primary key fields of a new table")->delimiter(',');
  import->add_flag("--update", in.update, "update records whose key exists");
  import->add_option("--batch", in.batch,
                     "commit every N records (default: the whole import at once)")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 31));
  import->add_flag("--lenient", in.lenient, "read malformed markup as well as possible");
  import->add_flag("--utf8", in.utf8, "keep text as UTF-8 (the default for new tables)");
  import->add_flag("--latin1", in.latin1, "new tables hold ISO-8859-1 text (default UTF-8)");
  import->add_option("--password", in.password, "password of a zip archive ('-': read stdin)");
  import->add_flag("--quiet", in.quiet, "no progress display");

  cli::ExportOptions out;
  CLI::App* exp = app.add_subcommand("export", "Write the records of TABLE in DB to OUT");
  exp->add_option("DB", out.db, "the SQLite database file, or a postgresql:// URI")->required();
  exp->add_option("TABLE", out.table, "the table")->required();
  exp->add_option("OUT", out.out, "the XML document to write (.zip: a zip archive)")->required();
  exp->add_option("--record", out.record, "the record element (default: the layout's)");
  exp->add_option("--file", out.file, "the element around the records (default: the layout's)");
  exp->add_option("--layout", out.layout_file, "a layout file, for a table without one")
      ->check(CLI::ExistingFile);
  exp->add_option("--encoding", out.encoding, "the encoding written (default ISO-8859-1)");
  exp->add_flag("--soap", out.soap, "wrap the document in a SOAP envelope");
  exp->add_flag("--rss", out.rss, "write an RSS 2.0 feed (records inside <channel>)");
  exp->add_flag("--one-line", out.one_line, "one line per record");
  exp->add_flag("--utf8", out.utf8, "the table holds UTF-8 text (written as UTF-8)");
  exp->add_option("--password", out.password, "password of the zip archive ('-': read stdin)");
  exp->add_flag("--quiet", out.quiet, "no progress display");

  cli::LayoutOptions lay;
  CLI::App* layout = app.add_subcommand("layout", "Print the layout that import would infer");
  layout->add_option("DOC", lay.doc, "the XML document (or a zip archive holding it)")->required();
  layout->add_option("--record", lay.record, "the record element (default: the repeated one)");
  layout->add_flag("--lenient", lay.lenient, "read malformed markup as well as possible");
  layout->add_flag("--fixed", lay.fixed,
                   "the fixed layout of one table (the earlier format, for --layout)");
  layout->add_option("--password", lay.password, "password of a zip archive ('-': read stdin)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream printed, complaint;
    const int code = app.exit(e, printed, complaint);
    std::fputs(printed.str().c_str(), stdout);
    std::fputs(WithoutPasswords(complaint.str()).c_str(), stderr);
    return code == 0 ? cli::kExitDone : cli::kExitBadUsage;
  }

  try {
    if (*import) {
      ResolvePassword(in.password);
      cli::RunImport(in);
    } else if (*exp) {
      ResolvePassword(out.password);
      cli::RunExport(out);
    } else {
      ResolvePassword(lay.password);
      cli::RunLayout(lay);
    }
  } catch (const cli::Failure& failure) {
    std::fprintf(stderr, "stratus-xml: %s\n", failure.what());
    return failure.exit_code();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stratus-xml: %s\n", e.what());
    return cli::kExitFileError;
  }
  return cli::kExitDone;
}
