// reader_report.cpp - ZeltXML: what a load could not keep as the document gives it (the
// loss counts of LoadReport) and the check of StrictValues.
#include <string>
#include <string_view>

#include "mapper/internal/zelt_xml_internal.h"
#include "mapper/zelt_xml.h"

namespace zelt {
namespace {

// stored_at_: a value was stored at this byte of the record (1), and one cut (2).
constexpr std::uint8_t kCutCounted = 2;

void Count(LoadReport::Losses& losses, std::string_view name) {
  ++losses.Count;
  if (losses.Names.size() >= LoadReport::kMaxNames) return;
  for (const std::string& known : losses.Names) {
    if (known == name) return;
  }
  losses.Names.emplace_back(name);
}

}  // namespace

void ZeltXML::BeginRecordValues() {
  for (const std::uint32_t offset : stored_offsets_) stored_at_[offset] = 0;
  stored_offsets_.clear();
  for (const LONG y : repeated_fields_) repeated_given_[static_cast<std::size_t>(y)] = 0;
  repeated_fields_.clear();
}

LONG ZeltXML::NextRepeatedElement(LONG y) {
  const auto field = static_cast<std::size_t>(y);
  if (repeated_given_.size() <= field) repeated_given_.resize(field + 1, 0);
  std::uint32_t& given = repeated_given_[field];
  if (given >= static_cast<std::uint32_t>(_Dimension[y])) return 0;
  if (given == 0) repeated_fields_.push_back(y);
  return static_cast<LONG>(++given);
}

// Counted once per place in the record: stored_at_ marks a place whose cut was counted.
void ZeltXML::NoteCutText(const rt::FieldInfo& info, std::size_t width, std::string_view text,
                          std::uint8_t* mark) {
  if (TrimRight(text).size() <= width) return;
  if (mark != nullptr) {
    if (*mark == kCutCounted) return;
    *mark = kCutCounted;
  }
  Count(load_report_.TextsCut, info.name());
}

void ZeltXML::NoteUnmatchedAttribute(std::string_view name) {
  if (watch_values_) Count(load_report_.UnmatchedAttributes, name);
}

void ZeltXML::NoteDroppedText(std::string_view element) {
  if (watch_values_) Count(load_report_.TextDropped, element);
}

void ZeltXML::NoteStoredValue(const rt::ANY& field, std::string_view text) {
  const rt::FieldInfo* info = field.Field();
  if (!watch_values_ || info == nullptr) return;
  // A second value at the same bytes of the record replaces the first.
  const rt::Group& record = internal::BoundRecord(*this);
  std::uint8_t* mark = nullptr;
  if (record.data() != nullptr && field.data() >= record.data() &&
      field.data() < record.data() + record.size()) {
    const auto offset = static_cast<std::uint32_t>(field.data() - record.data());
    if (stored_at_.size() < record.size()) stored_at_.resize(record.size(), 0);
    mark = &stored_at_[offset];
    if (*mark != 0) {
      Count(load_report_.ValuesOverwritten, info->name());
    } else {
      *mark = 1;
      stored_offsets_.push_back(offset);
    }
  }
  if (rt::IsStringType(info->type)) {
    if (text.size() > field.size() && info->type == rt::FieldType::String) {
      NoteCutText(*info, field.size(), text, mark);
    }
    return;
  }
  const rt::ANY::Fit fit = field.FitOf(text);
  if (fit == rt::ANY::Fit::kExact) return;
  const bool no_number = fit == rt::ANY::Fit::kNoNumber;
  Count(no_number ? load_report_.NotNumbers : load_report_.OutOfRange, info->name());
  if (StrictValues != 0 && value_fault_.empty()) {
    value_fault_ = "field " + std::to_string(CurrentFieldNumber) + " (" + info->name() + "): \"" +
                   std::string(internal::Cut(text, kTagSize)) + "\" is " +
                   (no_number ? "not a number" : "out of range");
  }
}

}  // namespace zelt
