/*
 * Builds a constant sample report as XML in a string padded with spaces to a fixed width.
 * ReportFragments supplies the pieces, AssembleReport joins them by trimming the padding before
 * each append and restoring it afterwards, and SampleReport returns the text with the padding
 * removed.
 */
#include "app/weather/weather_report.h"

#include <array>

namespace app {
namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

// The report as its first assignment and the nine fragments that follow,
// each with the line ends inside and after it; the last has no final one.
struct Fragments {
  std::string first;
  std::array<std::string, 9> rest;
};

Fragments ReportFragments() {
  Fragments f;
  f.first = Join({"<aws:weather xmlns:aws=\"", kWeatherNamespace, "\">", kCrLf,
                  "<aws:api version=\"2.0\" />", kCrLf});
  // No fragment may end in a space, because the trim before the next append would remove it. CR LF
  // survives that trim, and after the station name it is also the white space that separates two
  // attributes.
  f.rest = {
      Join({"<aws:WebURL>", kStationPage, "</aws:WebURL>", kCrLf}),
      Join({"<aws:station requestedID=\"\" id=\"CYVV\" name=\"Wiarton Airport\"",
            kCrLf}),
      Join({"city=\"Wiarton\" state=\"Canada\" citycode=\"CYVV\" "
            "country=\"Canada\"",
            kCrLf, "latitude=\"44.75\" longitude=\"-81.0999984741211\" />",
            kCrLf}),
      Join({"<aws:current-condition icon=\"", kConditionIcon,
            "\">Cloudy</aws:current-condition>", kCrLf}),
      Join({"<aws:temp units=\"&deg;C\">15.0</aws:temp>", kCrLf}),
      Join({"<aws:rain-today units=\"mm\">0.00</aws:rain-today>", kCrLf}),
      Join({"<aws:wind-speed units=\"km/h\">13</aws:wind-speed>", kCrLf}),
      Join({"<aws:wind-direction>S</aws:wind-direction>", kCrLf,
            "<aws:gust-speed units=\"km/h\">14</aws:gust-speed>", kCrLf}),
      Join({"<aws:gust-direction>SE</aws:gust-direction>", kCrLf,
            "</aws:weather>"}),
  };
  return f;
}

}  // namespace

// The result points into the caller's characters, so it is valid only while they stay unchanged.
std::string_view Clip(std::string_view text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view()
                                       : text.substr(0, end + 1);
}

void AssignFixed(std::string& target, std::string_view text, size_t size) {
  // With size 5, "abc" becomes "abc" and two spaces, while "abcdefg" becomes "abcde".
  target.assign(text.substr(0, size));
  target.resize(size, ' ');
}

void AssembleReport(std::string& post_string) {
  Fragments fragments = ReportFragments();
  AssignFixed(post_string, fragments.first, kPostStringSize);
  for (const std::string& fragment : fragments.rest) {
    // The text already fills all 1024 characters, so a fragment appended without this trim would
    // be cut off entirely.
    std::string text(Clip(post_string));
    text += fragment;
    AssignFixed(post_string, text, kPostStringSize);
  }
}

std::string SampleReport() {
  std::string post_string;
  AssembleReport(post_string);
  return std::string(Clip(post_string));
}

}  // namespace app
