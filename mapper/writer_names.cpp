// writer_names.cpp - ZeltXML: the writer's field table (element names, group spans,
// dimensions, overlays, CDATA flags) and the lookup of an entry by its element name.
#include <algorithm>
#include <string>

#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/view.h"

namespace zelt {
namespace {

bool IsTextTypeName(std::string_view type) {
  return type == "STRING" || type == "PSTRING" || type == "CSTRING";
}

void ApplyTagCase(std::string& name, LONG tag_case) {
  if (tag_case == 0) {
    for (char& c : name) c = internal::ToLower(c);
  } else if (tag_case == 1) {
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
  }
}

}  // namespace

void ZeltXML::ExtractNames() {
  _sGroupLen.fill(0);
  group_entry_.assign(static_cast<std::size_t>(kMaxFields) + 1, 0);
  first_base64_entry_ = 0;
  last_base64_entry_ = -1;
  if (LoggingOn) {
    Log("ExtractNames", "Number of fields to save=" + std::to_string(_InternalSaveFields));
  }
  const LONG count = std::min(_InternalSaveFields, kMaxFields);
  for (LONG x = 1; x <= count; ++x) {
    SaveAsCData[x] = 0;
    SaveAsBase64[x] = 0;
    if (ColumnDisabled[x] != 0) {
      if (LoggingOn) {
        Log("ExtractNames", "Field Number " + std::to_string(x) + " " +
                                std::string(TrimRight(_sFieldName[x])) + " is disabled");
      }
      continue;
    }
    if (_UseView) {
      ExtractViewName(x);
    } else if (_UseFile) {
      ExtractTableName(x);
    } else {
      const rt::Group& record = internal::BoundRecord(*this);
      const std::string_view raw = rt::WHO(record, x);
      _sFieldNameLen[x] = static_cast<LONG>(raw.size());
      internal::AssignTrimmed(_sFieldName[x], raw, kWriteNameSize);
      const LONG dimension = rt::HOWMANY(record, x);
      _Dimension[x] = dimension == 1 ? 0 : dimension;
      CurrentField = rt::WHAT(record, x, 0);
      // A field declared over another shares its bytes: it is not written (as in tables).
      _Over[x] = CurrentField.Field() != nullptr && CurrentField.Field()->over != 0 ? 1 : 0;
      // A nested group is always written as a group, whatever SaveStringsAsCData says.
      if (rt::ISGROUP(record, x)) {
        _sGroupLen[x] = _CountFieldsInGroup(rt::GETGROUP(record, x));
        group_entry_[static_cast<std::size_t>(x)] = 1;
      } else if (SaveStringsAsCData && CurrentField.IsString()) {
        SaveAsCData[x] = 1;
      }
    }
    // A group cut short by SaveFields spans only the entries that are written.
    if (_sGroupLen[x] > count - x) _sGroupLen[x] = count - x;
    FinishName(x);
    if (LoggingOn) {
      Log("ExtractNames", "Field " + std::to_string(x) + " Name=" +
                              std::string(TrimRight(_sFieldName[x])) +
                              " GroupLen=" + std::to_string(_sGroupLen[x]) +
                              " Cdata=" + std::to_string(SaveAsCData[x]));
    }
  }
  if (_UseFile && F != nullptr) ExtractExtraNames();
}

void ZeltXML::ExtractTableName(LONG p_x) {
  if (F == nullptr) return;
  const std::string_view raw = rt::WHO(*F, p_x);
  _sFieldNameLen[p_x] = static_cast<LONG>(raw.size());
  internal::AssignTrimmed(_sFieldName[p_x], raw, kWriteNameSize);
  _Dimension[p_x] = F->FieldDimension(p_x);
  _Over[p_x] = F->FieldIsOver(p_x) ? 1 : 0;
  if (rt::ISGROUP(*F, p_x)) {
    _sGroupLen[p_x] = _CountFieldsInGroup(rt::GETGROUP(*F, p_x));
    group_entry_[static_cast<std::size_t>(p_x)] = 1;
  } else if (SaveStringsAsCData && IsTextTypeName(F->FieldTypeName(p_x))) {
    SaveAsCData[p_x] = 1;
  }
}

void ZeltXML::ExtractViewName(LONG p_x) {
  if (V == nullptr) return;
  const int t = V->FieldTable(p_x);
  if (t < 1) return;
  rt::File& table = V->Table(t);
  R = table.record();
  const int n = V->FieldNumber(p_x);
  // Named as the table names it (its external name where one is declared); the colon
  // rule is the driver's, as for a table.
  const std::string_view raw = TrimRight(rt::WHO(table, n));
  _sFieldNameLen[p_x] = static_cast<LONG>(raw.size());
  internal::AssignTrimmed(_sFieldName[p_x], raw, kWriteNameSize);
  _Dimension[p_x] = table.FieldDimension(n);
  _Over[p_x] = table.FieldIsOver(n) ? 1 : 0;
  if (rt::ISGROUP(R, n)) {
    group_entry_[static_cast<std::size_t>(p_x)] = 1;
    // A view lists only the fields it projects: the group spans the view fields that
    // follow it and are its members in the same table.
    const int last_member = n + rt::GETGROUP(R, n).field_count();
    LONG span = 0;
    for (LONG y = p_x + 1; y <= _InternalSaveFields; ++y) {
      const int member = V->FieldNumber(y);
      if (V->FieldTable(y) != t || member <= n || member > last_member) break;
      ++span;
    }
    _sGroupLen[p_x] = span;
  } else if (SaveStringsAsCData && IsTextTypeName(table.FieldTypeName(n))) {
    SaveAsCData[p_x] = 1;
  }
}

void ZeltXML::ExtractExtraNames() {
  _NumMemos = F->MemoCount();
  _NumBlobs = F->BlobCount();
  auto name_extra = [this](LONG entry, int field, LONG as_cdata) {
    if (entry > kMaxFields) return;
    const std::string_view raw = TrimRight(F->FieldLabel(field));
    internal::AssignTrimmed(_sFieldName[entry], raw, kWriteNameSize);
    _sFieldNameLen[entry] = static_cast<LONG>(_sFieldName[entry].size());
    SaveAsCData[entry] = as_cdata ? 1 : 0;
    SaveAsBase64[entry] = 0;
    _sGroupLen[entry] = 0;
    _Dimension[entry] = 0;
    _Over[entry] = 0;
    FinishName(entry);
  };
  if (DontUseMemos == 0) {
    for (LONG m = 1; m <= _NumMemos; ++m) {
      name_extra(_InternalSaveFields + m, -m, SaveMemosAsCData);
    }
  }
  if (DontUseBlobs == 0) {
    for (LONG b = 1; b <= _NumBlobs; ++b) {
      name_extra(_InternalSaveFields + _NumMemos + b, -(_NumMemos + b),
                 BlobsAsBase64 ? 0 : SaveBlobsAsCData);
    }
    if (BlobsAsBase64 && _NumBlobs > 0) {
      first_base64_entry_ = _InternalSaveFields + _NumMemos + 1;
      last_base64_entry_ = std::min(kMaxFields, _InternalSaveFields + _NumMemos + _NumBlobs);
    }
  }
}

// The name rules: prefix removal (or colons as points), then the letter case.
void ZeltXML::FinishName(LONG p_x) {
  std::string& name = _sFieldName[p_x];
  if (RemovePrefix) {
    RemovePrefixInString(name);
    if (name.size() > kWriteNameSize) name.resize(kWriteNameSize);
    _sFieldNameLen[p_x] = static_cast<LONG>(TrimRight(name).size());
  } else if (_ReplaceColons) {
    _ReplaceColonsInString(name);
  }
  if (_sFieldNameLen[p_x] > static_cast<LONG>(kWriteNameSize)) {
    _sFieldNameLen[p_x] = static_cast<LONG>(kWriteNameSize);
  }
  ApplyTagCase(name, TagCase);
}

LONG ZeltXML::GetFieldNumber(std::string_view p_Field) {
  const std::string_view wanted = TrimRight(p_Field);
  if (wanted.empty()) return 0;
  const LONG count = std::min(_InternalSaveFields, kMaxFields);
  for (LONG x = 1; x <= count; ++x) {
    if (internal::EqualsNoCase(TrimRight(_sFieldName[x]), wanted)) return x;
  }
  return 0;
}

}  // namespace zelt
