// ResultGroup: the record that one station report is loaded into. 22 text
// fields, labels prefixed "RESULT:", external names where the report's
// element or attribute names differ from the label.
#ifndef STRATUS_APP_WEATHER_RESULT_GROUP_H_
#define STRATUS_APP_WEATHER_RESULT_GROUP_H_

#include <memory>
#include <string>

#include "runtime/group.h"
#include "runtime/layout.h"

namespace app {

inline constexpr int kResultFieldCount = 22;
// The window shows fields kFirstShownField to kResultFieldCount.
inline constexpr int kFirstShownField = 7;

// The record's layout, built once and shared.
std::shared_ptr<const rt::Layout> ResultLayout();

// Field n of `group` as text without trailing blanks.
std::string FieldText(const rt::Group& group, int n);

}  // namespace app

#endif  // STRATUS_APP_WEATHER_RESULT_GROUP_H_
