// table_pipeline.cpp - the inserter threads of a table load and the chunks of record images
// that the reader hands them (table_pipeline.h).
#include "mapper/internal/table_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "runtime/database_name.h"
#include "runtime/record_services.h"
#include "runtime/transaction.h"

namespace zelt::internal {

namespace {

// Chunks handed over and not yet taken by an inserter; the reader waits beyond them.
constexpr std::size_t kMaxWaitingChunks = 3;
// A chunk holds at most this many bytes of images (and at most one commit batch).
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
// A table on a server takes two batches at once, each on a connection of its own, when a
// batch's images take at most this many bytes: they are kept until the batch is committed,
// as it may have to be added again.
constexpr std::size_t kMostLaneBatchBytes = std::size_t{16} << 20;

}  // namespace

// Record images in the order they were read, with the document offset of each. A chunk
// belongs to one commit batch (batches counted from 0 where the pipeline began).
struct TablePipeline::Chunk {
  std::vector<std::byte> images;
  std::vector<std::int64_t> offsets;
  std::size_t count = 0;
  std::int64_t batch = 0;
  std::int64_t first = 0;   // records handed over before its first one
  bool ends_batch = false;  // the batch's last chunk
};

// The inserters: one thread (a lane) for a file, two for a server's table, each with a File
// of its own and so a connection of its own. A free lane takes the next batch once its
// first chunk waits, adds the batch's records in a transaction of its own and commits it.
// Two lanes keep the file order and the order of the commits thus:
// - a batch adds its first record only after the batch before it has added its last (a
//   server's tables number their rows in ADD order): numbered_;
// - a batch commits only after the batch before it has committed: committed_;
// - a failure that may be the other batch's doing is not taken as the load's: the batch is
//   rolled back and added again alone, once the other batch is out of its way. That is a
//   batch that failed while the one before it was still open (which may yet roll back the
//   key it collided with, or held a lock it waited for), and a first batch held up by a
//   lock (the batch after it may hold it). Its second failure is the load's.
class TablePipeline::Shared {
 public:
  Shared(const rt::File& file, std::int64_t commit_every, std::size_t record_size)
      : layout_(file.shared_layout()),
        table_name_(file.table_name()),
        name_(file.name()),
        commit_every_(commit_every),
        record_size_(record_size) {
    for (int k = 1; k <= file.KeyCount(); ++k) keys_.push_back(file.Key(k));
  }

  // A lane's thread: opens the table, then adds and commits batches as they come.
  void Run();

  // Reader side (under mutex_ where it touches the queue).
  std::unique_ptr<Chunk> NewChunk(std::size_t records) const {
    auto chunk = std::make_unique<Chunk>();
    chunk->images.resize(records * record_size_);
    chunk->offsets.resize(records);
    return chunk;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int opening_ = 0;  // lanes still opening the table
  int lanes_ = 0;    // lanes that opened it
  int go_ = 0;       // 1: the lanes that opened the table go on; -1: they close it again
  std::deque<std::unique_ptr<Chunk>> full_;    // handed over, oldest first
  std::vector<std::unique_ptr<Chunk>> spare_;  // added, for the reader to fill again
  bool closing_ = false;                       // nothing more will be handed over
  bool keep_ = true;  // at closing: commit the open batch (false: roll it back)
  bool failed_ = false;
  Failure failure_;
  std::vector<std::thread> threads_;

 private:
  struct Batch {
    std::int64_t number = 0;
    std::int64_t first = 0;                      // records handed over before its first one
    std::vector<std::unique_ptr<Chunk>> chunks;  // taken and not given back yet
    std::vector<std::int64_t> offsets;           // of each record added in this try
    bool complete = false;  // its last chunk was taken (or the load ended inside it)
    bool transaction = false;
  };
  enum class Outcome { kCommitted, kAgain, kStop };

  // One try at adding and committing the batch; `alone`: a second try, which the batch after
  // it waits for before adding anything. Called and returns with the lock held.
  Outcome Store(rt::File& table, Batch& batch, bool alone, std::unique_lock<std::mutex>& lock);
  // The batch failed (rt::ERRORCODE()) at its record `index`, or at its end (-1); `open`:
  // its transaction is still to be rolled back.
  Outcome Failed(rt::File& table, Batch& batch, std::int64_t index, bool open, bool alone,
                 std::unique_lock<std::mutex>& lock);
  // Rolls the batch's transaction back: it goes out of the way of another, or stops.
  void Undo(Batch& batch, std::unique_lock<std::mutex>& lock);
  void GiveBack(std::unique_ptr<Chunk> chunk);  // under the lock

  std::shared_ptr<const rt::Layout> layout_;
  std::string table_name_;
  std::string name_;
  std::vector<rt::KeyInfo> keys_;
  std::int64_t commit_every_;
  std::size_t record_size_;
  // The lanes' state (under mutex_).
  std::int64_t claimed_ = 0;     // batches taken by a lane
  std::int64_t numbered_ = 0;    // batches whose records are all added, in order
  std::int64_t committed_ = 0;   // batches committed
  std::int64_t yield_to_ = -1;   // a batch to be added again alone: the one after gives way
  std::set<std::int64_t> open_;  // batches with an open transaction
};

void TablePipeline::Shared::Run() {
  rt::File table(layout_, table_name_, name_);
  for (const rt::KeyInfo& key : keys_) {
    (void)table.AddKey(key.label, key.fields,
                       (key.unique ? rt::kKeyUnique : 0) | (key.primary ? rt::kKeyPrimary : 0));
  }
  const bool opened = rt::OPEN(table, rt::kOpenShared) == 0;
  std::unique_lock lock(mutex_);
  --opening_;
  if (opened) ++lanes_;
  changed_.notify_all();
  if (!opened) return;
  changed_.wait(lock, [&] { return go_ != 0; });
  while (go_ > 0) {
    changed_.wait(lock, [&] {
      return failed_ || (full_.empty() ? closing_ : full_.front()->batch == claimed_);
    });
    if (failed_ || full_.empty()) break;
    Batch batch;
    batch.number = claimed_++;
    batch.first = full_.front()->first;
    bool alone = false;
    Outcome outcome;
    while ((outcome = Store(table, batch, alone, lock)) == Outcome::kAgain) alone = true;
    for (std::unique_ptr<Chunk>& chunk : batch.chunks) GiveBack(std::move(chunk));
    changed_.notify_all();
    if (outcome == Outcome::kStop) break;
  }
  lock.unlock();
  rt::CLOSE(table);
}

TablePipeline::Shared::Outcome TablePipeline::Shared::Store(rt::File& table, Batch& batch,
                                                            bool alone,
                                                            std::unique_lock<std::mutex>& lock) {
  const std::int64_t b = batch.number;
  changed_.wait(lock, [&] { return failed_ || numbered_ == b; });
  if (failed_) return Outcome::kStop;
  lock.unlock();
  // As the driver does: a batch that cannot have its own transaction is added without.
  batch.transaction = rt::LOGOUT(1, table) == 0;
  if (batch.transaction) (void)rt::DeferAddChecks(table, rt::AddChecks::kDeferred);
  lock.lock();
  if (batch.transaction) open_.insert(b);
  if (numbered_ != b) {
    // A batch before it goes again alone (Failed), and it is to add first.
    Undo(batch, lock);
    changed_.wait(lock, [&] { return failed_ || committed_ == b; });
    return failed_ ? Outcome::kStop : Outcome::kAgain;
  }
  batch.offsets.clear();
  for (std::size_t next = 0;;) {
    if (next == batch.chunks.size()) {
      if (batch.complete) break;
      changed_.wait(lock, [&] { return failed_ || !full_.empty() || closing_; });
      if (failed_) {
        Undo(batch, lock);
        return Outcome::kStop;
      }
      if (full_.empty()) {  // the load ended inside the batch
        batch.complete = true;
        if (keep_) break;
        Undo(batch, lock);  // abandoned: the open batch is undone
        return Outcome::kStop;
      }
      batch.chunks.push_back(std::move(full_.front()));
      full_.pop_front();
      changed_.notify_all();
      batch.complete = batch.chunks.back()->ends_batch;
    }
    Chunk& chunk = *batch.chunks[next];
    lock.unlock();
    std::size_t added = 0;
    const int code = rt::AddRecords(table, chunk.images.data(), chunk.count, &added);
    batch.offsets.insert(batch.offsets.end(), chunk.offsets.begin(),
                         chunk.offsets.begin() + static_cast<std::ptrdiff_t>(chunk.count));
    lock.lock();
    if (code != 0) {
      const auto at = static_cast<std::int64_t>(batch.offsets.size() - chunk.count + added);
      return Failed(table, batch, at, true, alone, lock);
    }
    if (lanes_ == 1) {  // never added again: the chunk goes back at once
      GiveBack(std::move(batch.chunks[next]));
      batch.chunks.erase(batch.chunks.begin() + static_cast<std::ptrdiff_t>(next));
      changed_.notify_all();
    } else {
      ++next;
    }
  }
  // Alone, it keeps the batch after it waiting until it has committed; and a batch before it
  // that goes again alone has taken the turn back.
  if (!alone && numbered_ == b) numbered_ = b + 1;
  changed_.notify_all();
  lock.unlock();
  int code = batch.transaction ? rt::SendAdds(table) : 0;
  lock.lock();
  if (code != 0) return Failed(table, batch, -1, true, alone, lock);
  changed_.wait(lock, [&] { return failed_ || committed_ == b || yield_to_ == b - 1; });
  if (committed_ != b) {
    // A batch before it failed, or goes again alone: this one gives way.
    Undo(batch, lock);
    changed_.wait(lock, [&] { return failed_ || committed_ == b; });
    return failed_ ? Outcome::kStop : Outcome::kAgain;
  }
  lock.unlock();
  code = batch.transaction ? rt::COMMIT() : 0;
  lock.lock();
  if (code != 0) return Failed(table, batch, -1, false, alone, lock);  // rolled back
  open_.erase(b);
  committed_ = b + 1;
  numbered_ = std::max(numbered_, b + 1);
  changed_.notify_all();
  return Outcome::kCommitted;
}

TablePipeline::Shared::Outcome TablePipeline::Shared::Failed(rt::File& table, Batch& batch,
                                                             std::int64_t index, bool open,
                                                             bool alone,
                                                             std::unique_lock<std::mutex>& lock) {
  const std::int64_t b = batch.number;
  // The record named: the one the table says it refused (its keys checked later than its
  // ADD), else the one that failed, else (at the end) the batch's last.
  const auto records = static_cast<std::int64_t>(batch.offsets.size());
  std::int64_t before = index < 0 ? records : index;  // records of the batch added before it
  const std::int64_t refused = batch.transaction ? rt::FailedAdd(table) : 0;
  if (refused >= 1 && refused <= records) before = refused - 1;
  const std::int64_t named = std::min(before, records - 1);
  Failure failure{rt::ERRORCODE(), std::string(rt::ERROR()),
                  named >= 0 ? batch.offsets[static_cast<std::size_t>(named)] : 0,
                  batch.first + before};
  if (!open) batch.transaction = false;  // a failed COMMIT has rolled it back
  Undo(batch, lock);
  if (!alone && lanes_ > 1) {
    if (committed_ != b) {
      // The batch before it is still open. Once that one has committed, this one is the
      // first and goes again alone.
      if (numbered_ == b + 1) numbered_ = b;
      changed_.notify_all();
      changed_.wait(lock, [&] { return failed_ || committed_ == b; });
      return failed_ ? Outcome::kStop : Outcome::kAgain;
    }
    if (failure.code == rt::kFileLocked) {
      // The batch after it may hold the lock: it gives way, and this one goes again alone.
      numbered_ = b;
      yield_to_ = b;
      changed_.notify_all();
      changed_.wait(lock, [&] { return failed_ || open_.count(b + 1) == 0; });
      yield_to_ = -1;
      return failed_ ? Outcome::kStop : Outcome::kAgain;
    }
  }
  if (!failed_) {
    failed_ = true;
    failure_ = std::move(failure);
  }
  changed_.notify_all();
  return Outcome::kStop;
}

void TablePipeline::Shared::Undo(Batch& batch, std::unique_lock<std::mutex>& lock) {
  if (batch.transaction) {
    lock.unlock();
    rt::ROLLBACK();
    lock.lock();
    batch.transaction = false;
  }
  open_.erase(batch.number);
  changed_.notify_all();
}

void TablePipeline::Shared::GiveBack(std::unique_ptr<Chunk> chunk) {
  chunk->count = 0;
  chunk->ends_batch = false;
  spare_.push_back(std::move(chunk));
}

// ---- The reader's side ---------------------------------------------------------------------

bool TablePipeline::Suits(const rt::File& file) {
  const std::string_view name = file.name();
  return file.is_open() && file.MemoCount() == 0 && file.BlobCount() == 0 && !name.empty() &&
         name != ":memory:";
}

std::unique_ptr<TablePipeline> TablePipeline::Start(const rt::File& file,
                                                    std::int64_t commit_every) {
  const std::size_t record_size = file.record().size();
  if (commit_every <= 0 || record_size == 0) return nullptr;
  // Two lanes for a server's table whose batches may be kept until they are committed.
  const bool kept = static_cast<std::uint64_t>(commit_every) <= kMostLaneBatchBytes / record_size;
  const int lanes = rt::IsServerDatabaseName(file.name()) && kept ? 2 : 1;
  auto shared = std::make_unique<Shared>(file, commit_every, record_size);
  Shared& s = *shared;
  std::unique_lock lock(s.mutex_);
  for (int lane = 0; lane < lanes; ++lane) {
    try {
      s.threads_.emplace_back([&s] { s.Run(); });
      ++s.opening_;
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer lanes, or the caller inserts as before
    }
  }
  s.changed_.wait(lock, [&] { return s.opening_ == 0; });
  s.go_ = s.lanes_ > 0 ? 1 : -1;
  lock.unlock();
  s.changed_.notify_all();
  if (s.go_ < 0) {
    for (std::thread& thread : s.threads_) thread.join();
    return nullptr;
  }
  const std::size_t chunk_records = static_cast<std::size_t>(std::clamp<std::int64_t>(
      commit_every, 1,
      static_cast<std::int64_t>(std::max<std::size_t>(1, kChunkBytes / record_size))));
  return std::unique_ptr<TablePipeline>(
      new TablePipeline(std::move(shared), record_size, chunk_records, commit_every));
}

TablePipeline::TablePipeline(std::unique_ptr<Shared> shared, std::size_t record_size,
                             std::size_t chunk_records, std::int64_t commit_every)
    : shared_(std::move(shared)),
      record_size_(record_size),
      chunk_records_(chunk_records),
      commit_every_(commit_every) {
  filling_ = shared_->NewChunk(chunk_records_);
}

TablePipeline::~TablePipeline() {
  if (!ended_) Abandon();
}

bool TablePipeline::Add(const std::byte* image, std::int64_t offset) {
  Chunk& chunk = *filling_;
  std::memcpy(chunk.images.data() + chunk.count * record_size_, image, record_size_);
  chunk.offsets[chunk.count] = offset;
  ++chunk.count;
  if (++in_batch_ == commit_every_) {
    in_batch_ = 0;
    chunk.ends_batch = true;
  } else if (chunk.count < chunk_records_) {
    return true;
  }
  return HandOver();
}

bool TablePipeline::HandOver() {
  Shared& s = *shared_;
  const std::int64_t batch = filling_->batch + (filling_->ends_batch ? 1 : 0);
  const std::int64_t first = filling_->first + static_cast<std::int64_t>(filling_->count);
  {
    std::unique_lock lock(s.mutex_);
    s.changed_.wait(lock, [&] { return s.full_.size() < kMaxWaitingChunks || s.failed_; });
    if (s.failed_) return false;
    s.full_.push_back(std::move(filling_));
    if (!s.spare_.empty()) {
      filling_ = std::move(s.spare_.back());
      s.spare_.pop_back();
    }
  }
  s.changed_.notify_all();
  if (filling_ == nullptr) filling_ = s.NewChunk(chunk_records_);
  filling_->batch = batch;
  filling_->first = first;
  return true;
}

bool TablePipeline::End(bool keep) {
  if (ended_) return !shared_->failed_;
  ended_ = true;
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex_);
    // Abandoned, the records of the open batch are rolled back: those not handed over yet
    // need not be added first.
    if (keep && filling_ != nullptr && filling_->count > 0) {
      filling_->ends_batch = true;
      s.full_.push_back(std::move(filling_));
    }
    s.closing_ = true;
    s.keep_ = keep;
  }
  s.changed_.notify_all();
  for (std::thread& thread : s.threads_) thread.join();
  if (s.failed_) failure_ = s.failure_;
  return !s.failed_;
}

bool TablePipeline::Finish() {
  return End(true);
}

void TablePipeline::Abandon() {
  (void)End(false);
}

}  // namespace zelt::internal
