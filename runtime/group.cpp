/*
 * Builds views over record bytes; a Record's view points into its own heap buffer, so a copy needs
 * a new view while a move keeps the old one.
 */
#include "runtime/group.h"

#include <cstring>

namespace rt {

Group::Group(const Layout& layout, std::byte* record)
    : Group(&layout, 0, layout.field_count(), record, 0, layout.record_size()) {}

Group::Group(const Layout* layout, int first, int count, std::byte* record,
             std::uint32_t offset, std::uint32_t size)
    : layout_(layout), first_(first), count_(count), record_(record), offset_(offset),
      size_(size) {}

// The extra byte stays zero: make_unique zeroes the array and the copy stops at record_size().
Record::Record(std::shared_ptr<const Layout> layout)
    : layout_(std::move(layout)),
      bytes_(std::make_unique<std::byte[]>(layout_->record_size() + 1)),
      group_(*layout_, bytes_.get()) {
  std::memcpy(bytes_.get(), layout_->clear_image(), layout_->record_size());
}

Record::Record(const Record& other)
    : layout_(other.layout_),
      bytes_(std::make_unique<std::byte[]>(layout_->record_size() + 1)),
      group_(*layout_, bytes_.get()) {
  std::memcpy(bytes_.get(), other.bytes_.get(), layout_->record_size());
}

Record& Record::operator=(const Record& other) {
  // If allocating the temporary throws, this record is unchanged; otherwise its buffer is
  // replaced, so Group copies taken earlier dangle.
  if (this != &other) *this = Record(other);
  return *this;
}

}  // namespace rt
