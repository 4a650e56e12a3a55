// main.cpp - stratus-xml: XML documents into database tables and back.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/failure.h"
#include "cli/paths.h"
#include "cli/redact.h"
#include "platform/os.h"

namespace {

// "-" as a password reads it from the first line of standard input, so that it need not
// stand on the command line.
void ResolvePassword(std::string& password) {
  // Only an exact "-" consumes a line of input; any other value, the empty default included, stays
  // as given.
  if (password != "-") return;
  // Clearing first matters when standard input is already at its end: getline then leaves the
  // string untouched, and the "-" itself would be taken for the password.
  password.clear();
  std::getline(std::cin, password);
  // getline drops the line feed but not a carriage return before it, so a line "abc\r\n" also
  // gives "abc".
  if (!password.empty() && password.back() == '\r') password.pop_back();
}

// Arguments that may not be a database, so that a URI in the wrong place is refused before
// it is used as a file name.
void CheckPlaces(const std::vector<std::pair<std::string, const std::string*>>& places,
                 const std::vector<std::string>& keys) {
  for (const auto& [what, value] : places) {
    // An empty value means that the option was not given, so there is nothing to check.
    if (!value->empty()) cli::CheckNotDatabase(what, *value);
  }
  // The --key option splits its value at commas while parsing, so "id,name" arrives here as two
  // keys and each is checked by itself.
  for (const std::string& key : keys) cli::CheckNotDatabase("--key", key);
}

// DOC "-" and a password "-" cannot both come from standard input.
void CheckStandardInputOnce(const std::string& doc, const std::string& password_argument) {
  // Needs the password as it stood on the command line: call this before ResolvePassword, which
  // replaces the "-".
  if (cli::IsStandardStream(doc) && cli::IsStandardStream(password_argument)) {
    throw cli::Failure(cli::kExitBadUsage, "DOC - and --password - both read standard input");
  }
}

// Takes line feeds and blanks off the end only: "bad option \n\n" becomes "bad option", while line
// ends inside a longer message stay.
std::string TrimmedEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// How messages name DOC or OUT.
std::string Shown(const std::string& path, const char* stream) {
  // Takes the argument as the user typed it, so callers ask before they overwrite it with the path
  // of a temporary copy.
  return cli::IsStandardStream(path) ? stream : path;
}

constexpr const char* kExitCodes =
    "Exit codes: 0 done; 1 the document or a layout file is wrong (nothing of it is stored);\n"
    "2 the command line is wrong; 3 a database or a file could not be used;\n"
    "an interrupted run (Ctrl-C) commits nothing more: its open transaction is rolled back.";

}  // namespace

// Parses the command line into one options struct per command, then runs the chosen command inside
// a single try block. Each branch keeps the same order: check the arguments, resolve the password,
// set up the spool, register the name to show, put the spool's path into the options, run.
int main(int argc, char** argv) {
  cli::RememberArguments(argc, argv);
  CLI::App app{"Moves XML documents into database tables (SQLite, or PostgreSQL on a server) and "
               "back.\nDB is an SQLite database file, or a PostgreSQL URI "
               "(postgresql://USER@HOST:PORT/DBNAME);\nwithout a password in the URI, libpq "
               "takes it from PGPASSWORD or ~/.pgpass.",
               "stratus-xml"};
  app.set_version_flag("--version", std::string("stratus-xml ") + STRATUS_VERSION);
  // Exactly one command must be given. The dispatch below relies on it: its last else can then
  // only mean layout.
  app.require_subcommand(1);
  app.footer(kExitCodes);
  app.fallthrough();  // -q and -v also after the command
  bool quiet = false, verbose = false;
  app.add_flag("-q,--quiet", quiet, "no progress display");
  app.add_flag("-v,--verbose", verbose, "tell the steps of the command as well");

  // The parser keeps references to these members and fills them during parse, so each options
  // struct has to live as long as app is used. A member whose option is absent keeps its default.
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

  cli::ExportOptions out;
  CLI::App* exp = app.add_subcommand("export", "Write the records of TABLE in DB to OUT");
  exp->add_option("DB", out.db, "the SQLite database file, or a postgresql:// URI")->required();
  exp->add_option("TABLE", out.table, "the table")->required();
  exp->add_option("OUT", out.out, "the XML document to write (.zip: a zip archive)")->required();
  exp->add_option("--record", out.record, "the record element (default: the layout's)");
  exp->add_option("--file", out.file, "the element around the records (default: the layout's)");
  exp->add_option("--layout", out.layout_file, "a layout file, for a table without one")
      ->check(CLI::ExistingFile);
  exp->add_option(
      "--encoding", out.encoding,
      std::string("the encoding written (default ISO-8859-1): ") + cli::kWritableEncodings);
  exp->add_flag("--soap", out.soap, "wrap the document in a SOAP envelope");
  exp->add_flag("--rss", out.rss, "write an RSS 2.0 feed (records inside <channel>)");
  exp->add_flag("--one-line", out.one_line, "one line per record");
  exp->add_flag("--utf8", out.utf8, "the table holds UTF-8 text (written as UTF-8)");
  exp->add_option("--password", out.password, "password of the zip archive ('-': read stdin)");

  cli::LayoutOptions lay;
  CLI::App* layout = app.add_subcommand("layout", "Print the layout that import would infer");
  layout->add_option("DOC", lay.doc, "the XML document (or a zip archive holding it)")->required();
  layout->add_option("--record", lay.record, "the record element (default: the repeated one)");
  layout->add_flag("--lenient", lay.lenient, "read malformed markup as well as possible");
  layout->add_flag("--fixed", lay.fixed,
                   "the fixed layout of one table (the earlier format, for --layout)");
  layout->add_option("--password", lay.password, "password of a zip archive ('-': read stdin)");

  try {
    // --help and --version also arrive as a ParseError, as does a missing required argument or a
    // failed check.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Two buffers keep requested text apart from complaints: help and version text go to standard
    // output, errors go through Say.
    std::ostringstream printed, complaint;
    const int code = app.exit(e, printed, complaint);
    std::fputs(printed.str().c_str(), stdout);
    if (!complaint.str().empty()) cli::Say(TrimmedEnd(complaint.str()));
    // The parser library has its own nonzero code for each kind of mistake; they are all folded
    // into the one code that the footer documents for a wrong command line.
    return code == 0 ? cli::kExitDone : cli::kExitBadUsage;
  }

  // Has to come before the spools below: copying a document from standard input or a pipe can wait
  // for its writer indefinitely, and the copy loop stops on an interrupt.
  platform::CatchInterrupts();
  // Only one command runs, so setting the flag in both structs saves asking which; layout has no
  // such setting.
  if (quiet) in.quiet = out.quiet = true;
  cli::SetVerbose(verbose);
  try {
    if (*import) {
      cli::CheckDatabaseArgument(in.db);
      CheckPlaces({{"DOC", &in.doc},
                   {"--table", &in.table},
                   {"--record", &in.record},
                   {"--file", &in.file},
                   {"--layout", &in.layout_file}},
                  in.key);
      // Comes before both readers of standard input, the password line and the spool; otherwise
      // the first would take a line out of the document.
      CheckStandardInputOnce(in.doc, in.password);
      ResolvePassword(in.password);
      // Owns the temporary copy of a piped document, and its destructor deletes it. It must
      // therefore stay in scope until RunImport has returned; a throw removes the copy as well.
      const cli::InputSpool doc(in.doc);
      // Ties the path that will be opened to the name the user knows. It reads in.doc while that
      // still holds the argument, so it has to precede the assignment below.
      cli::ShowAs(doc.path(), Shown(in.doc, "<stdin>"));
      in.doc = doc.path();
      cli::RunImport(in);
    } else if (*exp) {
      cli::CheckDatabaseArgument(out.db);
      CheckPlaces({{"TABLE", &out.table},
                   {"OUT", &out.out},
                   {"--record", &out.record},
                   {"--file", &out.file},
                   {"--layout", &out.layout_file}},
                  {});
      // No clash check is needed here: "-" as OUT means standard output, which leaves standard
      // input free for the password.
      ResolvePassword(out.password);
      const cli::OutputSpool target(out.out);
      cli::ShowAs(target.path(), Shown(out.out, "<stdout>"));
      out.out = target.path();
      // The callback holds a reference to target, which is declared in this same block and so
      // outlives the RunExport call. For a plain file it does nothing, since the writer then works
      // on OUT itself.
      out.deliver = [&target] { target.Deliver(); };
      cli::RunExport(out);
    } else {
      // The layout command takes no database and writes no document, so only these two arguments
      // need the check.
      CheckPlaces({{"DOC", &lay.doc}, {"--record", &lay.record}}, {});
      CheckStandardInputOnce(lay.doc, lay.password);
      ResolvePassword(lay.password);
      const cli::InputSpool doc(lay.doc);
      cli::ShowAs(doc.path(), Shown(lay.doc, "<stdin>"));
      lay.doc = doc.path();
      cli::RunLayout(lay);
    }
  } catch (const cli::Failure& failure) {
    // A Failure brings its own exit code, for example kExitBadUsage from CheckStandardInputOnce.
    // The spools are already destroyed when a handler runs, so their temporary files are gone by
    // then.
    cli::Say(failure.what());
    return failure.exit_code();
  } catch (const std::exception& e) {
    // Other exceptions, such as std::bad_alloc, carry no exit code and are reported as a file
    // error.
    cli::Say(e.what());
    return cli::kExitFileError;
  }
  return cli::kExitDone;
}
