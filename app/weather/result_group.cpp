/*
 * Defines the record that a station report is loaded into and reads single fields back as trimmed
 * text. FieldText picks a field by its number and the numbers follow the order of the builder
 * calls, so moving or inserting a call changes which field a number means.
 */
#include "app/weather/result_group.h"

#include "runtime/record_services.h"

namespace app {

std::shared_ptr<const rt::Layout> ResultLayout() {
  // Built on the first call, and just once even if threads arrive together; later calls hand out
  // further owners of the same layout.
  static const std::shared_ptr<const rt::Layout> layout =
      rt::LayoutBuilder()
          .Prefix("RESULT")
          .String("API", 30).Name("aws:api")
          .String("VERSION", 20)
          .String("WEBURL", 30).Name("aws:WebURL")
          .String("STATION", 30).Name("aws:station")
          .String("REQUESTEDID", 30)
          .String("ID", 30)
          .String("NAME", 100)
          .String("CITY", 100)
          .String("STATE", 100)
          .String("CITYCODE", 30)
          .String("LATITUDE", 30)
          .String("LONGITUDE", 30)
          .String("CURRENTCONDITION", 30).Name("aws:current-condition")
          .CString("TEMPUNITS", 11).Name("units")
          .CString("TEMP", 11).Name("aws:temp")
          .String("RAINUNITS", 20).Name("units")
          .String("RAINTODAY", 20).Name("aws:rain-today")
          .String("WINDSPEEDUNITS", 20).Name("units")
          .String("WINDSPEED", 20).Name("aws:wind-speed")
          .String("GUSTSPEEDUNITS", 20).Name("units")
          .String("GUSTSPEED", 20).Name("aws:gust-speed")
          .String("GUSTDIRECTION", 20).Name("aws:gust-direction")
          .Build();
  return layout;
}

std::string FieldText(const rt::Group& group, int n) {
  rt::Any field = rt::WHAT(group, n);
  std::string_view text = field.Text();
  // For "Wiarton   " the last non-blank is at index 6, so 7 characters are kept. A blank or empty
  // field finds none and gives an empty string.
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string()
                                       : std::string(text.substr(0, end + 1));
}

}  // namespace app
