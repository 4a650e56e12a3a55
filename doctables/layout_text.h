// layout_text.h - the tables of a document as text: what `stratus-xml layout` prints, what
// the database keeps for the tables it made, and the one place a user changes the mapping.
//
//   # stratus-xml tables
//   encoding UTF-8                    # or ISO-8859-1: the text the tables hold
//   record part                       # the record table
//   key id                            # its unique key (optional)
//   element parts table parts         # an element with a table of its own
//     element part table part
//       attribute id id INTEGER       # attribute NAME COLUMN TYPE
//       element name text name TEXT end      # text COLUMN TYPE: the element's own text
//       element address presence address     # an inlined element with children
//         element city text city TEXT end
//       end
//       element tag table tag text tag TEXT end
//       element note table note mixed note_text  # text pieces beside children, in order
//         ...
//       end
//       ref part part                 # an element standing for the type of table `part`
//     end
//   end
//
// Statements are words separated by blanks or line ends; '#' starts a comment; a word with
// blanks, '#' or '"' is written in double quotes (with \" and \\). Every `element` ends with
// `end`; what stands between is its attributes and child elements, in document order. An
// element may carry `table NAME`, `text COLUMN TYPE`, `presence COLUMN`, `mixed TABLE`
// (text pieces kept in TABLE) and `unordered` (children written back by position). TYPE is
// INTEGER, REAL, DECIMAL(p,s) or TEXT. Deleting an element's block or an attribute's line
// leaves it out of the import (the import counts and names what it left out).
#ifndef STRATUS_DOCTABLES_LAYOUT_TEXT_H_
#define STRATUS_DOCTABLES_LAYOUT_TEXT_H_

#include <string>
#include <string_view>

#include "doctables/error.h"
#include "doctables/schema.h"

namespace doctables {

inline constexpr std::string_view kLayoutHeader = "# stratus-xml tables";

// Whether `text` is a layout of this format (it starts with kLayoutHeader).
bool IsTablesLayout(std::string_view text);

std::string FormatLayout(const Schema& schema);

// Reads a layout; `where` names it in messages ("WHERE:LINE: what"). Limits: at most
// kMaxLayoutElements elements, nested at most kMaxLayoutDepth deep.
[[nodiscard]] Status ParseLayout(std::string_view text, const std::string& where, Schema* out);

inline constexpr int kMaxLayoutElements = 100000;
inline constexpr int kMaxLayoutDepth = 256;

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_LAYOUT_TEXT_H_
