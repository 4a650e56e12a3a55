// table_xml.cpp - the engine's hooks as stratus-xml fills them.
#include "cli/table_xml.h"

#include <algorithm>
#include <cctype>

#include "platform/error.h"
#include "runtime/record_services.h"
#include "runtime/table.h"

namespace cli {

using zelt::LONG;

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Appends `text` as attribute value content; ISO-8859-1 bytes become UTF-8 when `to_utf8`.
void AppendEscaped(std::string& out, std::string_view text, bool to_utf8) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#9;"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (to_utf8 && byte >= 0x80) {
          out += static_cast<char>(0xC0 | (byte >> 6));
          out += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
          out += c;
        }
      }
    }
  }
}

}  // namespace

TableXml::TableXml(const BuiltLayout& layout) : layout_(layout) {
  array_used_.assign(static_cast<std::size_t>(layout.record()->field_count()) + 1, 0);
  // Names are the document's: kept as spelled, colons and all.
  TagCase = 2;
  DontReplaceColons = 1;
}

bool TableXml::IsArray(LONG field) const {
  const auto& arrays = layout_.array_fields();
  return std::find(arrays.begin(), arrays.end(), field) != arrays.end();
}

LONG TableXml::SetFieldPointer(std::string_view pTag) {
  if (ZeltXML::SetFieldPointer(pTag) != 0) {
    const std::string name(TrimBlanks(pTag));
    // Memos are matched by the reader itself, not here.
    for (const std::string& memo : layout_.memo_names()) {
      if (Lower(memo) == Lower(name)) return 1;
    }
    ++unmatched_[name];
    return 1;
  }
  const rt::FieldInfo* field = CurrentField.Field();
  if (_UseFile && field != nullptr && field->dims > 1 && CurrentField.element() == 0) {
    std::uint32_t& used = array_used_[static_cast<std::size_t>(CurrentFieldNumber)];
    if (used >= field->dims) {
      ++unmatched_[std::string(TrimBlanks(pTag))];
      return 1;
    }
    ++used;
    CurrentField = rt::WHAT(R, static_cast<int>(CurrentFieldNumber), static_cast<int>(used));
  }
  return 0;
}

void TableXml::AssignField(std::string_view pString) {
  const rt::FieldInfo* field = CurrentField.Field();
  if (field != nullptr && field->type == rt::FieldType::String &&
      zelt::TrimRight(pString).size() > CurrentField.size() &&
      std::find(cut_in_record_.begin(), cut_in_record_.end(), CurrentField.data()) ==
          cut_in_record_.end()) {
    // An update may assign a value twice (the stored record's, then the document's): a text
    // is counted once for its place in the record.
    cut_in_record_.push_back(CurrentField.data());
  }
  ZeltXML::AssignField(pString);
}

LONG TableXml::ValidateRecord() {
  if (saving_) {
    ++records_;
    _pRecordBoundaryAttribute = RecordAttributes();
    if (on_record) on_record(records_);
    return 0;
  }
  std::fill(array_used_.begin(), array_used_.end(), 0);
  if (drop_records) CountCutValues();
  return drop_records ? 2 : 0;
}

void TableXml::CountCutValues() {
  cut_values_ += static_cast<std::int64_t>(cut_in_record_.size());
  cut_in_record_.clear();
}

void TableXml::InsertFileRecord() {
  CountCutValues();
  ++records_;
  ZeltXML::InsertFileRecord();
  if (UpdateFileOnLoad != 0 && rt::ERRORCODE() == rt::kDuplicateKey) UpdateAddedMeanwhile();
  if (on_record) on_record(records_);
}

// Under --update, a key that another writer added after the record was looked up (its ADD
// waited for that writer's commit) is updated all the same: the stored record is found by
// the key again and written over with this one. A few tries, as the key may come and go.
void TableXml::UpdateAddedMeanwhile() {
  const int key = F->PrimaryKey();
  if (key == 0) return;
  const std::vector<std::byte> record(R.data(), R.data() + R.size());
  std::vector<std::string> memos;
  for (int m = 1; m <= F->MemoCount() + F->BlobCount(); ++m) memos.emplace_back(F->Value(-m));
  auto restore = [&] {
    rt::CopyRecord(R, record.data(), record.size());
    for (int m = 1; m <= static_cast<int>(memos.size()); ++m) (void)F->SetValue(-m, memos[m - 1]);
  };
  for (int attempt = 0; attempt < 3 && rt::ERRORCODE() == rt::kDuplicateKey; ++attempt) {
    const bool stored = rt::GET(*F, key) == 0;
    restore();
    if (stored) {
      rt::PUT(*F);
    } else {
      rt::ADD(*F);
    }
  }
}

void TableXml::UpdateFileRecord() {
  CountCutValues();
  ++records_;
  ZeltXML::UpdateFileRecord();
  if (on_record) on_record(records_);
}

void TableXml::PrepareSave() {
  saving_ = true;
  records_ = 0;
  for (int field : layout_.attribute_fields()) ColumnDisabled[static_cast<std::size_t>(field)] = 1;
  // The writer decides once per save whether records carry attribute text; the real text
  // is put in place for each record by ValidateRecord.
  _pRecordBoundaryAttribute = layout_.attribute_fields().empty() ? "" : "a=\"\"";
}

std::string TableXml::RecordAttributes() {
  std::string text;
  const bool to_utf8 = _SaveEncodingIsUTF8 != 0 && KeepUTF8 == 0;
  for (int field : layout_.attribute_fields()) {
    if (!text.empty()) text += ' ';
    text += rt::WHO(R, field);
    text += "=\"";
    AppendEscaped(text, zelt::TrimRight(rt::WHAT(R, field).Text()), to_utf8);
    text += '"';
  }
  return text;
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

bool TableXml::BlankElement() const { return TrimBlanks(CurrentField.Text()).empty(); }

// A repeated field's elements are written under the field's own name, and blank ones not at
// all: the tag is written as for a single value.
void TableXml::_WriteStartTag(LONG p_x, LONG p_DimCounter, LONG p_CRLF) {
  if (p_DimCounter == 0 || !IsArray(p_x)) return ZeltXML::_WriteStartTag(p_x, p_DimCounter, p_CRLF);
  if (BlankElement()) return;
  const LONG dimension = _Dimension[p_x];
  _Dimension[p_x] = 0;
  ZeltXML::_WriteStartTag(p_x, p_DimCounter, p_CRLF);
  _Dimension[p_x] = dimension;
}

void TableXml::_WriteEndTag(LONG p_x, LONG p_DimCounter, LONG p_Indent) {
  if (p_DimCounter == 0 || !IsArray(p_x)) return ZeltXML::_WriteEndTag(p_x, p_DimCounter, p_Indent);
  if (BlankElement()) return;
  const LONG dimension = _Dimension[p_x];
  _Dimension[p_x] = 0;
  ZeltXML::_WriteEndTag(p_x, p_DimCounter, p_Indent);
  _Dimension[p_x] = dimension;
}

}  // namespace cli
