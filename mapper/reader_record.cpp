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
    x_.InsertFileRecord();
    x_.CurrentFieldNumber = 0;
    if (HandleTransactionError() == Next::kStop) return Next::kStop;
    CountStored();
    ++num_file_records_;
    if (limit_reached()) return LimitReached("ZeltXML.Load 8 ");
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
  if (rt::LOGOUT(1, *x_.F) == 0) {
    in_transaction_ = true;
  } else {
    logout_failed_ = true;
  }
  return Next::kGoOn;
}

LoadDriver::Next LoadDriver::CommitOpenBatch() {
  if (logout_failed_ || !in_transaction_) return Next::kGoOn;
  rt::COMMIT();
  in_transaction_ = false;  // a failed commit has rolled the transaction back
  return HandleTransactionError();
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
