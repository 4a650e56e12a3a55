// Groups and records: a layout laid over bytes.
//
// Group is a non-owning view: a run of fields of a layout (the whole record, or the members
// of one nested group) over someone else's bytes. It is cheap to copy and never owns the
// bytes or the layout; whoever made it keeps both alive for as long as it is used. The
// constness of a Group is that of the view, not of the bytes: fields of a const Group& can
// be assigned through WHAT (like std::span).
//
// Record owns a buffer of a layout's size, cleared when made, and offers it as a Group.
#ifndef STRATUS_RUNTIME_GROUP_H_
#define STRATUS_RUNTIME_GROUP_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/layout.h"

namespace rt {

class Group {
 public:
  // A null group: no fields, no bytes.
  Group() = default;

  // The whole record of `layout` over `record` (record_size() bytes).
  Group(const Layout& layout, std::byte* record);

  // Fields first+1 .. first+count of `layout` over the record at `record`; the group's
  // bytes start at `offset` and span `size` bytes. Used for nested groups (GETGROUP).
  Group(const Layout* layout, int first, int count, std::byte* record, std::uint32_t offset,
        std::uint32_t size);

  bool is_null() const { return layout_ == nullptr; }
  const Layout* layout() const { return layout_; }

  // Number of fields in the group, nested ones included.
  int field_count() const { return count_; }

  // Field n of the group (1 <= n <= field_count()), i.e. field first()+n of the layout.
  const FieldInfo& field(int n) const { return layout_->field(first_ + n); }

  // Field number in the layout of the group's field 0 (0 for a whole record).
  int first() const { return first_; }

  // The group's bytes.
  std::byte* data() const { return record_ + offset_; }
  std::uint32_t size() const { return size_; }

  // First byte of field n (element 1 for an array).
  std::byte* FieldData(int n) const { return record_ + field(n).offset; }

  // Start of the whole record the group lies in.
  std::byte* record() const { return record_; }

 private:
  const Layout* layout_ = nullptr;
  int first_ = 0;
  int count_ = 0;
  std::byte* record_ = nullptr;
  std::uint32_t offset_ = 0;
  std::uint32_t size_ = 0;
};

// A record buffer of a layout, owned. Copying copies the bytes.
class Record {
 public:
  // A cleared record of `layout` (which must not be null).
  explicit Record(std::shared_ptr<const Layout> layout);
  Record(const Record& other);
  Record& operator=(const Record& other);
  Record(Record&& other) noexcept = default;
  Record& operator=(Record&& other) noexcept = default;
  ~Record() = default;

  Group& group() { return group_; }
  const Group& group() const { return group_; }
  operator Group&() { return group_; }
  operator const Group&() const { return group_; }

  std::byte* data() const { return bytes_.get(); }
  std::uint32_t size() const { return layout_->record_size(); }
  const std::shared_ptr<const Layout>& layout() const { return layout_; }

 private:
  std::shared_ptr<const Layout> layout_;
  std::unique_ptr<std::byte[]> bytes_;
  Group group_;
};

}  // namespace rt

#endif  // STRATUS_RUNTIME_GROUP_H_
