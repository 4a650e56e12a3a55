// tables.h - import, export and layout of whole documents into related tables (doctables):
// the path every new table takes. Tables made with a fixed layout (the earlier format of
// stratus-xml's layouts) keep the path of commands.cpp.
#ifndef STRATUS_CLI_TABLES_H_
#define STRATUS_CLI_TABLES_H_

#include "cli/commands.h"

namespace cli {

// Each throws Failure on any failure and writes its summary line to standard error.
void RunTablesImport(const ImportOptions& options);
void RunTablesExport(const ExportOptions& options);
void RunTablesLayout(const LayoutOptions& options);

// Whether `table` of `db` is the record table of a document import.
bool IsDocumentTable(const std::string& db, const std::string& table);

}  // namespace cli

#endif  // STRATUS_CLI_TABLES_H_
