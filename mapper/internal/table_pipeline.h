// table_pipeline.h - the inserts of a table load on a thread of their own, so that reading
// the document and storing its records overlap. Internal to the mapper (reader_record.cpp).
//
// The load driver reads records into the table's record buffer as always; once its first
// batch is committed, it may hand each further record's image to a TablePipeline instead of
// inserting it. The pipeline's inserter thread opens the same table again (a File of the
// same declaration, shared, on a connection of its own, which nothing else uses), adds the
// records in the order they were handed over and commits every `commit_every` of them, as
// the driver would have: a failure rolls back the open batch and keeps the batches committed
// before it. A table on a server has two inserter threads, each with its own connection, so
// that the server works on two batches at once; they add the batches' records in the order
// handed over and commit the batches in turn (table_pipeline.cpp). At most a few chunks of
// images wait between the threads, so memory stays bounded whatever the document's size.
//
// Threads: every member function is called by the thread that started the pipeline; only
// the chunk queue is shared with the inserters, under its mutex.
#ifndef STRATUS_MAPPER_TABLE_PIPELINE_H_
#define STRATUS_MAPPER_TABLE_PIPELINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/table.h"

namespace zelt::internal {

class TablePipeline {
 public:
  // Why the inserters stopped: the run time's error code and text, the document offset
  // handed over with the record that failed (the one the table names as refused when its
  // keys were checked after its ADD; else, for a failed COMMIT, the batch's last record), and
  // the records added before it (those of the failed batch included).
  struct Failure {
    int code = 0;
    std::string text;
    std::int64_t offset = 0;
    std::int64_t added = 0;
  };

  // Whether a load into `file` may hand its records to a pipeline: a table in a database file
  // or on a server, without memos or blobs (their values are not part of the record image).
  static bool Suits(const rt::File& file);

  // Starts the inserter threads and waits until they have opened the table (one that could
  // not goes without); null when none could (an OPEN of another thread that forbids a second
  // one, say): the caller then inserts the records itself, nothing has changed.
  // `commit_every` > 0.
  static std::unique_ptr<TablePipeline> Start(const rt::File& file, std::int64_t commit_every);

  ~TablePipeline();  // Abandon() unless Finish() ran
  TablePipeline(const TablePipeline&) = delete;
  TablePipeline& operator=(const TablePipeline&) = delete;

  // Takes a copy of the record image `image` (the table's record size) with the document
  // offset that names it. False when the inserter is found to have failed, which is looked
  // at once a chunk is full (failure() says why): the load is to stop.
  [[nodiscard]] bool Add(const std::byte* image, std::int64_t offset);

  // Hands over what is left, waits for the inserter to add it and commit its last batch,
  // and ends the thread. False when the inserter failed (failure() says why).
  [[nodiscard]] bool Finish();

  // Ends the thread after a load that stops on an error of its own: the batches complete
  // when it stopped are added and committed, as the driver would have committed them; the
  // open batch is rolled back.
  void Abandon();

  const Failure& failure() const { return failure_; }

 private:
  struct Chunk;  // record images and their offsets (table_pipeline.cpp)
  class Shared;  // the chunk queue and the inserter's state
  TablePipeline(std::unique_ptr<Shared> shared, std::size_t record_size, std::size_t chunk_records,
                std::int64_t commit_every);
  bool HandOver();
  bool End(bool keep);

  std::unique_ptr<Shared> shared_;
  std::unique_ptr<Chunk> filling_;  // the chunk that Add fills
  std::size_t record_size_;
  std::size_t chunk_records_;
  std::int64_t commit_every_;
  std::int64_t in_batch_ = 0;  // records handed over in the open batch
  Failure failure_;
  bool ended_ = false;
};

}  // namespace zelt::internal

#endif  // STRATUS_MAPPER_TABLE_PIPELINE_H_
