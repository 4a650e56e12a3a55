// reader_report.cpp - ZeltXML: what a load could not keep as the document gives it (the
// loss counts of LoadReport) and the check of StrictValues.
#include <algorithm>
#include <string>
#include <string_view>

#include "mapper/internal/zelt_xml_internal.h"
#include "mapper/zelt_xml.h"

namespace zelt {
namespace {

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
  if (++stored_record_ == 0) {  // wrapped: the marks of long ago would read as this record's
    std::fill(stored_at_.begin(), stored_at_.end(), 0);
    std::fill(cut_at_.begin(), cut_at_.end(), 0);
    stored_record_ = 1;
  }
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

// Counted once per place in the record: cut_at_ marks, as stored_at_ does, a place whose cut
// was counted in the record being read.
void ZeltXML::NoteCutText(const rt::FieldInfo& info, std::size_t width, std::string_view text,
                          std::uint32_t* mark) {
  if (TrimRight(text).size() <= width) return;
  if (mark != nullptr) {
    if (*mark == stored_record_) return;
    *mark = stored_record_;
  }
  Count(load_report_.TextsCut, info.name());
}

void ZeltXML::NoteUnmatchedAttribute(std::string_view name) {
  if (watch_values_) Count(load_report_.UnmatchedAttributes, name);
}

void ZeltXML::NoteDroppedText(std::string_view element) {
  if (watch_values_) Count(load_report_.TextDropped, element);
}

void ZeltXML::NoteStoredValue(const rt::ANY& field, std::string_view text, rt::ANY::Fit fit) {
  const rt::FieldInfo* info = field.Field();
  if (!watch_values_ || info == nullptr) return;
  // A second value at the same bytes of the record replaces the first.
  const rt::Group& record = internal::BoundRecord(*this);
  if (record.data() != nullptr && field.data() >= record.data() &&
      field.data() < record.data() + record.size()) {
    const auto offset = static_cast<std::uint32_t>(field.data() - record.data());
    if (stored_at_.size() < record.size()) stored_at_.resize(record.size(), 0);
    std::uint32_t* cut_mark = nullptr;
    if (stored_at_[offset] == stored_record_) {
      Count(load_report_.ValuesOverwritten, info->name());
    } else {
      stored_at_[offset] = stored_record_;
    }
    if (text.size() > field.size() && info->type == rt::FieldType::String) {
      if (cut_at_.size() < record.size()) cut_at_.resize(record.size(), 0);
      cut_mark = &cut_at_[offset];
    }
    if (cut_mark != nullptr) NoteCutText(*info, field.size(), text, cut_mark);
  } else if (text.size() > field.size() && info->type == rt::FieldType::String) {
    NoteCutText(*info, field.size(), text, nullptr);
  }
  if (fit != rt::ANY::Fit::kExact) NoteValueLoss(field, text, fit);
}

// Out of line: the usual value fits.
void ZeltXML::NoteValueLoss(const rt::ANY& field, std::string_view text, rt::ANY::Fit fit) {
  const rt::FieldInfo& info = *field.Field();
  const bool no_number = fit == rt::ANY::Fit::kNoNumber;
  Count(no_number ? load_report_.NotNumbers : load_report_.OutOfRange, info.name());
  if (StrictValues != 0 && value_fault_.empty()) {
    value_fault_ = "field " + std::to_string(CurrentFieldNumber) + " (" + info.name() + "): \"" +
                   std::string(internal::Cut(text, kTagSize)) + "\" is " +
                   (no_number ? "not a number" : "out of range");
  }
}

}  // namespace zelt
