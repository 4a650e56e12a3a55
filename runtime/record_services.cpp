/*
 * Looks up fields by number in a group's layout and clears or copies the record bytes behind them.
 * Lookups check the number first, so a bad one yields an empty result. WHAT and GETGROUP point
 * into the record itself, which lets CopyFields write the target through WHAT.
 */
#include "runtime/record_services.h"

#include <algorithm>
#include <cstring>

namespace rt {
namespace {

bool HasField(const Group& group, int n) { return n >= 1 && n <= group.field_count(); }

}  // namespace

std::string_view WHO(const Group& group, int n) {
  if (!HasField(group, n)) return {};
  return group.field(n).name();
}

Any WHAT(const Group& group, int n, int k) {
  if (!HasField(group, n)) return {};
  const FieldInfo& field = group.field(n);
  if (k < 0 || static_cast<std::uint32_t>(k) > field.dims) return {};
  // k = 0 and k = 1 address the same bytes; k itself is passed on too. With size 4, k = 3 lands 8
  // bytes past the field's offset.
  const std::uint32_t element = k == 0 ? 0 : static_cast<std::uint32_t>(k - 1);
  return Any(field, group.record() + field.offset + element * field.size,
             static_cast<std::uint32_t>(k));
}

bool ISGROUP(const Group& group, int n) { return HasField(group, n) && group.field(n).is_group(); }

int HOWMANY(const Group& group, int n) {
  return HasField(group, n) ? static_cast<int>(group.field(n).dims) : 0;
}

Group GETGROUP(const Group& group, int n) {
  if (!ISGROUP(group, n)) return {};
  const FieldInfo& field = group.field(n);
  // Members directly follow their group in the layout, so they start one past field n.
  return Group(group.layout(), group.first() + n, field.members, group.record(), field.offset,
               field.size);
}

void CLEAR(const Group& group) {
  if (group.is_null()) return;
  // The clear image covers the whole record, so a nested group needs its own offset into it.
  const std::uint32_t offset = static_cast<std::uint32_t>(group.data() - group.record());
  std::memcpy(group.data(), group.layout()->clear_image() + offset, group.size());
}

void CopyRecord(const Group& target, const Group& source) {
  CopyRecord(target, source.data(), source.size());
}

void CopyRecord(const Group& target, const std::byte* source, std::size_t size) {
  const std::size_t n = size < target.size() ? size : target.size();
  // memmove, because both groups may lie in the same record and overlap.
  if (n != 0) std::memmove(target.data(), source, n);
  std::memset(target.data() + n, ' ', target.size() - n);
}

void CopyFields(const Group& target, const Group& source, int count) {
  const int last = std::min({count, target.field_count(), source.field_count()});
  for (int n = 1; n <= last; ++n) {
    if (ISGROUP(target, n) || ISGROUP(source, n)) continue;
    WHAT(target, n).Assign(WHAT(source, n));
  }
}

}  // namespace rt
