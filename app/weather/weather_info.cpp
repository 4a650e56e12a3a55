/*
 * Loads the sample report into a record and reads the record back as pairs of prompt and value.
 * GetInfo has to run first for ShownFields to return the report's values.
 */
#include "app/weather/weather_info.h"

#include "app/weather/example_form.h"
#include "app/weather/result_group.h"
#include "app/weather/weather_report.h"
#include "runtime/record_services.h"

namespace app {

zelt::LONG GetInfo(std::string& post_string, const rt::Group& result,
                   zelt::ZeltXML& xml) {
  rt::CLEAR(result);
  AssembleReport(post_string);
  return xml.Load(result, post_string,
                  static_cast<zelt::LONG>(kPostStringSize));
}

std::vector<std::pair<std::string, std::string>> ShownFields(
    const rt::Group& result) {
  std::vector<std::pair<std::string, std::string>> shown;
  const char* prompt = "";
  for (const ControlSpec& control : ExampleControls()) {
    // Remembered for the entries that follow; an entry ahead of the first prompt is paired with an
    // empty one.
    if (control.kind == ControlKind::Prompt) prompt = control.text;
    if (control.kind == ControlKind::Entry)
      shown.emplace_back(prompt, FieldText(result, control.field));
  }
  return shown;
}

}  // namespace app
