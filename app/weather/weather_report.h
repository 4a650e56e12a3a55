// The sample station report that "Get Info" loads: 14 lines of XML joined by
// CR LF, assembled in a fixed-width text of kPostStringSize characters and
// padded with spaces.
#ifndef STRATUS_APP_WEATHER_WEATHER_REPORT_H_
#define STRATUS_APP_WEATHER_WEATHER_REPORT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::size_t kPostStringSize = 1024;

// Addresses used in the report.
inline constexpr std::string_view kWeatherNamespace = "http://www.aws.example";
inline constexpr std::string_view kStationPage =
    "https://www.weatherca.example/Canada/Wiarton-weather.html"
    "?ZCode=Z5546&Units=1&stat=CYVV";
inline constexpr std::string_view kConditionIcon =
    "http://www.weatherca.example/images/Forecast/icons/cond001.gif";

// Fills `post_string` with the report: the first two lines are assigned,
// then each further fragment is appended to the text without its trailing
// spaces. The result is exactly kPostStringSize characters, the report
// followed by spaces.
void AssembleReport(std::string& post_string);

// The report alone (without the padding).
std::string SampleReport();

// Assigns `text` to the fixed-width `target` of `size` characters: cut to
// the size, or padded with spaces.
void AssignFixed(std::string& target, std::string_view text, std::size_t size);

// `text` without trailing spaces.
std::string_view Clip(std::string_view text);

}  // namespace app

#endif  // STRATUS_APP_WEATHER_WEATHER_REPORT_H_
