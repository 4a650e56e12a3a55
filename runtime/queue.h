// Queues: in-memory lists of records of one layout, with a record buffer.
//
// The program works on the buffer (record()) and moves records between it and the entries:
// ADD copies the buffer in as a new entry, GET copies an entry out into the buffer, PUT
// writes the buffer back over the current entry. Positions count from 1.
//
// Storage: entries are record images in one arena of fixed-size slots (chunks of about
// 1 MB), so adding an entry allocates nothing in the common case and a queue of millions of
// entries costs its records' bytes plus 4 to 8 bytes of order per entry. Deleted entries'
// slots are reused by later adds. FREE empties the queue but keeps its storage, as
// std::vector::clear keeps its capacity: a queue emptied for the next load fills the memory
// it already holds (no allocations, no pages faulted in again, slots handed out in address
// order); ReleaseStorage or the destructor gives it back. The order is an index of
// slot numbers with free room at both ends: adding or deleting at either end is O(1), in the
// middle it moves the nearer part of the index (never records).
//
// Every operation sets the calling thread's error state (error.h): 0 on success,
// kEntryNotFound (30) for a position or key that names no entry, kNoMemory (8) when memory
// runs out (the queue is then unchanged). Each returns the same code as well.
//
// Thread safety: a queue is used by one thread at a time.
#ifndef STRATUS_RUNTIME_QUEUE_H_
#define STRATUS_RUNTIME_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/any.h"
#include "runtime/group.h"

namespace rt {

class Queue {
 public:
  // An empty queue of `layout` (not null), its buffer cleared.
  explicit Queue(std::shared_ptr<const Layout> layout);
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  Queue(Queue&& other) noexcept;
  Queue& operator=(Queue&& other) noexcept;

  // The record buffer.
  const Group& record() const { return buffer_.group(); }
  const Layout& layout() const { return *buffer_.layout(); }
  const std::shared_ptr<const Layout>& shared_layout() const { return buffer_.layout(); }

  // Number of entries.
  std::int64_t size() const { return end_ - begin_; }

  // The bytes of entry `position` (1..size()), read-only, without copying it to the buffer.
  const std::byte* EntryData(std::int64_t position) const;

 private:
  friend int ADD(Queue&);
  friend int ADD(Queue&, std::int64_t);
  friend int GET(Queue&, std::int64_t);
  friend int GET(Queue&, std::span<const int>);
  friend int PUT(Queue&);
  friend int DELETE(Queue&);
  friend int FREE(Queue&);
  friend int ReleaseStorage(Queue&);
  friend std::size_t StorageBytes(const Queue&);
  friend int SORT(Queue&, std::span<const int>);
  friend int DeleteRange(Queue&, std::int64_t, std::int64_t);
  friend std::int64_t POINTER(const Queue&);

  std::byte* Slot(std::uint32_t slot) const;
  bool NewSlot(std::uint32_t* slot);
  void FreeSlot(std::uint32_t slot) noexcept;
  bool InsertOrder(std::int64_t index, std::uint32_t slot);
  void EraseOrder(std::int64_t index, std::int64_t count);
  std::uint32_t& OrderAt(std::int64_t position) { return order_[begin_ + position - 1]; }
  void ReleaseAll();
  void EmptyKeepingStorage() noexcept;

  Record buffer_;
  std::uint32_t slot_size_ = 1;     // bytes per slot (the record size, at least 1)
  unsigned chunk_shift_ = 0;        // slots per chunk = 1 << chunk_shift_
  std::vector<std::byte*> chunks_;  // platform::Allocate'd, each (1 << chunk_shift_) slots
  std::uint32_t slots_used_ = 0;    // slots handed out from the chunks, ever
  std::vector<std::uint32_t> free_slots_;
  std::vector<std::uint32_t> order_;  // slot of each entry, entries in order_[begin_, end_)
  std::int64_t begin_ = 0;
  std::int64_t end_ = 0;
  std::int64_t pointer_ = 0;        // position of the current entry; 0 when none
};

// Adds the buffer as the last entry; POINTER becomes its position.
int ADD(Queue& queue);

// Adds the buffer as entry `position` (1 = first); a position past the end appends. A
// position below 1 fails with kEntryNotFound.
int ADD(Queue& queue, std::int64_t position);

// Copies entry `position` into the buffer and makes it current; kEntryNotFound (buffer and
// current entry unchanged) when there is no such entry.
int GET(Queue& queue, std::int64_t position);

// Finds the first entry (from position 1) whose key fields equal the buffer's, copies it
// into the buffer and makes it current; kEntryNotFound when none does. Field numbers are
// those of the record (a minus sign is ignored). Strings compare exactly (a CSTRING up to
// its zero byte), numbers by value, groups and whole arrays byte for byte. The search is
// linear in the number of entries. A key field number that names no field fails with
// kEntryNotFound.
int GET(Queue& queue, std::span<const int> key_fields);
inline int GET(Queue& queue, std::initializer_list<int> key_fields) {
  return GET(queue, std::span<const int>(key_fields.begin(), key_fields.size()));
}

// Writes the buffer over the current entry; kEntryNotFound when there is none.
int PUT(Queue& queue);

// Deletes the current entry; afterwards there is no current entry. kEntryNotFound when
// there is none.
int DELETE(Queue& queue);

// Deletes `count` entries from `first` on (the part past the end is ignored); no current
// entry afterwards. kEntryNotFound when first < 1 or count < 0.
int DeleteRange(Queue& queue, std::int64_t first, std::int64_t count);

// Deletes all entries and keeps their storage for the entries added next (as
// std::vector::clear keeps its capacity); the buffer is kept as it is. Never fails.
int FREE(Queue& queue);

// Gives back the storage of an empty queue (what FREE kept); a queue that holds entries is
// left as it is. Never fails.
int ReleaseStorage(Queue& queue);

// Bytes of storage the queue holds for entries and their order, in use or kept.
std::size_t StorageBytes(const Queue& queue);

// Clears the record buffer (record_services.h's CLEAR). Does not touch the error state.
void CLEAR(Queue& queue);

// Number of entries.
std::int64_t RECORDS(const Queue& queue);

// Position of the current entry (the last one added, got or put); 0 when none.
std::int64_t POINTER(const Queue& queue);

// Sorts the entries on `fields` (record field numbers, the first the most significant; a
// negative number sorts that field descending). The sort is stable: equal entries keep their
// order. Comparisons as for GET by key, strings byte by byte as unsigned bytes (STRING with
// its blanks, so "AB" sorts before "ABC"). No current entry afterwards. A field number that
// names no field (or 0) fails with kInvalidFieldType and leaves the order as it was.
int SORT(Queue& queue, std::span<const int> fields);
inline int SORT(Queue& queue, std::initializer_list<int> fields) {
  return SORT(queue, std::span<const int>(fields.begin(), fields.size()));
}

// Field reflection on the queue's record buffer (see record_services.h).
std::string_view WHO(const Queue& queue, int n);
Any WHAT(Queue& queue, int n, int k = 0);
bool ISGROUP(const Queue& queue, int n);
int HOWMANY(const Queue& queue, int n);
Group GETGROUP(Queue& queue, int n);

}  // namespace rt

#endif  // STRATUS_RUNTIME_QUEUE_H_
