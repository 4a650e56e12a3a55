// import.h - a document into its tables, streamed: memory stays the same whatever the
// document's size.
#ifndef STRATUS_DOCTABLES_IMPORT_H_
#define STRATUS_DOCTABLES_IMPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "doctables/error.h"
#include "doctables/xml_input.h"

namespace doctables {

struct ImportOptions {
  std::string record;       // the record element (see InferOptions)
  std::string table;        // the record table; empty: the record element's local name
  std::string file;         // when given, the element the records must stand in
  std::string layout_text;  // the tables for a new import (layout_text.h); empty: inferred
  std::vector<std::string> key;  // unique key columns of the record table of new tables
  bool update = false;      // a record whose key the table holds replaces that record
  std::int64_t batch = 0;   // commit every `batch` records (0: one transaction)
  bool lenient = false;     // read malformed markup as well as possible; keep going past
                            // values that do not fit their column (counted as left out)
  bool latin1 = false;      // new tables hold ISO-8859-1 text
};

struct ImportReport {
  std::string record_table;
  bool created = false;          // the tables were made by this import
  std::int64_t records = 0;      // rows added to the record table
  std::int64_t replaced = 0;     // of those, records that replaced one with the same key
  std::int64_t rows = 0;         // rows added to all tables
  std::int64_t tables = 0;       // tables of the document
  std::int64_t values_read = 0;  // attributes and texts that are not only white space
  std::int64_t values_stored = 0;
  std::map<std::string, std::int64_t> left_out;  // values left out, by where they stood
  std::int64_t committed = 0;    // records of batches committed before a failure
};

// Imports `source` into the database `database` (an SQLite file, made when missing, or a
// PostgreSQL URI). The tables are those kept for the record table when an earlier import
// made them, else `options.layout_text`, else inferred from the document (one more reading
// of it). On failure nothing of the document is kept (with batches: the batches before
// stay committed, report->committed says how many records).
[[nodiscard]] Status Import(const Source& source, const std::string& database,
                            const ImportOptions& options, ImportReport* report);

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_IMPORT_H_
