// table_pipeline.cpp - the inserter thread of a table load and the chunks of record images
// that the reader hands it (table_pipeline.h).
#include "mapper/internal/table_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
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

// Chunks handed over and not yet taken by the inserter; the reader waits beyond them.
constexpr std::size_t kMaxWaitingChunks = 3;
// A chunk holds at most this many bytes of images (and at most one commit batch).
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;

}  // namespace

// Record images in the order they were read, with the document offset of each.
struct TablePipeline::Chunk {
  std::vector<std::byte> images;
  std::vector<std::int64_t> offsets;
  std::size_t count = 0;
};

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

  // The inserter thread: opens the table, adds the chunks as they come, commits in batches.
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
  enum class Opened { kWaiting, kYes, kNo } opened_ = Opened::kWaiting;
  std::deque<std::unique_ptr<Chunk>> full_;    // handed over, oldest first
  std::vector<std::unique_ptr<Chunk>> spare_;  // added, for the reader to fill again
  bool closing_ = false;                       // nothing more will be handed over
  bool keep_ = true;  // at closing: commit the open batch (false: roll it back)
  bool failed_ = false;
  Failure failure_;
  std::thread thread_;

 private:
  // Adds one chunk; false (failure_ set, open batch rolled back) when a record fails.
  bool AddChunk(rt::File& table, const Chunk& chunk);
  bool EndBatch(std::int64_t offset);
  void Fail(std::int64_t offset);

  std::shared_ptr<const rt::Layout> layout_;
  std::string table_name_;
  std::string name_;
  std::vector<rt::KeyInfo> keys_;
  std::int64_t commit_every_;
  std::size_t record_size_;
  // Inserter state.
  std::int64_t added_ = 0;
  std::int64_t in_batch_ = 0;
  std::int64_t last_offset_ = 0;
  bool in_transaction_ = false;
  bool logout_failed_ = false;
};

void TablePipeline::Shared::Run() {
  rt::File table(layout_, table_name_, name_);
  for (const rt::KeyInfo& key : keys_) {
    (void)table.AddKey(key.label, key.fields,
                       (key.unique ? rt::kKeyUnique : 0) | (key.primary ? rt::kKeyPrimary : 0));
  }
  const bool opened = rt::OPEN(table, rt::kOpenShared) == 0;
  {
    std::lock_guard lock(mutex_);
    opened_ = opened ? Opened::kYes : Opened::kNo;
  }
  changed_.notify_all();
  if (!opened) return;
  bool good = true;
  for (;;) {
    std::unique_ptr<Chunk> chunk;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !full_.empty() || closing_; });
      if (full_.empty()) break;  // closing, and every chunk handed over is added
      chunk = std::move(full_.front());
      full_.pop_front();
    }
    changed_.notify_all();
    good = AddChunk(table, *chunk);
    {
      std::lock_guard lock(mutex_);
      chunk->count = 0;
      spare_.push_back(std::move(chunk));
      failed_ = !good;
    }
    changed_.notify_all();
    if (!good) break;
  }
  if (good && in_transaction_) {
    bool keep = true;
    {
      std::lock_guard lock(mutex_);
      keep = keep_;
    }
    if (keep) {
      good = EndBatch(last_offset_);
    } else {
      rt::ROLLBACK();
      in_transaction_ = false;
    }
  }
  rt::CLOSE(table);
  std::lock_guard lock(mutex_);
  failed_ = !good;
}

bool TablePipeline::Shared::AddChunk(rt::File& table, const Chunk& chunk) {
  // The records go to the table straight from the chunk's images, as many at a time as the
  // open batch still takes (AddRecords may store several with one statement).
  for (std::size_t i = 0; i < chunk.count;) {
    if (!in_transaction_ && !logout_failed_) {
      // As the driver does: a batch that cannot have its own transaction is added without.
      if (rt::LOGOUT(1, table) == 0) {
        in_transaction_ = true;
      } else {
        logout_failed_ = true;
      }
    }
    const std::size_t records = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(chunk.count - i), commit_every_ - in_batch_));
    std::size_t added = 0;
    const int code = rt::AddRecords(table, chunk.images.data() + i * record_size_, records, &added);
    added_ += static_cast<std::int64_t>(added);
    in_batch_ += static_cast<std::int64_t>(added);
    i += added;
    if (code != 0) {
      last_offset_ = chunk.offsets[i];
      Fail(last_offset_);
      return false;
    }
    last_offset_ = chunk.offsets[i - 1];
    if (in_batch_ >= commit_every_) {
      in_batch_ = 0;
      if (!EndBatch(last_offset_)) return false;
    }
  }
  return true;
}

bool TablePipeline::Shared::EndBatch(std::int64_t offset) {
  if (!in_transaction_) return true;
  in_transaction_ = false;  // a failed commit has rolled the transaction back
  if (rt::COMMIT() == 0) return true;
  Fail(offset);
  return false;
}

void TablePipeline::Shared::Fail(std::int64_t offset) {
  failure_ = {rt::ERRORCODE(), std::string(rt::ERROR()), offset, added_};
  if (in_transaction_) {
    rt::ROLLBACK();
    in_transaction_ = false;
  }
}

// ---- The reader's side ---------------------------------------------------------------------

bool TablePipeline::Suits(const rt::File& file) {
  const std::string_view name = file.name();
  return file.is_open() && file.MemoCount() == 0 && file.BlobCount() == 0 && !name.empty() &&
         name != ":memory:" && !rt::IsServerDatabaseName(name);
}

std::unique_ptr<TablePipeline> TablePipeline::Start(const rt::File& file,
                                                    std::int64_t commit_every) {
  const std::size_t record_size = file.record().size();
  if (commit_every <= 0 || record_size == 0) return nullptr;
  auto shared = std::make_unique<Shared>(file, commit_every, record_size);
  try {
    shared->thread_ = std::thread([s = shared.get()] { s->Run(); });
  } catch (const std::system_error&) {
    return nullptr;  // no thread to be had: the caller inserts as before
  }
  bool opened = false;
  {
    std::unique_lock lock(shared->mutex_);
    shared->changed_.wait(lock, [&] { return shared->opened_ != Shared::Opened::kWaiting; });
    opened = shared->opened_ == Shared::Opened::kYes;
  }
  if (!opened) {
    shared->thread_.join();
    return nullptr;
  }
  const std::size_t chunk_records = static_cast<std::size_t>(std::clamp<std::int64_t>(
      commit_every, 1,
      static_cast<std::int64_t>(std::max<std::size_t>(1, kChunkBytes / record_size))));
  return std::unique_ptr<TablePipeline>(
      new TablePipeline(std::move(shared), record_size, chunk_records));
}

TablePipeline::TablePipeline(std::unique_ptr<Shared> shared, std::size_t record_size,
                             std::size_t chunk_records)
    : shared_(std::move(shared)), record_size_(record_size), chunk_records_(chunk_records) {
  filling_ = shared_->NewChunk(chunk_records_);
}

TablePipeline::~TablePipeline() {
  if (!ended_) Abandon();
}

bool TablePipeline::Add(const std::byte* image, std::int64_t offset) {
  Chunk& chunk = *filling_;
  std::memcpy(chunk.images.data() + chunk.count * record_size_, image, record_size_);
  chunk.offsets[chunk.count] = offset;
  if (++chunk.count < chunk_records_) return true;
  return HandOver();
}

bool TablePipeline::HandOver() {
  Shared& s = *shared_;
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
    if (keep && filling_ != nullptr && filling_->count > 0) s.full_.push_back(std::move(filling_));
    s.closing_ = true;
    s.keep_ = keep;
  }
  s.changed_.notify_all();
  s.thread_.join();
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
