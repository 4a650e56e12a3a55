#include "runtime/queue.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "platform/error.h"
#include "runtime/internal/field_codec.h"
#include "platform/os.h"
#include "runtime/record_services.h"

namespace rt {
namespace {

constexpr std::uint32_t kChunkBytes = 1u << 20;

int Succeed() {
  ClearError();
  return kNoError;
}

int Fail(int code) {
  SetError(code);
  return code;
}

// Whether every number in `fields` names a field of `layout` (a minus sign ignored).
bool ValidFields(const Layout& layout, std::span<const int> fields) {
  return std::all_of(fields.begin(), fields.end(), [&](int n) {
    const int field = n < 0 ? -n : n;
    return field >= 1 && field <= layout.field_count();
  });
}

// Compares two record images on one field (whole field, every element).
int CompareOn(const Layout& layout, int n, const std::byte* a, const std::byte* b) {
  const FieldInfo& field = layout.field(n < 0 ? -n : n);
  return codec::Compare(field, a + field.offset, b + field.offset, field.total_size());
}

// Whether record `a` sorts before record `b` on `fields`.
bool RecordLess(const Layout& layout, std::span<const int> fields, const std::byte* a,
                const std::byte* b) {
  for (int n : fields) {
    const int order = CompareOn(layout, n, a, b);
    if (order != 0) return n < 0 ? order > 0 : order < 0;
  }
  return false;
}

}  // namespace

Queue::Queue(std::shared_ptr<const Layout> layout) : buffer_(std::move(layout)) {
  slot_size_ = std::max<std::uint32_t>(1, buffer_.size());
  const std::uint32_t slots = std::bit_floor(std::max<std::uint32_t>(1, kChunkBytes / slot_size_));
  chunk_shift_ = static_cast<unsigned>(std::countr_zero(slots));
}

Queue::~Queue() { ReleaseAll(); }

Queue::Queue(Queue&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      slot_size_(other.slot_size_),
      chunk_shift_(other.chunk_shift_),
      chunks_(std::exchange(other.chunks_, {})),
      slots_used_(std::exchange(other.slots_used_, 0)),
      free_slots_(std::exchange(other.free_slots_, {})),
      order_(std::exchange(other.order_, {})),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)),
      pointer_(std::exchange(other.pointer_, 0)) {}

Queue& Queue::operator=(Queue&& other) noexcept {
  if (this != &other) {
    ReleaseAll();
    buffer_ = std::move(other.buffer_);
    slot_size_ = other.slot_size_;
    chunk_shift_ = other.chunk_shift_;
    chunks_ = std::exchange(other.chunks_, {});
    slots_used_ = std::exchange(other.slots_used_, 0);
    free_slots_ = std::exchange(other.free_slots_, {});
    order_ = std::exchange(other.order_, {});
    begin_ = std::exchange(other.begin_, 0);
    end_ = std::exchange(other.end_, 0);
    pointer_ = std::exchange(other.pointer_, 0);
  }
  return *this;
}

const std::byte* Queue::EntryData(std::int64_t position) const {
  if (position < 1 || position > size()) return nullptr;
  return Slot(order_[static_cast<std::size_t>(begin_ + position - 1)]);
}

std::byte* Queue::Slot(std::uint32_t slot) const {
  const std::uint32_t mask = (1u << chunk_shift_) - 1;
  return chunks_[slot >> chunk_shift_] + std::size_t{slot & mask} * slot_size_;
}

// A slot for a new entry: a freed one, or the next one of the chunks (allocating a chunk
// when they are full). False when memory ran out.
bool Queue::NewSlot(std::uint32_t* slot) {
  if (!free_slots_.empty()) {
    *slot = free_slots_.back();
    free_slots_.pop_back();
    return true;
  }
  const std::size_t capacity = chunks_.size() << chunk_shift_;
  if (slots_used_ == capacity) {
    if (capacity + (std::size_t{1} << chunk_shift_) > 0xFFFFFFFFu) return false;
    void* chunk = platform::Allocate(std::size_t{slot_size_} << chunk_shift_);
    if (chunk == nullptr) return false;
    try {
      chunks_.push_back(static_cast<std::byte*>(chunk));
    } catch (const std::bad_alloc&) {
      platform::Release(chunk);
      return false;
    }
  }
  *slot = slots_used_++;
  return true;
}

// Keeps `slot` for reuse. Without memory for that, the slot stays unused until FREE:
// deleting never fails.
void Queue::FreeSlot(std::uint32_t slot) noexcept {
  try {
    free_slots_.push_back(slot);
  } catch (const std::bad_alloc&) {
  }
}

// Puts `slot` into the order at `index` (0-based), moving the nearer end of the index.
bool Queue::InsertOrder(std::int64_t index, std::uint32_t slot) {
  const std::int64_t count = size();
  const auto capacity = static_cast<std::int64_t>(order_.size());
  // Only the nearer part moves; when its side is full the index is rebuilt with room
  // on that side, so adding at either end costs O(1) amortised.
  const bool front_nearer = index < count / 2;
  if (front_nearer && begin_ > 0) {
    std::uint32_t* base = order_.data() + begin_;
    std::memmove(base - 1, base, static_cast<std::size_t>(index) * sizeof *base);
    --begin_;
  } else if (!front_nearer && end_ < capacity) {
    std::uint32_t* at = order_.data() + begin_ + index;
    std::memmove(at + 1, at, static_cast<std::size_t>(count - index) * sizeof *at);
    ++end_;
  } else {
    // Grow to twice the entries, the free room mostly on the side being added to.
    const std::int64_t grown = std::max<std::int64_t>(16, 2 * count + 2);
    const std::int64_t room = grown - count - 1;
    const std::int64_t front = front_nearer ? room - room / 4 : room / 4;
    std::vector<std::uint32_t> order;
    try {
      order.resize(static_cast<std::size_t>(grown));
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::copy(order_.begin() + begin_, order_.begin() + begin_ + index, order.begin() + front);
    std::copy(order_.begin() + begin_ + index, order_.begin() + end_,
              order.begin() + front + index + 1);
    order_.swap(order);
    begin_ = front;
    end_ = front + count + 1;
  }
  order_[static_cast<std::size_t>(begin_ + index)] = slot;
  return true;
}

// Removes `count` entries from `index` (0-based) from the order, moving the shorter side.
void Queue::EraseOrder(std::int64_t index, std::int64_t count) {
  const std::int64_t after = size() - index - count;
  std::uint32_t* base = order_.data() + begin_;
  if (index < after) {
    std::memmove(base + count, base, static_cast<std::size_t>(index) * sizeof *base);
    begin_ += count;
  } else {
    std::memmove(base + index, base + index + count, static_cast<std::size_t>(after) * sizeof *base);
    end_ -= count;
  }
  if (begin_ == end_) begin_ = end_ = static_cast<std::int64_t>(order_.size()) / 2;
}

void Queue::ReleaseAll() {
  for (std::byte* chunk : chunks_) platform::Release(chunk);
  std::vector<std::byte*>().swap(chunks_);
  std::vector<std::uint32_t>().swap(free_slots_);
  std::vector<std::uint32_t>().swap(order_);
  slots_used_ = 0;
  begin_ = end_ = pointer_ = 0;
}

// Slots are handed out again from the first chunk on, in address order, so a load into
// the emptied queue writes its records where a fresh queue would (and in memory already
// faulted in); the order keeps its capacity, all of it free room at the end, where loads add.
void Queue::EmptyKeepingStorage() noexcept {
  free_slots_.clear();
  slots_used_ = 0;
  begin_ = end_ = pointer_ = 0;
}

int ADD(Queue& queue) { return ADD(queue, queue.size() + 1); }

int ADD(Queue& queue, std::int64_t position) {
  if (position < 1) return Fail(kEntryNotFound);
  const std::int64_t index = std::min(position - 1, queue.size());
  std::uint32_t slot;
  if (!queue.NewSlot(&slot)) return Fail(kNoMemory);
  if (!queue.InsertOrder(index, slot)) {
    queue.FreeSlot(slot);
    return Fail(kNoMemory);
  }
  std::memcpy(queue.Slot(slot), queue.buffer_.data(), queue.buffer_.size());
  queue.pointer_ = index + 1;
  return Succeed();
}

int GET(Queue& queue, std::int64_t position) {
  if (position < 1 || position > queue.size()) return Fail(kEntryNotFound);
  std::memcpy(queue.buffer_.data(), queue.Slot(queue.OrderAt(position)), queue.buffer_.size());
  queue.pointer_ = position;
  return Succeed();
}

int GET(Queue& queue, std::span<const int> key_fields) {
  const Layout& layout = queue.layout();
  if (!ValidFields(layout, key_fields)) return Fail(kEntryNotFound);
  const std::byte* wanted = queue.buffer_.data();
  for (std::int64_t position = 1; position <= queue.size(); ++position) {
    const std::byte* entry = queue.Slot(queue.OrderAt(position));
    const bool equal = std::all_of(key_fields.begin(), key_fields.end(), [&](int n) {
      return CompareOn(layout, n, wanted, entry) == 0;
    });
    if (equal) return GET(queue, position);
  }
  return Fail(kEntryNotFound);
}

int PUT(Queue& queue) {
  if (queue.pointer_ < 1 || queue.pointer_ > queue.size()) return Fail(kEntryNotFound);
  std::memcpy(queue.Slot(queue.OrderAt(queue.pointer_)), queue.buffer_.data(), queue.buffer_.size());
  return Succeed();
}

int DELETE(Queue& queue) {
  if (queue.pointer_ < 1 || queue.pointer_ > queue.size()) return Fail(kEntryNotFound);
  return DeleteRange(queue, queue.pointer_, 1);
}

int DeleteRange(Queue& queue, std::int64_t first, std::int64_t count) {
  if (first < 1 || count < 0) return Fail(kEntryNotFound);
  queue.pointer_ = 0;
  if (first > queue.size()) return Succeed();
  count = std::min(count, queue.size() - first + 1);
  for (std::int64_t position = first; position < first + count; ++position) {
    queue.FreeSlot(queue.OrderAt(position));
  }
  queue.EraseOrder(first - 1, count);
  return Succeed();
}

int FREE(Queue& queue) {
  queue.EmptyKeepingStorage();
  return Succeed();
}

int ReleaseStorage(Queue& queue) {
  if (queue.size() == 0) queue.ReleaseAll();
  return Succeed();
}

std::size_t StorageBytes(const Queue& queue) {
  return (queue.chunks_.size() * queue.slot_size_ << queue.chunk_shift_) +
         queue.order_.capacity() * sizeof(std::uint32_t) +
         queue.free_slots_.capacity() * sizeof(std::uint32_t);
}

void CLEAR(Queue& queue) { CLEAR(queue.record()); }

std::int64_t RECORDS(const Queue& queue) { return queue.size(); }

std::int64_t POINTER(const Queue& queue) { return queue.pointer_; }

// Sorting moves compact (key, slot) pairs instead of comparing through the slots, whose
// records lie all over the arena: the sort then runs on sequential memory, and goes back to
// the records only where the keys (cut to Width bytes) tie and are not exact. `record_of`
// gives the record image of a slot. False when there is no memory for the keys.
template <std::size_t Width, typename RecordOf>
bool SortByKeys(const Layout& layout, std::span<const int> fields, std::size_t key_size,
                bool exact, std::span<std::uint32_t> order, RecordOf record_of) {
  struct Keyed {
    unsigned char key[Width];
    std::uint32_t slot;
  };
  std::vector<Keyed> keyed;
  std::vector<unsigned char> key;
  try {
    keyed.resize(order.size());
    key.resize(std::max(key_size, Width));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    keyed[i].slot = order[i];
    const std::byte* record = record_of(order[i]);
    std::size_t at = 0;
    for (int n : fields) {
      if (at >= Width) break;
      const FieldInfo& field = layout.field(n < 0 ? -n : n);
      codec::WriteSortKey(field, record + field.offset, field.total_size(), n < 0, &key[at]);
      at += codec::SortKeySize(field, field.total_size());
    }
    std::memcpy(keyed[i].key, key.data(), Width);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    const int order_of_keys = std::memcmp(a.key, b.key, Width);
    if (order_of_keys != 0 || exact) return order_of_keys < 0;
    return RecordLess(layout, fields, record_of(a.slot), record_of(b.slot));
  });
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = keyed[i].slot;
  return true;
}

int SORT(Queue& queue, std::span<const int> fields) {
  const Layout& layout = queue.layout();
  if (!ValidFields(layout, fields)) return Fail(kInvalidFieldType);
  queue.pointer_ = 0;
  std::size_t key_size = 0;
  bool exact = true;
  for (int n : fields) {
    const FieldInfo& field = layout.field(n < 0 ? -n : n);
    key_size += codec::SortKeySize(field, field.total_size());
    exact = exact && !(field.type == FieldType::PString && !codec::IsRaw(field, field.total_size()));
  }
  const std::span<std::uint32_t> order(queue.order_.data() + queue.begin_,
                                       static_cast<std::size_t>(queue.size()));
  const auto record_of = [&queue](std::uint32_t slot) -> const std::byte* { return queue.Slot(slot); };
  bool sorted = false;
  if (key_size <= 8) {
    sorted = SortByKeys<8>(layout, fields, key_size, exact, order, record_of);
  } else if (key_size <= 16) {
    sorted = SortByKeys<16>(layout, fields, key_size, exact, order, record_of);
  } else if (key_size <= 32) {
    sorted = SortByKeys<32>(layout, fields, key_size, exact, order, record_of);
  } else {
    sorted = SortByKeys<64>(layout, fields, key_size, exact && key_size <= 64, order, record_of);
  }
  if (!sorted) {  // no memory for the keys: sort the order itself
    std::stable_sort(queue.order_.begin() + queue.begin_, queue.order_.begin() + queue.end_,
                     [&](std::uint32_t a, std::uint32_t b) {
                       return RecordLess(layout, fields, queue.Slot(a), queue.Slot(b));
                     });
  }
  return Succeed();
}

std::string_view WHO(const Queue& queue, int n) { return WHO(queue.record(), n); }
Any WHAT(Queue& queue, int n, int k) { return WHAT(queue.record(), n, k); }
bool ISGROUP(const Queue& queue, int n) { return ISGROUP(queue.record(), n); }
int HOWMANY(const Queue& queue, int n) { return HOWMANY(queue.record(), n); }
Group GETGROUP(Queue& queue, int n) { return GETGROUP(queue.record(), n); }

}  // namespace rt
