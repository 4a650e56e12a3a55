// writer_fields.cpp - ZeltXML: writing one field table entry, and the output buffer.
//
// Every write appends at BinDataLen. The driver keeps _MaxRecordSizeXML bytes free before
// each record; on top of that each routine here reserves the room it needs, so a record
// larger than that room grows the buffer instead of running past its end.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "mapper/internal/base64.h"
#include "mapper/internal/writer_escape.h"
#include "mapper/zelt_xml.h"
#include "platform/files.h"
#include "runtime/layout.h"

namespace zelt {
namespace {

// Equality of two short texts (element names), without a library call.
inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

// ---- output buffer ------------------------------------------------------------------------

char* ZeltXML::GrowOutput(std::size_t bytes) {
  if (BinDataLen < 0) BinDataLen = 0;
  const auto used = static_cast<std::size_t>(BinDataLen);
  const auto capacity = static_cast<std::size_t>(std::max<LONG>(BinDataCapacity, 0));
  if (BinData != nullptr && used + bytes <= capacity) return BinData + used;
  std::size_t grown = std::max<std::size_t>({capacity * 2, used + bytes, 4096});
  if (grown > static_cast<std::size_t>(INT32_MAX)) grown = used + bytes;
  if (grown > static_cast<std::size_t>(INT32_MAX)) {
    output_failed_ = true;
    return nullptr;
  }
  auto* fresh = static_cast<char*>(rt::Allocate(grown));
  if (fresh == nullptr) {
    output_failed_ = true;
    return nullptr;
  }
  if (BinData != nullptr && used > 0) std::memcpy(fresh, BinData, used);
  if (_MemoryAllocated) rt::Release(BinData);
  BinData = fresh;
  BinDataCapacity = static_cast<LONG>(grown);
  _MemoryAllocated = 1;
  return BinData + used;
}

void ZeltXML::PutOutput(std::string_view text) {
  char* out = ReserveOutput(text.size());
  if (out == nullptr) return;
  std::memcpy(out, text.data(), text.size());
  BinDataLen += static_cast<LONG>(text.size());
}

void ZeltXML::PutBlanks(LONG count) {
  if (count <= 0) return;
  char* out = ReserveOutput(static_cast<std::size_t>(count));
  if (out == nullptr) return;
  std::memset(out, ' ', static_cast<std::size_t>(count));
  BinDataLen += count;
}

// ---- tags ---------------------------------------------------------------------------------

std::string_view ZeltXML::WrittenName(LONG p_x) const {
  const std::string& name = _sFieldName[p_x];
  const auto len = static_cast<std::size_t>(std::max<LONG>(_sFieldNameLen[p_x], 0));
  return std::string_view(name).substr(0, std::min(len, name.size()));
}

// Writes N, or N "__" k for an array element, at `out`; returns the bytes written.
static std::size_t PutTagName(char* out, std::string_view name, LONG dimension, LONG element) {
  std::memcpy(out, name.data(), name.size());
  std::size_t n = name.size();
  if (dimension >= 1) {
    out[n++] = '_';
    out[n++] = '_';
    n += writer::FormatCount(out + n, element);
  }
  return n;
}

std::string_view ZeltXML::AttributeText(LONG p_x) const {
  if (_sFieldNameAttributeLen[p_x] <= 0) return {};
  const std::string& text = _sFieldNameAttribute[p_x];
  return std::string_view(text).substr(
      0, std::min<std::size_t>(static_cast<std::size_t>(_sFieldNameAttributeLen[p_x]),
                               text.size()));
}

void ZeltXML::_WriteStartTag(LONG p_x, LONG p_DimCounter, LONG p_CRLF) {
  if (_sFieldNameLen[p_x] < 1 || _sFieldNameLen[p_x] + _Indent + 2 < 1) return;
  const std::string_view name = WrittenName(p_x);
  const std::string_view attribute = AttributeText(p_x);
  const std::size_t indent = _Indent > 0 ? static_cast<std::size_t>(_Indent) : 0;
  const LONG crlf = p_CRLF != 0 ? 1 : 0;
  const bool cached = _Dimension[p_x] < 1 && static_cast<std::size_t>(p_x) < tag_texts_.size();
  if (cached) {
    TagText& tag = tag_texts_[static_cast<std::size_t>(p_x)];
    if (tag.open_indent != _Indent || tag.open_crlf != crlf || !SameText(tag.open_name, name) ||
        !SameText(tag.open_attribute, attribute)) {
      tag.open_name.assign(name);
      tag.open_attribute.assign(attribute);
      tag.open_indent = _Indent;
      tag.open_crlf = crlf;
      tag.open.assign(indent, ' ');
      tag.open += '<';
      tag.open += name;
      if (!attribute.empty()) {
        tag.open += ' ';
        tag.open += attribute;
      }
      tag.open += crlf ? ">\r\n" : ">";
    }
    PutOutput(tag.open);
    return;
  }
  char* out = ReserveOutput(indent + name.size() + attribute.size() + 32);
  if (out == nullptr) return;
  char* p = out;
  std::memset(p, ' ', indent);
  p += indent;
  *p++ = '<';
  p += PutTagName(p, name, _Dimension[p_x], p_DimCounter);
  if (!attribute.empty()) {
    *p++ = ' ';
    std::memcpy(p, attribute.data(), attribute.size());
    p += attribute.size();
  }
  *p++ = '>';
  if (crlf) {
    *p++ = '\r';
    *p++ = '\n';
  }
  BinDataLen += static_cast<LONG>(p - out);
}

void ZeltXML::_WriteEndTag(LONG p_x, LONG p_DimCounter, LONG p_Indent) {
  if (_sFieldNameLen[p_x] < 1) return;
  const std::string_view name = WrittenName(p_x);
  const bool line = _SaveOneLinePerItem == 0;
  const std::size_t indent = (line && p_Indent > 0) ? static_cast<std::size_t>(p_Indent) : 0;
  const bool cached = _Dimension[p_x] < 1 && static_cast<std::size_t>(p_x) < tag_texts_.size();
  if (cached) {
    TagText& tag = tag_texts_[static_cast<std::size_t>(p_x)];
    if (tag.close_indent != static_cast<LONG>(indent) || tag.close_line != (line ? 1 : 0) ||
        !SameText(tag.close_name, name)) {
      tag.close_name.assign(name);
      tag.close_indent = static_cast<LONG>(indent);
      tag.close_line = line ? 1 : 0;
      tag.close.assign(indent, ' ');
      tag.close += "</";
      tag.close += name;
      tag.close += line ? ">\r\n" : ">";
    }
    PutOutput(tag.close);
    return;
  }
  char* out = ReserveOutput(indent + name.size() + 32);
  if (out == nullptr) return;
  char* p = out;
  std::memset(p, ' ', indent);
  p += indent;
  *p++ = '<';
  *p++ = '/';
  p += PutTagName(p, name, _Dimension[p_x], p_DimCounter);
  *p++ = '>';
  if (line) {
    *p++ = '\r';
    *p++ = '\n';
  }
  BinDataLen += static_cast<LONG>(p - out);
}

// ---- values -------------------------------------------------------------------------------

// Whether ValueText(text) is not empty, looking from the front: a text mostly starts with
// a character that is neither blank nor NUL.
static bool HasValueText(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\0') return true;
  }
  return false;
}

void ZeltXML::NoteBadCharacter(LONG p_x, std::uint32_t code) {
  if (save_fault_ != 0) return;
  save_fault_ = kBadCharacterError;
  save_fault_text_ = "Record " + std::to_string(save_record_) + ", field " + std::to_string(p_x) +
                     " (" + std::string(WrittenName(p_x)) +
                     "): the value holds a character that XML cannot carry (code " +
                     std::to_string(code) + ")";
}

void ZeltXML::_WriteCurrentField(LONG p_x) {
  if (IsBase64Entry(p_x)) {
    // A blob's bytes as they are, trailing blanks and NULs included.
    const std::string_view bytes = CurrentField.Text();
    char* out = ReserveOutput(base64::EncodedSize(bytes.size()));
    if (out == nullptr) return;
    BinDataLen += static_cast<LONG>(base64::Encode(bytes.data(), bytes.size(), out));
    return;
  }
  const rt::FieldInfo* field = CurrentField.Field();
  std::string_view text;
  if (pending_field_ != nullptr && field == pending_field_ &&
      CurrentField.data() == pending_bytes_) {
    text = pending_text_;
  } else if (field != nullptr && !rt::IsStringType(field->type)) {
    text = CurrentField.Text();  // a number's text has no padding
  } else {
    text = writer::ValueText(CurrentField.Text());
  }
  pending_field_ = nullptr;
  bool cdata = SaveAsCData[p_x] == 1;
  char* out =
      ReserveOutput(text.size() * (cdata ? writer::kMaxCDataGrowth : writer::kMaxGrowth) + 16);
  if (out == nullptr) return;
  const auto format = std::bit_cast<writer::ValueFormat>(value_format_);
  const bool replace = format.replace_bad;
  char* p = out;
  if (cdata) {
    std::memcpy(p, "<![CDATA[", 9);
    p += 9;
  }
  std::uint32_t bad = 0;
  std::size_t written;
  if (_NoEncodeDecode) {
    written = writer::CopyChecked(text.data(), text.size(), p, replace, &bad);
  } else if (cdata) {
    written = writer::EscapeCData(text.data(), text.size(), p, format, &bad);
    if (written == writer::kNeedsText) {
      // The section cannot hold the text in this encoding: it goes out as text.
      cdata = false;
      p = out;
      written = writer::EscapeText(text.data(), text.size(), p, format, true, &bad);
    }
  } else {
    written = writer::EscapeText(text.data(), text.size(), p, format,
                                 SaveAsCData[p_x] == 0 && SaveAsBase64[p_x] == 0, &bad);
  }
  if (written == writer::kFailed) {
    NoteBadCharacter(p_x, bad);
    return;
  }
  p += written;
  if (cdata) {
    std::memcpy(p, "]]>", 3);
    p += 3;
  }
  BinDataLen += static_cast<LONG>(p - out);
}

// Whether `text` holds nothing but blanks, tabs and line ends.
static bool IsBlankText(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// ---- one entry ----------------------------------------------------------------------------

void ZeltXML::SaveCurrentFieldToXML(LONG p_x, LONG p_DimCounter) {
  const bool suppress = ColumnDisabled[p_x] != 0 || _Over[p_x] != 0;
  // An array field is one entry of its group: it is counted after its last element.
  const bool last_element = p_DimCounter == 0 || p_DimCounter >= _Dimension[p_x];
  if (_sGroupLen[p_x] != 0) {
    // A group that is not written, or that would nest deeper than the stack holds, opens
    // no level: its members stand at the enclosing level, and its own entry is counted
    // there now so that the enclosing group still closes after its last member.
    if (suppress || _GroupLevel >= kMaxGroupLevels) {
      if (_GroupLevel > 0) CloseFinishedGroups();
      return;
    }
    _WriteStartTag(p_x, p_DimCounter, 1);
    ++_GroupLevel;
    _GroupFields[_GroupLevel] = _sGroupLen[p_x];
    _GroupName[_GroupLevel] = p_x;
    _Indent += IndentBy;
    return;
  }
  if (IsGroupEntry(p_x)) {
    // A group of which no member is written: an empty element, never its storage.
    if (!suppress) {
      _WriteStartTag(p_x, p_DimCounter, 0);
      _WriteEndTag(p_x, p_DimCounter, 0);
    }
    if (_GroupLevel > 0 && last_element) CloseFinishedGroups();
    return;
  }
  // An array's element written as the array repeated: under the array's own name, and
  // not at all when its text is blank.
  const bool repeated = p_DimCounter != 0 && repeat_array_elements_;
  if (repeated && !suppress) {
    if (!IsBlankText(CurrentField.Text())) {
      const LONG dimension = _Dimension[p_x];
      _Dimension[p_x] = 0;
      WriteFieldElement(p_x, p_DimCounter);
      _Dimension[p_x] = dimension;
    }
  } else if (!suppress) {
    WriteFieldElement(p_x, p_DimCounter);
  }
  if (_GroupLevel > 0 && last_element) CloseFinishedGroups();
}

// The entry's element: start tag, value and end tag (the start tag alone for an empty
// text with DontSaveBlankStrings).
void ZeltXML::WriteFieldElement(LONG p_x, LONG p_DimCounter) {
  // A number always has a text; only a text can be empty. The text of a text field is
  // handed on to _WriteCurrentField, which takes it while CurrentField still refers to
  // that field (the view is into the record's own bytes).
  const rt::FieldInfo* field = CurrentField.Field();
  const bool text_field = field != nullptr && rt::IsStringType(field->type);
  bool has_text;
  if (field != nullptr) {
    if (text_field) pending_text_ = writer::ValueText(CurrentField.Text());
    has_text = !text_field || !pending_text_.empty();
  } else {
    has_text =
        IsBase64Entry(p_x) ? !CurrentField.Text().empty() : HasValueText(CurrentField.Text());
  }
  if (DontSaveBlankStrings == 0 || has_text) {
    _WriteStartTag(p_x, p_DimCounter, 0);
    if (has_text) {
      if (text_field) {
        pending_field_ = field;
        pending_bytes_ = CurrentField.data();
      }
      _WriteCurrentField(p_x);
      pending_field_ = nullptr;
    }
    _WriteEndTag(p_x, p_DimCounter, 0);
  }
}

void ZeltXML::CloseFinishedGroups() {
  if (_GroupLevel > kMaxGroupLevels) _GroupLevel = kMaxGroupLevels;
  for (LONG level = _GroupLevel; level >= 1; --level) {
    if (--_GroupFields[level] > 0) continue;
    if (level != _GroupLevel) continue;  // only the innermost level can be finished
    --_GroupLevel;
    _Indent -= IndentBy;
    _WriteEndTag(_GroupName[level], 0, _Indent);
    for (LONG outer = level - 1; outer >= 1; --outer) --_GroupFields[outer];
  }
}

}  // namespace zelt
