/*
 * Turns a chain of field declarations into a record layout with byte offsets, a total size and the
 * image of a cleared record. A declared field stays pending, because DIM and OVER after it decide
 * how many bytes it takes and where; the next declaration, END or Build() places it and moves the
 * cursor on. Groups still being filled sit on a stack whose top is the parent of new fields, and
 * they get their size when closed. A mistake does not interrupt the chain: the first one is kept
 * until Build(), which otherwise gives the layout away.
 */
#include "runtime/layout.h"

#include <cstring>
#include <utility>

#include "platform/error.h"

namespace rt {
namespace {

// Largest record we lay out; offsets stay well inside 32 bits.
constexpr std::uint64_t kMaxRecordSize = std::uint64_t{1} << 30;

// Independent of the locale: bytes outside a-z, those of UTF-8 sequences included, pass unchanged.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Cuts at the first colon, so "RES:NAME" gives "NAME". The result points into the caller's text
// and must not outlive it.
std::string_view WithoutPrefix(std::string_view label) {
  const auto colon = label.find(':');
  return colon == std::string_view::npos ? label : label.substr(colon + 1);
}

}  // namespace

std::string_view TypeName(FieldType type) {
  switch (type) {
    case FieldType::String: return "STRING";
    case FieldType::CString: return "CSTRING";
    case FieldType::PString: return "PSTRING";
    case FieldType::Byte: return "BYTE";
    case FieldType::Short: return "SHORT";
    case FieldType::UShort: return "USHORT";
    case FieldType::Long: return "LONG";
    case FieldType::ULong: return "ULONG";
    case FieldType::Real: return "REAL";
    case FieldType::SReal: return "SREAL";
    case FieldType::Decimal: return "DECIMAL";
    case FieldType::Group: return "GROUP";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

int Layout::FindField(std::string_view name) const {
  for (int n = 1; n <= field_count(); ++n) {
    const FieldInfo& f = field(n);
    // The test for an empty external name keeps an empty search name from matching each field that
    // declares none.
    if (EqualsIgnoringCase(f.label, name) || EqualsIgnoringCase(WithoutPrefix(f.label), name) ||
        (!f.external_name.empty() && EqualsIgnoringCase(f.external_name, name))) {
      return n;
    }
  }
  return 0;
}

// ---- LayoutBuilder --------------------------------------------------------------------------

struct LayoutBuilder::OpenGroup {
  int field;                    // the group's number
  std::uint32_t resume_cursor;  // where the next field goes after End() when the group is OVER
};

// Plain new, because Layout's constructor is private and only this friend class can call it.
LayoutBuilder::LayoutBuilder() : layout_(new Layout()) {}
// Defined here because the vector of OpenGroup needs the complete type, which the header only
// declares.
LayoutBuilder::~LayoutBuilder() = default;

LayoutBuilder& LayoutBuilder::Prefix(std::string_view prefix) {
  prefix_.assign(prefix);
  return *this;
}

LayoutBuilder& LayoutBuilder::String(std::string_view label, std::uint32_t size) {
  // The field is added even after a mistake, so that modifiers following it still have a field to
  // apply to.
  if (size == 0) Fail("STRING(0) declared for " + std::string(label));
  return Add(label, FieldType::String, size);
}

LayoutBuilder& LayoutBuilder::CString(std::string_view label, std::uint32_t size) {
  if (size == 0) Fail("CSTRING(0) declared for " + std::string(label));
  return Add(label, FieldType::CString, size);
}

LayoutBuilder& LayoutBuilder::PString(std::string_view label, std::uint32_t size) {
  // The length byte counts up to 255 text bytes, hence 256 in all; 2 leaves room for one.
  if (size < 2 || size > 256) Fail("PSTRING size must be 2 to 256 for " + std::string(label));
  return Add(label, FieldType::PString, size);
}

LayoutBuilder& LayoutBuilder::Byte(std::string_view label) { return Add(label, FieldType::Byte, 1); }
LayoutBuilder& LayoutBuilder::Short(std::string_view label) { return Add(label, FieldType::Short, 2); }
LayoutBuilder& LayoutBuilder::UShort(std::string_view label) { return Add(label, FieldType::UShort, 2); }
LayoutBuilder& LayoutBuilder::Long(std::string_view label) { return Add(label, FieldType::Long, 4); }
LayoutBuilder& LayoutBuilder::ULong(std::string_view label) { return Add(label, FieldType::ULong, 4); }
LayoutBuilder& LayoutBuilder::Real(std::string_view label) { return Add(label, FieldType::Real, 8); }
LayoutBuilder& LayoutBuilder::SReal(std::string_view label) { return Add(label, FieldType::SReal, 4); }

LayoutBuilder& LayoutBuilder::Decimal(std::string_view label, int precision, int scale) {
  if (precision < 1 || precision > 31 || scale < 0 || scale > precision) {
    Fail("DECIMAL needs 1 <= precision <= 31 and 0 <= scale <= precision for " +
         std::string(label));
    precision = 1;
    scale = 0;
  }
  // One nibble for the sign plus the digits, in whole bytes: precision 7 takes 4 bytes, precision
  // 8 takes 5.
  Add(label, FieldType::Decimal, static_cast<std::uint32_t>(precision / 2 + 1));
  // Zero here means that Build() has already handed the layout out, so there is no field to write
  // to.
  if (pending_ != 0) {
    FieldInfo& f = layout_->fields_.back();
    f.precision = static_cast<std::uint8_t>(precision);
    f.scale = static_cast<std::uint8_t>(scale);
  }
  return *this;
}

LayoutBuilder& LayoutBuilder::Group(std::string_view label) {
  Add(label, FieldType::Group, 0);
  pending_opens_group_ = pending_ != 0;
  return *this;
}

LayoutBuilder& LayoutBuilder::End() {
  // Must come first: it places the group's last member or, for a group without members, pushes the
  // entry popped below.
  FinishPending();
  if (open_groups_.empty()) {
    Fail("END without GROUP");
    return *this;
  }
  const OpenGroup open = open_groups_.back();
  open_groups_.pop_back();
  FieldInfo& group = layout_->fields_[static_cast<std::size_t>(open.field - 1)];
  group.size = cursor_ - group.offset;
  // Members are numbered right after their group: group 3 closed when 5 fields exist has 2.
  group.members = layout_->field_count() - open.field;
  if (group.over != 0) {
    if (group.size > layout_->field(group.over).total_size()) {
      Fail("GROUP " + group.label + " is larger than the field it is declared OVER");
    }
    // Members of an overlaid group moved the cursor through bytes already taken. If it stood at 30
    // and the group lies over offset 0, it returns to 30.
    cursor_ = open.resume_cursor;
  }
  return *this;
}

LayoutBuilder& LayoutBuilder::Dim(std::uint32_t n) {
  if (pending_ == 0) {
    Fail("DIM with no field before it");
  } else if (n == 0) {
    Fail("DIM(0) declared for " + layout_->fields_.back().label);
  } else if (pending_opens_group_) {
    Fail("DIM on a GROUP is not supported: " + layout_->fields_.back().label);
  } else {
    layout_->fields_.back().dims = n;
  }
  return *this;
}

LayoutBuilder& LayoutBuilder::Over(std::string_view label) {
  if (pending_ == 0) {
    Fail("OVER with no field before it");
    return *this;
  }
  int target = 0;
  // Stopping before the pending field keeps it from lying over itself; of equal labels the
  // earliest wins.
  for (int n = 1; n < pending_ && target == 0; ++n) {
    const std::string& candidate = layout_->field(n).label;
    if (EqualsIgnoringCase(candidate, label) || EqualsIgnoringCase(WithoutPrefix(candidate), label)) {
      target = n;
    }
  }
  // A field cannot lie over a group that encloses it.
  for (const OpenGroup& open : open_groups_) {
    // An open group's size is still 0 until End(), so nothing could be checked against it.
    if (open.field == target) target = 0;
  }
  if (target == 0) {
    Fail("OVER names no earlier field: " + std::string(label));
  } else {
    // Only the number is stored; whether the bytes fit is checked on placement, or in End() for a
    // group.
    layout_->fields_.back().over = target;
  }
  return *this;
}

LayoutBuilder& LayoutBuilder::Name(std::string_view external_name) {
  if (pending_ == 0) {
    Fail("NAME with no field before it");
  } else {
    layout_->fields_.back().external_name.assign(external_name);
  }
  return *this;
}

std::shared_ptr<const Layout> LayoutBuilder::Build() {
  FinishPending();
  if (!open_groups_.empty()) Fail("GROUP without END: " + layout_->field(open_groups_.back().field).label);
  if (!error_.empty() || !layout_) {
    SetError(kInvalidRecordDeclaration, error_);
    return nullptr;
  }
  Layout& layout = *layout_;
  layout.record_size_ = cursor_;
  // The spare byte keeps the image from being empty when the record has no bytes.
  layout.clear_image_.assign(cursor_ + std::size_t{1}, std::byte{0});
  for (int n = 1; n <= layout.field_count(); ++n) {
    const FieldInfo& f = layout.field(n);
    if (f.type != FieldType::String) continue;
    // Fields over others keep the bytes of the field they share.
    bool overlaid = false;
    // An enclosing group may be the overlaid one, so the whole chain of parents is checked.
    for (int p = n; p != 0 && !overlaid; p = layout.field(p).parent) {
      overlaid = layout.field(p).over != 0;
    }
    // Blanking a STRING(4) declared over a LONG would make the cleared number 538976288
    // (0x20202020) instead of 0.
    if (!overlaid) std::memset(layout.clear_image_.data() + f.offset, ' ', f.total_size());
  }
  ClearError();
  return std::shared_ptr<const Layout>(layout_.release());
}

LayoutBuilder& LayoutBuilder::Add(std::string_view label, FieldType type, std::uint32_t size) {
  // Comes before the parent is read below, since placing a pending GROUP is what puts it on the
  // stack.
  FinishPending();
  if (!layout_) return *this;
  if (label.empty()) Fail("a field needs a label");
  FieldInfo f;
  f.label = MakeLabel(label);
  f.type = type;
  f.size = size;
  f.parent = open_groups_.empty() ? 0 : open_groups_.back().field;
  layout_->fields_.push_back(std::move(f));
  pending_ = layout_->field_count();
  pending_opens_group_ = false;
  return *this;
}

// Places the field declared last, now that its modifiers are known.
void LayoutBuilder::FinishPending() {
  if (pending_ == 0 || !layout_) return;
  const int number = pending_;
  FieldInfo& f = layout_->fields_[static_cast<std::size_t>(number - 1)];
  const bool opens_group = pending_opens_group_;
  pending_ = 0;
  pending_opens_group_ = false;
  if (opens_group) {
    f.offset = f.over != 0 ? layout_->field(f.over).offset : cursor_;
    // The cursor is saved before the next line moves it to the group's start, which for an
    // overlaid group lies further back.
    open_groups_.push_back({number, cursor_});
    cursor_ = f.offset;
    return;
  }
  // Computed in 64 bits: 65536 elements of 65536 bytes would wrap to 0 in 32 and pass the checks.
  const std::uint64_t bytes = std::uint64_t{f.size} * f.dims;
  if (f.over != 0) {
    const FieldInfo& target = layout_->field(f.over);
    f.offset = target.offset;
    if (bytes > target.total_size()) Fail(f.label + " is larger than the field it is declared OVER");
    // The cursor stays put, as the field adds no bytes to the record.
    return;
  }
  if (cursor_ + bytes > kMaxRecordSize) {
    Fail("record larger than 1 GB at " + f.label);
    return;
  }
  f.offset = cursor_;
  // The limit above keeps the sum within 32 bits, so the cast loses nothing.
  cursor_ += static_cast<std::uint32_t>(bytes);
}

// Keeps the first message only, as later mistakes may merely follow from it.
void LayoutBuilder::Fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

// Upper-casing comes after joining, so the prefix is covered too: "res" and "Count" give
// "RES:COUNT".
std::string LayoutBuilder::MakeLabel(std::string_view label) const {
  std::string result;
  if (label.find(':') == std::string_view::npos && !prefix_.empty()) {
    result.append(prefix_).push_back(':');
  }
  result.append(label);
  for (char& c : result) c = AsciiUpper(c);
  return result;
}

}  // namespace rt
