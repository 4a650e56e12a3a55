// infer.h - the tables a document maps onto, worked out from the document itself.
#ifndef STRATUS_DOCTABLES_INFER_H_
#define STRATUS_DOCTABLES_INFER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "doctables/error.h"
#include "doctables/schema.h"
#include "doctables/xml_input.h"

namespace doctables {

struct InferOptions {
  // The record element: every element of this name, wherever it stands, is a row of the
  // record table. Empty: the first element (shallowest first) that its parent holds more
  // than once, else the root's first child element, else the root.
  std::string record;
  // The record table's name; empty: the record element's local name. The other tables are
  // then named "<table>_<element>".
  std::string table;
  bool lenient = false;  // read malformed markup as well as possible
  bool latin1 = false;   // the tables are to hold ISO-8859-1 text
  // Whether a table name is taken already (by a table the new tables must not replace).
  std::function<bool(const std::string&)> taken;
};

struct Inference {
  Schema schema;
  std::int64_t records = 0;  // elements of the record table
};

// Reads the whole document once and works out its tables: every element and attribute of
// it has a place, every column the narrowest type that gives back each text unchanged.
[[nodiscard]] Status Infer(const Source& source, const InferOptions& options, Inference* out);

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_INFER_H_
