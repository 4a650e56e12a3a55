// table_xml.cpp - stratus-xml's conventions on the engine's hooks.
#include "cli/table_xml.h"

#include <algorithm>

namespace cli {

using zelt::LONG;

// Element by element, loads and saves run on the engine's own paths: this class replaces
// none of the operations they take over (see mapper/zelt_xml.h).
static_assert(!zelt::kReplacedOperations<TableXml>.tags &&
              !zelt::kReplacedOperations<TableXml>.match &&
              !zelt::kReplacedOperations<TableXml>.assign &&
              !zelt::kReplacedOperations<TableXml>.writer_slots);

TableXml::TableXml(const BuiltLayout& layout) : layout_(layout) {
  // Names are the document's: kept as spelled, colons and all.
  TagCase = 2;
  DontReplaceColons = 1;
  repeat_array_elements_ = true;
  record_observer_ = [this](std::int64_t records) {
    records_ = records;
    if (on_record) on_record(records);
  };
}

std::int64_t TableXml::unmatched() const {
  const zelt::LoadReport& report = LastLoadReport();
  return std::int64_t{report.UnmatchedElements} + report.UnmatchedAttributes.Count;
}

std::vector<std::string> TableXml::unmatched_names() const {
  const zelt::LoadReport& report = LastLoadReport();
  std::vector<std::string> names = report.UnmatchedNames;
  for (const std::string& name : report.UnmatchedAttributes.Names) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

void TableXml::PrepareSave() {
  records_ = 0;
  record_attribute_fields_.clear();
  for (int field : layout_.attribute_fields()) {
    ColumnDisabled[static_cast<std::size_t>(field)] = 1;
    record_attribute_fields_.push_back(field);
  }
}

void TableXml::SaveTweakFieldSettings() {
  const auto& memos = layout_.memo_names();
  for (std::size_t m = 0; m < memos.size() && DontUseMemos == 0; ++m) {
    const std::size_t entry = static_cast<std::size_t>(_InternalSaveFields) + m + 1;
    if (entry > static_cast<std::size_t>(zelt::kMaxFields)) break;
    _sFieldName[entry] = memos[m];
    _sFieldNameLen[entry] = static_cast<LONG>(memos[m].size());
  }
}

}  // namespace cli
