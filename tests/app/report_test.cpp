// The sample report and the record it is loaded into.
#include "app/weather/example_xml.h"
#include "app/weather/result_group.h"
#include "app/weather/weather_info.h"
#include "app/weather/weather_report.h"
#include "app_test_support.h"
#include "runtime/record_services.h"

namespace app::testing {
namespace {

// Builds the sample weather report inside a fixed-size, blank-padded post string and checks it
// against SampleReport line by line. The same text then goes through GetInfo, which parses it with
// an ExampleXML mapper into a record laid out by ResultLayout. Fields are read back by one-based
// number, so the layout's order decides which expected value belongs to which field. The last test
// checks that the mapper's settings survive a save, a change and a load.
TEST(ReportTest, AssembledReportHasItsFourteenLinesAndPadding) {
  std::string post_string(kPostStringSize, ' ');
  AssembleReport(post_string);
  ASSERT_EQ(post_string.size(), kPostStringSize);
  const std::string report = SampleReport();
  EXPECT_EQ(report.size(), 788u);
  EXPECT_EQ(post_string.substr(0, 788), report);
  // From offset 788 on, there may be nothing but blanks, so text left behind the report would be
  // caught here.
  EXPECT_EQ(post_string.find_first_not_of(' ', 788), std::string::npos);

  std::vector<std::string> lines;
  size_t start = 0;
  // Each step skips the two characters of the line break. The loop stops at the last line, which
  // has no break after it, so that line is added separately: 13 breaks give 14 lines.
  for (size_t end; (end = report.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    lines.push_back(report.substr(start, end - start));
  lines.push_back(report.substr(start));
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(report.find('\n'), report.find("\r\n") + 1);
  EXPECT_EQ(lines[0], "<aws:weather xmlns:aws=\"" + std::string(kWeatherNamespace) + "\">");
  EXPECT_EQ(lines[1], "<aws:api version=\"2.0\" />");
  EXPECT_EQ(lines[2], "<aws:WebURL>" + std::string(kStationPage) + "</aws:WebURL>");
  EXPECT_EQ(lines[3], "<aws:station requestedID=\"\" id=\"CYVV\" name=\"Wiarton Airport\"");
  EXPECT_EQ(lines[4], "city=\"Wiarton\" state=\"Canada\" citycode=\"CYVV\" country=\"Canada\"");
  EXPECT_EQ(lines[5], "latitude=\"44.75\" longitude=\"-81.0999984741211\" />");
  EXPECT_EQ(lines[6], "<aws:current-condition icon=\"" + std::string(kConditionIcon) +
                          "\">Cloudy</aws:current-condition>");
  EXPECT_EQ(lines[7], "<aws:temp units=\"&deg;C\">15.0</aws:temp>");
  EXPECT_EQ(lines[8], "<aws:rain-today units=\"mm\">0.00</aws:rain-today>");
  EXPECT_EQ(lines[9], "<aws:wind-speed units=\"km/h\">13</aws:wind-speed>");
  EXPECT_EQ(lines[10], "<aws:wind-direction>S</aws:wind-direction>");
  EXPECT_EQ(lines[11], "<aws:gust-speed units=\"km/h\">14</aws:gust-speed>");
  EXPECT_EQ(lines[12], "<aws:gust-direction>SE</aws:gust-direction>");
  EXPECT_EQ(lines[13], "</aws:weather>");

  EXPECT_EQ(kWeatherNamespace.size(), 22u);
  EXPECT_EQ(kStationPage.size(), 87u);
  EXPECT_EQ(kConditionIcon.size(), 62u);
  EXPECT_TRUE(kStationPage.ends_with(
      "/Canada/Wiarton-weather.html?ZCode=Z5546&Units=1&stat=CYVV"));
  EXPECT_TRUE(kConditionIcon.ends_with("/images/Forecast/icons/cond001.gif"));
}

TEST(ReportTest, AssemblyReplacesWhateverThePostStringHeld) {
  std::string post_string(kPostStringSize, 'x');
  AssembleReport(post_string);
  // The filler is not a blank, so Clip would keep any that assembly left behind the report and the
  // comparison would fail.
  EXPECT_EQ(std::string(Clip(post_string)), SampleReport());
}

TEST(ReportTest, ResultLayoutHasTheTwentyTwoFields) {
  auto layout = ResultLayout();
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->field_count(), kResultFieldCount);
  EXPECT_EQ(layout->field(1).label, "RESULT:API");
  EXPECT_EQ(layout->field(1).name(), "aws:api");
  // Field 2 answers with its own label, while field 1 answers with a tag name that differs from
  // its label.
  EXPECT_EQ(layout->field(2).name(), "RESULT:VERSION");
  EXPECT_EQ(layout->field(14).type, rt::FieldType::CString);
  EXPECT_EQ(layout->field(14).size, 11u);
  EXPECT_EQ(layout->field(14).name(), "units");
  EXPECT_EQ(layout->field(22).label, "RESULT:GUSTDIRECTION");
  EXPECT_EQ(layout->field(22).name(), "aws:gust-direction");
}

TEST(ReportTest, GetInfoFillsTheWholeRecord) {
  std::string post_string(kPostStringSize, ' ');
  rt::Record result(ResultLayout());
  zelt::Constructed<ExampleXML> xml;
  EXPECT_EQ(xml.RemovePrefix, 1);
  EXPECT_EQ(xml._ReplaceColons, 1);
  // The report's api element has no text, so field 1 must end up empty; a stale value here shows
  // whether GetInfo clears it.
  rt::WHAT(result, 1).Assign("left over");
  // The post string goes in blank: GetInfo assembles the report in it before loading the record.
  EXPECT_EQ(GetInfo(post_string, result, xml), 0);
  // Entry n - 1 belongs to field n. Field 14, for example, expects "deg;C" although the report
  // says "&deg;C", so the ampersand is gone after loading.
  const char* expected[kResultFieldCount] = {
      "", "2.0", "https://www.weatherca.example/", "", "", "CYVV",
      "Wiarton Airport", "Wiarton", "Canada", "CYVV", "44.75",
      "-81.0999984741211", "Cloudy", "deg;C", "15.0", "mm", "0.00", "km/h",
      "13", "km/h", "14", "SE"};
  for (int n = 1; n <= kResultFieldCount; ++n)
    EXPECT_EQ(FieldText(result, n), expected[n - 1]) << rt::WHO(result, n);
  // The caller's text is left as it was.
  EXPECT_EQ(std::string(Clip(post_string)), SampleReport());
}

TEST(ReportTest, SaveSettingsOfTheProgramsMapper) {
  zelt::Constructed<ExampleXML> xml;
  xml.SaveTweakSettings();
  EXPECT_EQ(xml.SOAPEnvelope, 1);
  EXPECT_EQ(xml.SaveEncoding, "utf-8");
  EXPECT_EQ(xml._pFileBoundary, "");
  EXPECT_EQ(xml._pRecordBoundary, "aws:weather");
  EXPECT_EQ(xml.TagCase, 2);
  // Both boundaries are changed after the save, so that the load has something to undo.
  xml._pRecordBoundary = "weather";
  xml._pFileBoundary = "data";
  xml.LoadTweakSettings();
  EXPECT_EQ(xml._pRecordBoundary, "aws:weather");
  EXPECT_EQ(xml._pFileBoundary, "");
}

}  // namespace
}  // namespace app::testing
