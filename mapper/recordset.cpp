// recordset.cpp - the record-set utilities of ZeltXML: count, add from values, get or set
// a field by name, copy to and from another group, queue or table, trim a queue, remove
// sorted duplicates.
//
// Every operation holds the object's lock (ZeltLock) from start to end; the lock is
// re-entrant, so AddRecord -> TruncateIfNeeded -> FastDelete each take it again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "platform/error.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "platform/stop.h"
#include "runtime/table.h"
#include "runtime/transaction.h"

namespace zelt {

namespace {

// Values AddRecord takes, and fields RemoveDuplicatesAfterSort compares, at most.
constexpr LONG kMaxAddValues = 20;
constexpr LONG kMaxCompareFields = 20;
// Characters of a field's text that RemoveDuplicatesAfterSort compares.
constexpr std::size_t kCompareWidth = 256;
// Seconds a Copy into a table waits for the database's write lock.
constexpr int kCopyLockWaitSeconds = 1;

constexpr std::string_view kNoFileText =
    "Error, copying failed. The file handle was null - no file is associated with the object.";
constexpr std::string_view kNotAQueueText =
    "The object is not bound to a queue: Init it with the queue before calling ";
constexpr std::string_view kNoRecordText =
    "Error, copying failed. No group, queue or table is bound to the object.";

// Refuses an operation on Q when the binding is not a queue (any more): the queue it was
// bound to may be gone. 100, or 0 when a queue is bound.
LONG RefuseUnlessQueue(ZeltXML& xml, std::string_view operation) {
  if (xml._UseQueue && xml.Q != nullptr) return 0;
  xml._SetError(100, std::string(kNotAQueueText) + std::string(operation) + "()");
  xml.Log(operation, xml.ErrorStr);
  return 100;
}

std::string Number(std::int64_t value) {
  return std::to_string(value);
}

// Error = the run time's code, ErrorStr = its text; returns the code.
LONG TakeRuntimeError(ZeltXML& xml) {
  return xml._SetError(rt::ERRORCODE(), rt::ERROR());
}

// Logs `message` & the run time's code & ": " & its text under `function`, then takes the
// run time's error into Error.
LONG LogRuntimeError(ZeltXML& xml, std::string_view function, std::string message) {
  const LONG code = rt::ERRORCODE();
  const std::string text(rt::ERROR());
  message.append(Number(code)).append(": ").append(text);
  xml.Log(function, message);
  return xml._SetError(code, text);
}

// ---- Copy(queue) helpers ------------------------------------------------------------------

// Table -> queue: every record in file order, field copy for each field the record has.
LONG CopyTableIntoQueue(ZeltXML& xml, rt::File& file, rt::Queue& target) {
  rt::SET(file);
  while (rt::NEXT(file) == 0) {
    for (int n = 1; !rt::WHO(file, n).empty(); ++n) {
      rt::WHAT(target, n).Assign(rt::WHAT(file, n));
    }
    if (rt::ADD(target) != 0) {
      return LogRuntimeError(xml, "Copy", "Could not add new entry to the passed queue. Error ");
    }
  }
  // NEXT ends at the last record with 33; anything else means the table could not be
  // read to its end, which must not pass for a complete copy.
  if (rt::ERRORCODE() != rt::kRecordNotAvailable) {
    return LogRuntimeError(xml, "Copy", "Could not read the next record of the file. Error ");
  }
  return 0;
}

// Queue -> table, without transaction handling: deletes every record, then adds one per
// entry of `source` by field copy. The first failure ends it and is returned.
LONG ReplaceTableRecords(ZeltXML& xml, rt::File& file, rt::Queue& source) {
  if (rt::EMPTY(file) != 0) {
    return LogRuntimeError(xml, "Copy", "Could not delete old entry from the file. Error : ");
  }
  // Fields the queue does not have must not carry values of a deleted record.
  rt::CLEAR(file);
  const std::int64_t entries = rt::RECORDS(source);
  for (std::int64_t y = 1; y <= entries; ++y) {
    if (rt::GET(source, y) != 0) return TakeRuntimeError(xml);
    for (int n = 1; !rt::WHO(source, n).empty(); ++n) {
      if (rt::WHO(file, n).empty()) {
        xml.Log("ZeltXML.Copy",
                "WARNING: The file has fewer fields than the queue, only the first " +
                    Number(n - 1) + " fields will be copied");
        break;
      }
      rt::WHAT(file, n).Assign(rt::WHAT(source, n));
    }
    rt::ClearError();
    xml.InsertFileRecord();
    if (rt::ERRORCODE() != 0) {
      return LogRuntimeError(xml, "Copy",
                             "Adding a record from the queue to the file failed. Error ");
    }
  }
  return 0;
}

// Queue -> table as one transaction: the table keeps its old records unless every new
// record was stored. Inside a transaction the caller already holds, the copy joins it
// and leaves commit or rollback to the caller.
LONG CopyQueueIntoTable(ZeltXML& xml, rt::File& file, rt::Queue& source) {
  if (rt::InTransaction()) return ReplaceTableRecords(xml, file, source);
  if (rt::LOGOUT(kCopyLockWaitSeconds, file) != 0) {
    return LogRuntimeError(xml, "Copy",
                           "Could not start the transaction to copy into the file. Error ");
  }
  if (ReplaceTableRecords(xml, file, source) != 0) {
    rt::ROLLBACK();
    return xml.Error;
  }
  if (rt::COMMIT() != 0) {
    return LogRuntimeError(xml, "Copy", "Could not commit the copy into the file. Error ");
  }
  return 0;
}

// Queue -> queue by record image. `add` stores the target's buffer as a new entry.
template <class AddEntry>
LONG CopyQueueEntries(ZeltXML& xml, rt::Queue& source, rt::Queue& target, AddEntry add) {
  const std::int64_t entries = rt::RECORDS(source);
  for (std::int64_t y = 1; y <= entries; ++y) {
    if (rt::GET(source, y) != 0) return TakeRuntimeError(xml);
    rt::CopyRecord(target.record(), source.record());
    rt::ClearError();
    add();
    if (rt::ERRORCODE() != 0) return TakeRuntimeError(xml);
  }
  return 0;
}

// Closes a table at the end of the scope when the operation opened it.
class CloseIfOpened {
 public:
  CloseIfOpened() = default;
  ~CloseIfOpened() {
    if (file_ != nullptr) rt::CLOSE(*file_);
  }
  CloseIfOpened(const CloseIfOpened&) = delete;
  CloseIfOpened& operator=(const CloseIfOpened&) = delete;
  void Arm(rt::File& file) { file_ = &file; }

 private:
  rt::File* file_ = nullptr;
};

// ---- RemoveDuplicatesAfterSort helper -------------------------------------------------------

using CompareSet = std::array<std::string, kMaxCompareFields>;

// Fields 1..count of the queue's buffer as texts cut to kCompareWidth characters, without
// trailing blanks (so that a blank-filled comparison is a plain one).
void ReadCompareSet(rt::Queue& queue, LONG count, CompareSet& set) {
  for (LONG f = 0; f < count; ++f) {
    const rt::ANY field = rt::WHAT(queue, static_cast<int>(f + 1));  // owns a number's text
    set[static_cast<std::size_t>(f)].assign(TrimRight(internal::Cut(field.Text(), kCompareWidth)));
  }
}

bool SameSets(const CompareSet& a, const CompareSet& b, LONG count) {
  return std::equal(a.begin(), a.begin() + count, b.begin());
}

}  // namespace

// ============================================================================================
// Counting and adding
// ============================================================================================

LONG ZeltXML::RecordCount() {
  ZeltLock lock(*this);
  if (_UseGroup) return 1;
  if (_UseFile) return F != nullptr ? static_cast<LONG>(rt::RECORDS(*F)) : 0;
  if (_UseQueue) return Q != nullptr ? static_cast<LONG>(rt::RECORDS(*Q)) : 0;
  return 0;
}

LONG ZeltXML::AddRecord(const rt::ANY* p_F1, const rt::ANY* p_F2, const rt::ANY* p_F3,
                        const rt::ANY* p_F4, const rt::ANY* p_F5, const rt::ANY* p_F6,
                        const rt::ANY* p_F7, const rt::ANY* p_F8, const rt::ANY* p_F9,
                        const rt::ANY* p_F10, const rt::ANY* p_F11, const rt::ANY* p_F12,
                        const rt::ANY* p_F13, const rt::ANY* p_F14, const rt::ANY* p_F15,
                        const rt::ANY* p_F16, const rt::ANY* p_F17, const rt::ANY* p_F18,
                        const rt::ANY* p_F19, const rt::ANY* p_F20) {
  ZeltLock lock(*this);
  if (_UseGroup) {
    Error = -400;
    return Error;
  }
  // A binding whose structure is missing has nowhere to add to: _Check reports it.
  if ((_UseFile && F == nullptr) || (_UseQueue && Q == nullptr)) {
    _ClearError();
    _Check();
    return Error;
  }
  if (_UseQueue) TruncateIfNeeded();  // makes room; its result is not ours
  _ClearError();
  if (_InternalAddFields > kMaxAddValues) _InternalAddFields = kMaxAddValues;

  const std::array<const rt::ANY*, kMaxAddValues> values = {
      p_F1,  p_F2,  p_F3,  p_F4,  p_F5,  p_F6,  p_F7,  p_F8,  p_F9,  p_F10,
      p_F11, p_F12, p_F13, p_F14, p_F15, p_F16, p_F17, p_F18, p_F19, p_F20};
  // Fields 1, 2, ... take the values given, up to the first one left out.
  auto fill = [&](const rt::Group& record) {
    for (LONG x = 1; x <= _InternalAddFields && values[static_cast<std::size_t>(x - 1)]; ++x) {
      rt::WHAT(record, static_cast<int>(x)).Assign(*values[static_cast<std::size_t>(x - 1)]);
    }
  };

  if (_UseFile) {
    rt::CLEAR(*F);
    fill(F->record());
    rt::ClearError();
    InsertFileRecord();
    if (rt::ERRORCODE() != 0) {
      TakeRuntimeError(*this);
      Log("AddRecord", ErrorStr);
    }
  } else if (_UseQueue) {
    rt::CLEAR(*Q);
    fill(Q->record());
    rt::ClearError();
    AddQueueRecord(InverseAddOrder ? 1 : 0);
    // A queue that could not take the entry (no memory) must not pass for success.
    if (rt::ERRORCODE() != 0) {
      TakeRuntimeError(*this);
      Log("AddRecord", ErrorStr);
    }
  }
  return Error;
}

// ============================================================================================
// Fields by name
// ============================================================================================

namespace {

// The load name of field y for GetValue and SetValue. After a load these are the names the
// reader matched (_pFieldName). Before any load the table is empty; the names are then made
// the way the reader makes them (run-time name, lower case, _RemovePrefix, 79 characters),
// so that fields can be found by name on an object that never loaded.
std::string_view LoadNameOf(ZeltXML& xml, LONG y, bool have_load_names, std::string& work) {
  if (have_load_names) return TrimRight(xml._pFieldName[static_cast<std::size_t>(y)]);
  std::string_view name;
  const int n = static_cast<int>(y);
  if (xml._UseGroup) {
    name = rt::WHO(xml.G, n);
  } else if (xml._UseFile) {
    name = rt::WHO(xml.R, n);
  } else if (xml._UseQueue && xml.Q != nullptr) {
    name = rt::WHO(*xml.Q, n);
  }
  internal::AssignLower(work, TrimRight(name));
  xml._RemovePrefix(work);
  if (work.size() > kNameSize) work.resize(kNameSize);
  return TrimRight(work);
}

// Whether a field's load name is p_Field (any case); if so, `field` receives a reference
// to the first such field (null with a view bound).
bool FindFieldByName(ZeltXML& xml, std::string_view p_Field, LONG p_Dim, rt::ANY& field) {
  std::string wanted;
  internal::AssignLower(wanted, TrimRight(p_Field));
  const LONG count = std::min(xml._InternalFieldCount, kMaxFields);
  bool have_load_names = false;
  for (LONG y = 1; y <= count && !have_load_names; ++y) {
    have_load_names = !TrimRight(xml._pFieldName[static_cast<std::size_t>(y)]).empty();
  }
  std::string work;
  for (LONG y = 1; y <= count; ++y) {
    if (!internal::EqualsLower(LoadNameOf(xml, y, have_load_names, work), wanted)) continue;
    const int n = static_cast<int>(y);
    if (xml._UseGroup) {
      field = rt::WHAT(xml.G, n);
    } else if (xml._UseFile) {
      field = rt::WHAT(xml.R, n, static_cast<int>(p_Dim));
    } else if (xml._UseQueue && xml.Q != nullptr) {
      field = rt::WHAT(*xml.Q, n);
    } else {
      field = rt::ANY();
    }
    return true;
  }
  return false;
}

}  // namespace

rt::ANY ZeltXML::GetValue(std::string_view p_Field, LONG p_Dim) {
  ZeltLock lock(*this);
  rt::ANY field;
  if (!FindFieldByName(*this, p_Field, p_Dim, field)) return rt::ANY::Value("");
  return field;
}

LONG ZeltXML::SetValue(std::string_view p_Field, std::string_view p_Value, LONG p_Dim) {
  ZeltLock lock(*this);
  rt::ANY field;
  if (!FindFieldByName(*this, p_Field, p_Dim, field)) return -1;
  field.Assign(p_Value);
  return 0;
}

// ============================================================================================
// Copy
// ============================================================================================

LONG ZeltXML::Copy(const rt::Group& p_Group, BYTE p_Direction) {
  ZeltLock lock(*this);
  _ClearError();
  _Check();
  if (Error != 0) return Error;
  // The bound record: the group, or the record buffer of a bound table or queue.
  const rt::Group& bound = internal::BoundRecord(*this);
  if (bound.is_null()) return _SetError(100, kNoRecordText);
  if (p_Group.is_null()) return 0;
  if (p_Direction == 0) {
    rt::CopyRecord(p_Group, bound);
  } else {
    rt::CopyRecord(bound, p_Group);
  }
  return Error;
}

LONG ZeltXML::Copy(rt::Queue& p_Queue, BYTE p_Direction) {
  ZeltLock lock(*this);
  _ClearError();
  _Check();
  if (Error != 0) return Error;

  if (_UseFile) {
    if (F == nullptr) return _SetError(-12, kNoFileText);
    CloseIfOpened closer;
    if (rt::STATUS(*F) == 0) {
      if (rt::OPEN(*F, rt::kOpenShared) != 0) {
        TakeRuntimeError(*this);
        _SetError(Error, "Failed to open the Table (File) to add to (" + ErrorStr + ")");
        Log("Copy", ErrorStr);
        return Error;
      }
      closer.Arm(*F);
    }
    if (p_Direction == 0) {
      rt::FREE(p_Queue);
      rt::CLEAR(p_Queue);
      CopyTableIntoQueue(*this, *F, p_Queue);
    } else {
      CopyQueueIntoTable(*this, *F, p_Queue);
    }
    return Error;
  }

  if (!_UseQueue || Q == nullptr) return _SetError(100, kNoRecordText);
  // A queue copied onto itself would be emptied before it is read.
  if (&p_Queue == Q) return 0;
  if (p_Direction == 0) {
    rt::FREE(p_Queue);
    rt::CLEAR(p_Queue);
    CopyQueueEntries(*this, *Q, p_Queue, [&] { rt::ADD(p_Queue); });
  } else {
    rt::FREE(*Q);
    rt::CLEAR(*Q);
    CopyQueueEntries(*this, p_Queue, *Q, [&] { AddQueueRecord(0); });
  }
  return Error;
}

// ============================================================================================
// Trimming and de-duplication
// ============================================================================================

LONG ZeltXML::TruncateIfNeeded() {
  ZeltLock lock(*this);
  _ClearError();
  if (_UseGroup) {
    Error = -400;
    return Error;
  }
  if (const LONG refused = RefuseUnlessQueue(*this, "TruncateIfNeeded"); refused != 0) {
    return refused;
  }
  if (MaxNumberOfRecords <= 0) return 0;
  const std::int64_t r = rt::RECORDS(*Q);
  if (r < MaxNumberOfRecords) return 0;
  if (TruncateAtATime == 0) {
    Error = -401;
    return Error;
  }

  if (TempQ == nullptr) {
    for (LONG x = TruncateAtATime; x >= 1; --x) {
      const std::int64_t position = InverseTruncateOrder ? rt::RECORDS(*Q) : x;
      if (rt::GET(*Q, position) == 0) rt::DELETE(*Q);
    }
    return Error;
  }

  rt::STOP("About to Fast Delete " + Number(r));
  if (!InverseTruncateOrder) {
    FastDelete(TruncateAtATime + 1, r);
  } else if (r - TruncateAtATime >= 1) {
    FastDelete(1, static_cast<LONG>(r - TruncateAtATime));
  } else {
    // Removing at least as many as there are: keep none (a keep-end of 0 would mean
    // "up to the last entry" and keep them all).
    FastDelete(static_cast<LONG>(r + 1), static_cast<LONG>(r));
  }
  rt::STOP("End Fast Delete " + Number(rt::RECORDS(*Q)));
  return Error;
}

LONG ZeltXML::FastDelete(LONG p_KeepStart, LONG p_KeepEnd) {
  ZeltLock lock(*this);
  _ClearError();
  _Check();
  if (Error != 0) return Error;
  if (TempQ == nullptr) {
    Error = -300;
    return Error;
  }
  if (const LONG refused = RefuseUnlessQueue(*this, "FastDelete"); refused != 0) return refused;
  const std::int64_t entries = rt::RECORDS(*Q);
  const std::int64_t keep_start = p_KeepStart <= 0 ? 1 : p_KeepStart;
  const std::int64_t keep_end = p_KeepEnd <= 0 ? entries : p_KeepEnd;
  if (keep_end > entries) {
    Error = -301;
    return Error;
  }

  if (TempQ != Q) {  // a scratch queue that is Q itself must not be emptied
    rt::FREE(*TempQ);
    rt::CLEAR(*TempQ);
  }
  if (keep_start > keep_end) {
    rt::FREE(*Q);
    rt::CLEAR(*Q);
    return Error;
  }
  // The entries around the kept range go in two range deletions: the kept entries are
  // neither copied nor moved, and nothing can fail half way.
  if (rt::DeleteRange(*Q, keep_end + 1, entries - keep_end) != 0 ||
      rt::DeleteRange(*Q, 1, keep_start - 1) != 0 || rt::GET(*Q, rt::RECORDS(*Q)) != 0) {
    return TakeRuntimeError(*this);
  }
  return Error;
}

LONG ZeltXML::RemoveDuplicatesAfterSort(LONG p_FieldCount) {
  if (_UseFile) return 0;
  ZeltLock lock(*this);
  _ClearError();
  const LONG count = std::min(p_FieldCount, kMaxCompareFields);
  if (count <= 0) return 0;
  if (const LONG refused = RefuseUnlessQueue(*this, "RemoveDuplicatesAfterSort"); refused != 0) {
    return refused;
  }

  // Entry x is read into the set of its parity, so the other set holds the entry after it.
  CompareSet even_fields;
  CompareSet odd_fields;
  const std::int64_t last = rt::RECORDS(*Q);
  for (std::int64_t x = last; x >= 1; --x) {
    if (rt::GET(*Q, x) != 0) {
      Error = -1;
      return Error;
    }
    CompareSet& mine = (x % 2 == 0) ? even_fields : odd_fields;
    const CompareSet& next = (x % 2 == 0) ? odd_fields : even_fields;
    ReadCompareSet(*Q, count, mine);
    if (x == last || !SameSets(mine, next, count)) continue;
    if (rt::DELETE(*Q) != 0) {
      Error = -1;
      return Error;
    }
    DirtyBit = 1;
  }
  return Error;
}

}  // namespace zelt
