// writer_plan.cpp - ZeltXML: the record plan of a save.
//
// A save calls SaveCurrentFieldToXML for every entry of every record, and it calls
// _WriteStartTag, _WriteCurrentField and _WriteEndTag; each of them looks at the entry's
// options and names again. When the object's class keeps all of them (and ValidateRecord and
// SaveBinButDontClose, the other slots a save calls between records) as ZeltXML has them,
// nothing can change those options while the records are written, so the save makes a plan
// once, after the header: per entry the bytes of its start and end tags, with indentation
// and line end, and where its value lies in the record buffer. A record then costs one room
// check, the tags' bytes, the values' text (numbers straight from their bytes with
// std::to_chars, text escaped in one pass) and nothing else. The bytes are those the slots
// would write; an entry the plan has no fast form for (an array, a CDATA or raw value, a
// field with no element name, a view field of no table) is written through
// SaveCurrentFieldToXML.
//
// Records with groups, and any record while a group level is open from an earlier
// operation, are written through the slots.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "mapper/internal/writer_escape.h"
#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/view.h"

namespace zelt {
namespace writer {

enum class PlanKind : std::uint8_t {
  kNone,   // not written (disabled, overlaid, or a group IgnoreGroupTags leaves out)
  kSlots,  // written through SaveCurrentFieldToXML, as without a plan
  kArray,  // an array's elements, each written through SaveCurrentFieldToXML
  // Text, escaped.
  kString,
  kCString,
  kPString,
  // Numbers, straight from their bytes.
  kByte,
  kShort,
  kUShort,
  kLong,
  kULong,
  kReal,
  kSReal,
  // A number in the run time's text form.
  kDecimal,
};

}  // namespace writer
namespace {

using Kind = writer::PlanKind;

// Tags are copied 16 bytes at a time: the tag text ends in this many spare bytes, and the
// room reserved for a record has them too.
constexpr std::size_t kPlanSlack = 16;

// The most bytes a number's text takes (the run time's buffer for it).
constexpr std::size_t kNumberBytes = rt::Any::kNumberTextSize;

Kind KindOf(rt::FieldType type) {
  switch (type) {
    case rt::FieldType::String:
      return Kind::kString;
    case rt::FieldType::CString:
      return Kind::kCString;
    case rt::FieldType::PString:
      return Kind::kPString;
    case rt::FieldType::Byte:
      return Kind::kByte;
    case rt::FieldType::Short:
      return Kind::kShort;
    case rt::FieldType::UShort:
      return Kind::kUShort;
    case rt::FieldType::Long:
      return Kind::kLong;
    case rt::FieldType::ULong:
      return Kind::kULong;
    case rt::FieldType::Real:
      return Kind::kReal;
    case rt::FieldType::SReal:
      return Kind::kSReal;
    case rt::FieldType::Decimal:
      return Kind::kDecimal;
    case rt::FieldType::Group:
      break;
  }
  return Kind::kSlots;
}

bool IsText(Kind kind) {
  return kind == Kind::kString || kind == Kind::kCString || kind == Kind::kPString;
}

// Copies `size` bytes of `from` (which has kPlanSlack readable bytes past them) to `out`
// (which has kPlanSlack bytes of room past them); returns the end of the copy.
inline char* PutTag(char* out, const char* from, std::uint32_t size) {
  for (std::uint32_t i = 0; i < size; i += 16) std::memcpy(out + i, from + i, 16);
  return out + size;
}

template <class T>
inline char* PutNumber(char* out, const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return std::to_chars(out, out + kNumberBytes, value).ptr;
}

// The value text of a text field, as the run time reads it and without its padding.
inline std::string_view TextOf(Kind kind, const std::byte* bytes, std::uint32_t size) {
  const auto* chars = reinterpret_cast<const char*>(bytes);
  std::string_view text;
  if (kind == Kind::kString) {
    text = {chars, size};
  } else if (kind == Kind::kCString) {
    const void* zero = std::memchr(chars, 0, size);
    text = {chars, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - chars) : size};
  } else {
    const auto length = static_cast<std::size_t>(bytes[0]);
    text = {chars + 1, length < size ? length : size - 1};
  }
  return writer::ValueText(text);
}

}  // namespace

bool ZeltXML::MakeRecordPlan(LONG p_RecordBoundaryLen, LONG p_RecordBoundaryLenAttr) {
  plan_.clear();
  plan_tags_.clear();
  if (!WriterSlotsKept() || _GroupLevel != 0) return false;
  const LONG count = std::min(_InternalSaveFields, kMaxFields);
  if (static_cast<std::size_t>(count) + 2 > field_ref_start_.size()) return false;
  const LONG record_indent = _Indent;
  const LONG indent = _Indent + IndentBy;
  const bool line = _SaveOneLinePerItem == 0;

  // The record element's tags: first in the tag text, its end tag after the entries'.
  const std::string_view boundary = TrimRight(_pRecordBoundary);
  if (p_RecordBoundaryLen > 0) {
    plan_tags_.append(static_cast<std::size_t>(std::max<LONG>(record_indent, 0)), ' ');
    plan_tags_ += '<';
    plan_tags_ += boundary;
    if (p_RecordBoundaryLenAttr != p_RecordBoundaryLen) {
      plan_tags_ += ' ';
      plan_tags_ += TrimRight(_pRecordBoundaryAttribute);
    }
    plan_record_open_head_ = static_cast<std::uint32_t>(plan_tags_.size());
    plan_tags_ += line ? ">\r\n" : ">";
  }
  plan_record_open_ = static_cast<std::uint32_t>(plan_tags_.size());
  if (p_RecordBoundaryLen <= 0) plan_record_open_head_ = plan_record_open_;
  std::size_t bytes = plan_tags_.size() + kPlanSlack;

  plan_last_pointed_ = 0;
  plan_last_element_ = 0;
  for (LONG x = 1; x <= count; ++x) {
    if (IgnoreGroupTags && SkipsGroupEntry(x)) continue;
    plan_last_pointed_ = x;
    plan_last_element_ = _Dimension[x] > 0 ? _Dimension[x] : 0;
    const auto at = field_ref_start_[static_cast<std::size_t>(x)];
    if (_sGroupLen[x] != 0 || IsGroupEntry(x)) return false;  // groups nest: through the slots
    PlanEntry entry;
    entry.x = x;
    if (_Dimension[x] > 0) {
      entry.kind = Kind::kArray;
      plan_.push_back(entry);
      continue;
    }
    if (field_ref_start_[static_cast<std::size_t>(x) + 1] != at + 1) return false;
    if (ColumnDisabled[x] != 0 || _Over[x] != 0) {
      plan_.push_back(entry);  // kNone
      continue;
    }
    const rt::Any& value = field_refs_[at];
    const rt::FieldInfo* field = value.Field();
    entry.kind = field != nullptr ? KindOf(field->type) : Kind::kSlots;
    entry.bytes = value.data();
    entry.size = value.size();
    const bool escaped = SaveAsCData[x] == 0 && SaveAsBase64[x] == 0 && _NoEncodeDecode == 0;
    if (IsText(entry.kind) ? !escaped : SaveAsCData[x] == 1) entry.kind = Kind::kSlots;
    if (field != nullptr && field->type == rt::FieldType::Group) return false;
    if (_sFieldNameLen[x] < 1 || _sFieldNameLen[x] + indent + 2 < 1) entry.kind = Kind::kSlots;
    if (entry.kind == Kind::kSlots) {
      plan_.push_back(entry);
      continue;
    }
    const std::string_view name = WrittenName(x);
    const std::string_view attribute = AttributeText(x);
    entry.open_at = static_cast<std::uint32_t>(plan_tags_.size());
    plan_tags_.append(static_cast<std::size_t>(std::max<LONG>(indent, 0)), ' ');
    plan_tags_ += '<';
    plan_tags_ += name;
    if (!attribute.empty()) {
      plan_tags_ += ' ';
      plan_tags_ += attribute;
    }
    plan_tags_ += '>';
    entry.open_size = static_cast<std::uint32_t>(plan_tags_.size()) - entry.open_at;
    entry.close_at = static_cast<std::uint32_t>(plan_tags_.size());
    plan_tags_ += "</";
    plan_tags_ += name;
    plan_tags_ += line ? ">\r\n" : ">";
    entry.close_size = static_cast<std::uint32_t>(plan_tags_.size()) - entry.close_at;
    bytes += entry.open_size + entry.close_size +
             (IsText(entry.kind) ? entry.size * writer::kMaxGrowth : kNumberBytes);
    plan_.push_back(entry);
  }

  plan_record_close_at_ = static_cast<std::uint32_t>(plan_tags_.size());
  if (p_RecordBoundaryLen > 0) {
    plan_tags_.append(static_cast<std::size_t>(std::max<LONG>(record_indent, 0)), ' ');
    plan_tags_ += "</";
    plan_tags_ += boundary;
    plan_tags_ += ">\r\n";
  }
  plan_record_close_size_ = static_cast<std::uint32_t>(plan_tags_.size()) - plan_record_close_at_;
  plan_record_bytes_ = bytes + plan_record_close_size_;
  plan_tags_.append(kPlanSlack, ' ');
  // A table without memos or blobs writes its records as a queue's, without the extras' detour.
  plan_extras_ = _UseFile && F != nullptr && _NumMemos + _NumBlobs > 0;
  return true;
}

void ZeltXML::WriteRecordFromPlan() {
  char* out = ReserveOutput(plan_record_bytes_ + record_attributes_.size() + 1);
  if (out == nullptr) return;
  // The entries' indentation, for those written through the slots and for the memos.
  _Indent += IndentBy;
  const char* tags = plan_tags_.data();
  if (record_attributes_.empty()) {
    out = PutTag(out, tags, plan_record_open_);
  } else {
    // The record's own attributes go between the start tag's name and its '>'.
    out = PutTag(out, tags, plan_record_open_head_);
    *out++ = ' ';
    std::memcpy(out, record_attributes_.data(), record_attributes_.size());
    out += record_attributes_.size();
    out = PutTag(out, tags + plan_record_open_head_, plan_record_open_ - plan_record_open_head_);
  }
  const auto format = std::bit_cast<writer::ValueFormat>(value_format_);
  for (const PlanEntry& entry : plan_) {
    switch (entry.kind) {
      case Kind::kNone:
        continue;
      case Kind::kSlots:
      case Kind::kArray:
        // Written as without a plan; the room for the rest is reserved again after it.
        BinDataLen = static_cast<LONG>(out - BinData);
        if (entry.kind == Kind::kSlots) {
          PointAtField(entry.x, 0);
          ZeltXML::SaveCurrentFieldToXML(entry.x, 0);
        } else {
          for (_DimCounter = 1; _DimCounter <= _Dimension[entry.x]; ++_DimCounter) {
            PointAtField(entry.x, _DimCounter);
            ZeltXML::SaveCurrentFieldToXML(entry.x, _DimCounter);
          }
        }
        out = ReserveOutput(plan_record_bytes_);
        if (out == nullptr) {
          _Indent -= IndentBy;
          return;
        }
        continue;
      case Kind::kString:
      case Kind::kCString:
      case Kind::kPString: {
        const std::string_view text = TextOf(entry.kind, entry.bytes, entry.size);
        if (text.empty()) {
          if (DontSaveBlankStrings != 0) continue;
          out = PutTag(out, tags + entry.open_at, entry.open_size);
          break;
        }
        out = PutTag(out, tags + entry.open_at, entry.open_size);
        std::uint32_t bad = 0;
        const std::size_t written =
            writer::EscapeText(text.data(), text.size(), out, format, true, &bad);
        if (written == writer::kFailed) {
          NoteBadCharacter(entry.x, bad);
        } else {
          out += written;
        }
        break;
      }
      case Kind::kByte:
        out = PutNumber<std::uint8_t>(PutTag(out, tags + entry.open_at, entry.open_size),
                                      entry.bytes);
        break;
      case Kind::kShort:
        out = PutNumber<std::int16_t>(PutTag(out, tags + entry.open_at, entry.open_size),
                                      entry.bytes);
        break;
      case Kind::kUShort:
        out = PutNumber<std::uint16_t>(PutTag(out, tags + entry.open_at, entry.open_size),
                                       entry.bytes);
        break;
      case Kind::kLong:
        out = PutNumber<std::int32_t>(PutTag(out, tags + entry.open_at, entry.open_size),
                                      entry.bytes);
        break;
      case Kind::kULong:
        out = PutNumber<std::uint32_t>(PutTag(out, tags + entry.open_at, entry.open_size),
                                       entry.bytes);
        break;
      case Kind::kReal:
        out = PutNumber<double>(PutTag(out, tags + entry.open_at, entry.open_size), entry.bytes);
        break;
      case Kind::kSReal:
        out = PutNumber<float>(PutTag(out, tags + entry.open_at, entry.open_size), entry.bytes);
        break;
      case Kind::kDecimal: {
        out = PutTag(out, tags + entry.open_at, entry.open_size);
        const std::string_view text =
            field_refs_[field_ref_start_[static_cast<std::size_t>(entry.x)]].Text();
        std::memcpy(out, text.data(), text.size());
        out += text.size();
        break;
      }
    }
    out = PutTag(out, tags + entry.close_at, entry.close_size);
  }
  if (out != nullptr && plan_extras_) {
    // The memos and blobs are written as without a plan, after the fields.
    BinDataLen = static_cast<LONG>(out - BinData);
    if (plan_last_pointed_ > 0) PointAtField(plan_last_pointed_, plan_last_element_);
    WriteTableExtras();
    out = ReserveOutput(plan_record_bytes_);
  }
  _Indent -= IndentBy;
  if (out == nullptr) return;
  out = PutTag(out, tags + plan_record_close_at_, plan_record_close_size_);
  BinDataLen = static_cast<LONG>(out - BinData);
}

void ZeltXML::FinishPlannedRecords() {
  if (!plan_extras_ && plan_last_pointed_ > 0) PointAtField(plan_last_pointed_, plan_last_element_);
}

}  // namespace zelt
