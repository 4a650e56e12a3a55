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
    stored_record_ = 1;
  }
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
    if (stored_at_[offset] == stored_record_) {
      Count(load_report_.ValuesOverwritten, info->name());
    } else {
      stored_at_[offset] = stored_record_;
    }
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
