// Field reflection and whole-record operations on a group (a record or a nested group).
//
// Field numbers are those of the group: 1 is its first field; a nested group is a field
// followed by its members. Past the last field (or below 1) a name is empty, a reference
// null, a count 0. These calls do not touch the error state. The same names exist for a
// queue (queue.h) and a table's record (table.h).
#ifndef STRATUS_RUNTIME_RECORD_SERVICES_H_
#define STRATUS_RUNTIME_RECORD_SERVICES_H_

#include <cstddef>
#include <string_view>

#include "runtime/any.h"
#include "runtime/group.h"

namespace rt {

// Field n's external name where one is declared, else its label with prefix ("RES:NAME");
// empty past the end. The view lives as long as the layout.
std::string_view WHO(const Group& group, int n);

// A reference to field n (k = 0), or to its element k (1..HOWMANY); null past the end or
// for k beyond the element count.
Any WHAT(const Group& group, int n, int k = 0);

// Whether field n is a group; false past the end.
bool ISGROUP(const Group& group, int n);

// Field n's element count: 1 for a plain field, n for DIM(n); 0 past the end.
int HOWMANY(const Group& group, int n);

// Field n as a group (its members numbered from 1); a null group when n is not a group.
Group GETGROUP(const Group& group, int n);

// Clears the group: STRING fields blank, CSTRING and PSTRING empty, numbers zero. Fields
// declared OVER another are not cleared on their own (their bytes are the other field's).
void CLEAR(const Group& group);

// Record image copy: the first min(sizes) bytes of `source` into `target`; the rest of a
// longer target is filled with blanks. Fields are not looked at.
void CopyRecord(const Group& target, const Group& source);

// The same from raw bytes.
void CopyRecord(const Group& target, const std::byte* source, std::size_t size);

// Field copy: field n of `target` takes the value of field n of `source` through ANY,
// converted to the target's type, for n = 1 .. min(count, both field counts). Group fields
// are skipped (their members are copied one by one).
void CopyFields(const Group& target, const Group& source, int count);

}  // namespace rt

#endif  // STRATUS_RUNTIME_RECORD_SERVICES_H_
