// What "Get Info" does, with or without a window: clear the result record,
// assemble the sample report and load it into the record.
#ifndef STRATUS_APP_WEATHER_WEATHER_INFO_H_
#define STRATUS_APP_WEATHER_WEATHER_INFO_H_

#include <string>
#include <utility>
#include <vector>

#include "mapper/zelt_xml.h"
#include "runtime/group.h"

namespace app {

// Clears `result`, assembles the report in `post_string` and loads it with
// `xml` from the whole declared length of the text. Returns the load's
// result (the program itself does not look at it: what was loaded shows).
zelt::LONG GetInfo(std::string& post_string, const rt::Group& result,
                   zelt::ZeltXML& xml);

// The fields the window shows, in window order: the prompt's text (with its
// colon) and the field's text without trailing blanks.
std::vector<std::pair<std::string, std::string>> ShownFields(
    const rt::Group& result);

}  // namespace app

#endif  // STRATUS_APP_WEATHER_WEATHER_INFO_H_
