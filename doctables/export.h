// export.h - tables back into a document.
#ifndef STRATUS_DOCTABLES_EXPORT_H_
#define STRATUS_DOCTABLES_EXPORT_H_

#include <cstdint>
#include <string>

#include "doctables/error.h"

namespace doctables {

struct ExportOptions {
  std::string encoding = "UTF-8";  // UTF-8, ISO-8859-1 or US-ASCII
  bool indent = true;              // child elements on lines of their own
};

struct ExportReport {
  bool whole_document = false;  // the table was the record table of an import
  std::int64_t records = 0;     // record elements (rows) written
};

// Writes `table` of `database` to `out` ("-": standard output; a file is replaced only when
// the whole document is written). For the record table of an import, the whole document
// is rebuilt from all its tables (with several imported documents: the first one's root,
// holding every document's content in turn). Any other table or view is written as
// <TABLE><row><COLUMN>value</COLUMN>...</row>...</TABLE>, NULL as an absent element.
[[nodiscard]] Status Export(const std::string& database, const std::string& table,
                            const std::string& out, const ExportOptions& options,
                            ExportReport* report);

// Whether `table` of `database` holds a layout of this library's (made by an import).
[[nodiscard]] Status HasTablesLayout(const std::string& database, const std::string& table,
                                     bool* has);

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_EXPORT_H_
