// reader_record.cpp - the load driver's record completion: a record read in full is
// validated and stored in the bound group, queue or table; table storage inserts or
// updates by primary key and commits in batches.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/internal/reader_driver.h"
#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "platform/error.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/transaction.h"

namespace zelt {

namespace {

constexpr std::string_view kMaxRecordsText = "records exceeds MaxNumberOfRecords property";

}  // namespace

// ---- Record completion -----------------------------------------------------------------------

LoadDriver::Next LoadDriver::RecordEnds(size_t end_tag) {
  if (x_.StoreWholeRecord) {
    x_.CurrentTag = x_._pRecordBoundary;
    if (x_.SetFieldPointer(x_.CurrentTag) == 0) {
      x_.CDataUsed = 0;  // the record's text is taken as it stands
      x_.markup_in_text_ = false;
      data_start_ = last_start_pos_ + 1;
      data_end_ = std::max(end_tag, data_start_);
      if (FoundDataClose() == Next::kStop) return Next::kStop;
    }
  }
  return SaveAwayRecord();
}

// The element just ended may carry a memo's or a blob's name: such a field receives its
// decoded text whatever field the element matched.
LoadDriver::Next LoadDriver::StoreExtras(bool* matched) {
  const LONG base = x_._InternalLoadFields;
  auto store = [&](LONG entry, int field) {
    if (!internal::EqualsLower(TrimRight(x_.CurrentTag), x_._pFieldName[entry])) {
      return Next::kGoOn;
    }
    *matched = true;
    x_.CurrentField = rt::ANY::Value({});
    x_.assigning_extra_ = true;
    const Next next = FoundDataClose();
    x_.assigning_extra_ = false;
    x_.F->SetValue(field, internal::BlobValue(x_, field, x_.CurrentField.Text()));
    return next;
  };
  if (x_.DontUseMemos == 0) {
    x_.CurrentField.Release();
    for (LONG m = 1; m <= num_memos_; ++m) {
      if (store(base + m, -m) == Next::kStop) return Next::kStop;
    }
  }
  if (x_.DontUseBlobs == 0) {
    x_.CurrentField.Release();
    for (LONG b = 1; b <= num_blobs_; ++b) {
      if (store(base + num_memos_ + b, -(num_memos_ + b)) == Next::kStop) return Next::kStop;
    }
  }
  return Next::kGoOn;
}

LoadDriver::Next LoadDriver::SaveAwayRecord() {
  x_.Log("ZeltXML.Load.SaveAwayrecord", "End of record found");
  x_._LastPointer = 0;
  x_.CurrentTag.clear();
  in_record_ = false;
  // The second reading of a stored record (update mode with memos) was validated at its
  // first reading: the hook sees each record once.
  if ((Queue() || Table()) && !update_this_record_) {
    const LONG verdict = x_.ValidateRecord();
    if (verdict == 1) {
      x_._ClearError();
      x_.Log("ZeltXML.Load 6 ", "Validate returned Out Of Range");
      stopped_by_ = LoadReport::Stop::kValidate;
      stopped_at_ = x_pos_;
      if (Table()) CommitOpenBatch();  // a failed commit leaves its error as the result
      return Next::kStop;
    }
    if (verdict == 2) {
      x_.CurrentFieldNumber = 0;
      x_.Log("ZeltXML.Load.SaveAwayRecord 6a ", "Validate returned RecordFiltered");
      return Next::kGoOn;
    }
    if (x_.drop_records_) {
      x_.CurrentFieldNumber = 0;
      return Next::kGoOn;
    }
  }
  if (x_._UseGroup) {
    CountStored();
    return Next::kGoOn;  // the group keeps the values
  }
  if (Queue()) {
    x_.AddQueueRecord(0);
    x_.CurrentFieldNumber = 0;
    CountStored();
    if (x_.MaxNumberOfRecords > 0 && rt::RECORDS(*x_.Q) >= x_.MaxNumberOfRecords) {
      x_._ClearError();
      x_.Log("ZeltXML.Load 9 ", kMaxRecordsText);
      stopped_by_ = LoadReport::Stop::kLimit;
      stopped_at_ = x_pos_;
      return Next::kStop;
    }
    return Next::kGoOn;
  }
  if (Table()) return StoreInTable();
  return Next::kGoOn;
}

void LoadDriver::CountStored() {
  const LONG stored = ++x_.load_report_.RecordsStored;
  if (x_.record_observer_) x_.record_observer_(stored);
}

LoadDriver::Next LoadDriver::LimitReached(const char* method) {
  stopped_by_ = LoadReport::Stop::kLimit;
  stopped_at_ = x_pos_;
  x_.Log(method, kMaxRecordsText);
  x_._ClearError();
  CommitOpenBatch();
  return Next::kStop;
}

LoadDriver::Next LoadDriver::StoreInTable() {
  rt::File& file = *x_.F;
  auto limit_reached = [&]() {
    return x_.MaxNumberOfRecords > 0 && rt::RECORDS(file) >= x_.MaxNumberOfRecords;
  };
  if (!x_.UpdateFileOnLoad || !pk_found_) {
    if (pipeline_ != nullptr) return HandToPipeline();
    x_.InsertFileRecord();
    x_.CurrentFieldNumber = 0;
    if (HandleTransactionError() == Next::kStop) return Next::kStop;
    NoteAdded();
    CountStored();
    ++num_file_records_;
    if (limit_reached()) return LimitReached("ZeltXML.Load 8 ");
    return FlushRecords();
  }
  if (replacing_) {  // the table writes it over the record of the same primary key, if any
    x_.InsertFileRecord();
    x_.CurrentFieldNumber = 0;
    if (HandleTransactionError() == Next::kStop) return Next::kStop;
    CountStored();
    ++num_file_records_;
    return FlushRecords();
  }
  if (update_this_record_) {  // the second reading of a stored record is complete
    x_.UpdateFileRecord();
    if (HandleTransactionError() == Next::kStop) return Next::kStop;
    CountStored();
    ++num_file_records_;
    update_this_record_ = false;
    x_.watch_values_ = true;
    return FlushRecords();
  }
  SaveRecord();
  if (rt::GET(file, primary_key_) != 0) {
    RestoreRecord();  // the record as read, whatever the lookup left in the buffer
    x_.InsertFileRecord();
    if (rt::ERRORCODE() == rt::kDuplicateKey) UpdateAddedMeanwhile();
    if (HandleTransactionError() == Next::kStop) return Next::kStop;
    CountStored();
    ++num_file_records_;
    if (limit_reached()) return LimitReached("ZeltXML.Load 7 ");
    return FlushRecords();
  }
  if (there_are_memos_) {
    // Read the record's content again over the stored record, memos and blobs included,
    // so that what the document leaves out keeps its stored value.
    update_this_record_ = true;
    x_.watch_values_ = false;  // the values were counted at the first reading
    x_.BeginRecordValues();    // arrays given by repeated elements fill again from the first
    in_record_ = true;
    x_pos_ = last_start_pos_;
    rewound_ = true;
    if (record_attr_end_ > record_attr_start_) {
      x_.ParseAttr(static_cast<LONG>(record_attr_start_ + 1), static_cast<LONG>(record_attr_end_));
    }
    return Next::kGoOn;
  }
  RestoreRecord();
  x_.UpdateFileRecord();
  if (HandleTransactionError() == Next::kStop) return Next::kStop;
  CountStored();
  ++num_file_records_;
  return FlushRecords();
}

LoadDriver::Next LoadDriver::HandleTransactionError() {
  const int code = rt::ERRORCODE();
  if (code == 0) return Next::kGoOn;
  const std::string text =
      "Transaction Error " + std::string(rt::ERROR()) + " " + std::to_string(code);
  x_.Log("ZeltXML.Load 11 ", text);
  x_._SetError(code, text);
  if (code == rt::kDuplicateKey) TakeRefusedRecord();
  if (in_transaction_) {
    rt::ROLLBACK();
    in_transaction_ = false;
  }
  return Next::kStop;
}

LoadDriver::Next LoadDriver::FlushRecords() {
  if (num_file_records_ < x_.CommitFileRecords) return Next::kGoOn;
  num_file_records_ = 0;
  if (logout_failed_) return Next::kGoOn;
  if (CommitOpenBatch() == Next::kStop) return Next::kStop;
  if (StartPipeline()) return Next::kGoOn;
  BeginBatch();
  if (rt::LOGOUT(1, *x_.F) == 0) {
    in_transaction_ = true;
  } else {
    logout_failed_ = true;
  }
  return Next::kGoOn;
}

LoadDriver::Next LoadDriver::CommitOpenBatch() {
  if (pipeline_ != nullptr) return EndPipeline(true);
  if (logout_failed_ || !in_transaction_) return Next::kGoOn;
  rt::COMMIT();
  in_transaction_ = false;  // a failed commit has rolled the transaction back
  return HandleTransactionError();
}

// ---- The pipeline ----------------------------------------------------------------------------

bool LoadDriver::StartPipeline() {
  if (pipeline_tried_) return false;
  pipeline_tried_ = true;
  if (replaced_.others || (x_.UpdateFileOnLoad && pk_found_) || x_.MaxNumberOfRecords > 0 ||
      !internal::TablePipeline::Suits(*x_.F)) {
    return false;
  }
  pipeline_ = internal::TablePipeline::Start(*x_.F, x_.CommitFileRecords);
  stored_before_pipeline_ = x_.load_report_.RecordsStored;
  return pipeline_ != nullptr;
}

LoadDriver::Next LoadDriver::HandToPipeline() {
  x_.CurrentFieldNumber = 0;
  if (!pipeline_->Add(x_.F->record().data(), Base() + static_cast<std::int64_t>(x_pos_))) {
    return EndPipeline(false);
  }
  CountStored();
  return Next::kGoOn;
}

LoadDriver::Next LoadDriver::EndPipeline(bool keep) {
  const std::unique_ptr<internal::TablePipeline> pipeline = std::move(pipeline_);
  if (keep ? pipeline->Finish() : (pipeline->Abandon(), pipeline->failure().code == 0)) {
    return Next::kGoOn;
  }
  // An insert failed: as HandleTransactionError reports it, for the record it failed on
  // (the reader may have read on meanwhile; an error of its own came later in the document).
  const internal::TablePipeline::Failure& failure = pipeline->failure();
  const std::string text = "Transaction Error " + failure.text + " " + std::to_string(failure.code);
  x_.Log("ZeltXML.Load 11 ", text);
  x_._SetError(failure.code, text);
  x_.load_report_.RecordsStored = stored_before_pipeline_ + static_cast<LONG>(failure.added);
  refused_end_ = failure.offset;
  return Next::kStop;
}

// ---- Deferred key checks ---------------------------------------------------------------------

// Only a load that runs its own transactions, and so rolls back at its first failure, lets
// the table check its ADDs in batches; each ADD stays one call of InsertFileRecord. In update
// mode the table may merge the records by primary key itself, when that is what GET, then
// PUT or ADD would do: each record replaces the stored one whole (no memos or blobs, whose
// stored values a PUT keeps), the record count is not watched, and the class stores records
// as ZeltXML does.
void LoadDriver::DeferChecks() {
  if (!in_transaction_) return;
  rt::File& file = *x_.F;
  if (!x_.UpdateFileOnLoad || !pk_found_) {
    if (rt::DeferAddChecks(file, rt::AddChecks::kDeferred)) deferred_.file = &file;
    return;
  }
  if (file.MemoCount() + file.BlobCount() != 0 || x_.MaxNumberOfRecords > 0 || replaced_.stores)
    return;
  if (rt::DeferAddChecks(file, rt::AddChecks::kDeferredReplacing)) {
    deferred_.file = &file;
    replacing_ = true;
  }
}

LoadDriver::DeferredChecks::~DeferredChecks() {
  if (file != nullptr) (void)rt::DeferAddChecks(*file, rt::AddChecks::kEach);
}

void LoadDriver::BeginBatch() {
  added_.clear();
  added_base_ = 0;
}

void LoadDriver::NoteAdded() {
  if (deferred_.file == nullptr) return;
  if (added_.size() == 2 * kAddedKept) {
    added_.erase(added_.begin(), added_.begin() + kAddedKept);
    added_base_ += static_cast<std::int64_t>(kAddedKept);
  }
  added_.push_back({x_.load_report_.RecordsStored, Base() + static_cast<std::int64_t>(x_pos_)});
}

// A refusal found when the batch reached the database: the report tells the record refused,
// as when each ADD is checked at once (the records stored before it, where it ended).
void LoadDriver::TakeRefusedRecord() {
  if (deferred_.file == nullptr) return;
  const std::int64_t failed = rt::FailedAdd(*deferred_.file) - added_base_;
  if (failed < 1 || failed > static_cast<std::int64_t>(added_.size())) return;
  const AddedRecord& record = added_[static_cast<std::size_t>(failed - 1)];
  x_.load_report_.RecordsStored = record.stored_before;
  refused_end_ = record.end;
}

void LoadDriver::FindPK() {
  pk_found_ = false;
  for (int key = 1; key <= x_.F->KeyCount(); ++key) {
    if (x_.F->KeyIsPrimary(key)) {
      primary_key_ = key;
      pk_found_ = true;
      return;
    }
  }
}

// A key another writer added after the lookup (the ADD waited for that writer's commit) is
// updated all the same: the stored record is found by the key again and written over with
// the record as read, memos and blobs included. A few tries, as the key may come and go.
void LoadDriver::UpdateAddedMeanwhile() {
  rt::File& file = *x_.F;
  std::vector<std::string> memos;
  for (int m = 1; m <= file.MemoCount() + file.BlobCount(); ++m) memos.emplace_back(file.Value(-m));
  for (int attempt = 0; attempt < 3 && rt::ERRORCODE() == rt::kDuplicateKey; ++attempt) {
    const bool stored = rt::GET(file, primary_key_) == 0;
    RestoreRecord();
    for (int m = 1; m <= static_cast<int>(memos.size()); ++m) {
      (void)file.SetValue(-m, memos[static_cast<std::size_t>(m - 1)]);
    }
    if (stored) {
      x_.UpdateFileRecord();
    } else {
      x_.InsertFileRecord();
    }
  }
}

void LoadDriver::SaveRecord() {
  const rt::Group& record = x_.R;
  sav_record_.assign(record.data(), record.data() + record.size());
}

void LoadDriver::RestoreRecord() {
  if (sav_record_.empty()) return;
  rt::CopyRecord(x_.R, sav_record_.data(), sav_record_.size());
}

void LoadDriver::ClearRecordBuffer() {
  if (Queue()) {
    rt::CLEAR(*x_.Q);
  } else if (Table()) {
    rt::CLEAR(*x_.F);
  }
}

}  // namespace zelt
