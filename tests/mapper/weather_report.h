// weather_report.h - the program's sample weather report and its result record, for the
// mapper's tests: the ResultGroup layout, the report as "Get Info" assembles it in its
// 1024-character string, and an engine subclass with the program's settings.
#ifndef STRATUS_TESTS_MAPPER_WEATHER_REPORT_H_
#define STRATUS_TESTS_MAPPER_WEATHER_REPORT_H_

#include <memory>
#include <string>

#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "tests/fixtures/result_group.h"

namespace weather {

// ResultGroup: 22 text fields, labels with the prefix RESULT.
inline std::shared_ptr<const rt::Layout> ResultLayout() {
  return fixtures::ResultGroupLayout();
}

// The report as "Get Info" builds it: fragments appended to the trimmed string, then blanks
// up to 1024 characters.
inline std::string PostString() {
  const std::string crlf = "\r\n";
  const char* fragments[] = {
      "<aws:api version=\"2.0\" />\r\n",
      "<aws:WebURL>http://weather.example-wx.org/Canada/Wiarton-weather.html?ZCode=Z5546"
      "&Units=1&stat=CYVV</aws:WebURL>\r\n",
      "<aws:station requestedID=\"\" id=\"CYVV\" name=\"Wiarton Airport\"\r\n",
      "city=\"Wiarton\" state=\"Canada\" citycode=\"CYVV\" country=\"Canada\"\r\n"
      "latitude=\"44.75\" longitude=\"-81.0999984741211\" />\r\n",
      "<aws:current-condition icon=\"http://images.example-wx.org/images/Forecast/icons/"
      "cond001.gif\">Cloudy</aws:current-condition>\r\n",
      "<aws:temp units=\"&deg;C\">15.0</aws:temp>\r\n",
      "<aws:rain-today units=\"mm\">0.00</aws:rain-today>\r\n",
      "<aws:wind-speed units=\"km/h\">13</aws:wind-speed>\r\n",
      "<aws:wind-direction>S</aws:wind-direction>\r\n"
      "<aws:gust-speed units=\"km/h\">14</aws:gust-speed>\r\n",
      "<aws:gust-direction>SE</aws:gust-direction>\r\n</aws:weather>",
  };
  std::string text = "<aws:weather xmlns:aws=\"http://www.aws.com/aws\">" + crlf;
  for (const char* fragment : fragments) text += fragment;
  text.resize(1024, ' ');
  return text;
}

// Length of the report without the blanks after it.
inline constexpr size_t kReportLength = 788;

// The program's engine object: prefixes dropped, colons as points, records named
// aws:weather with no file element.
class ReportXml : public zelt::ZeltXML {
 public:
  void Constructor() override {
    ZeltXML::Constructor();
    SaveStringsAsCData = 0;
    SaveMemosAsCData = 1;
    SaveBlobsAsCData = 1;
    _ReplaceColons = 1;
    RemovePrefix = 1;
    DontUseMemos = 0;
    DontUseBlobs = 0;
    FreeQueueBeforeLoad = 1;
    FreeGroupBeforeLoad = 0;
    FreeFileBeforeLoad = 0;
    UpdateFileOnLoad = 0;
  }
  void LoadTweakSettings() override {
    ZeltXML::LoadTweakSettings();
    _pFileBoundary = "";
    _pRecordBoundary = "aws:weather";
  }
  void SaveTweakSettings() override {
    ZeltXML::SaveTweakSettings();
    SOAPEnvelope = 1;
    SaveEncoding = "utf-8";
    _pFileBoundary = "";
    _pRecordBoundary = "aws:weather";
    TagCase = 2;
  }
};

}  // namespace weather

#endif  // STRATUS_TESTS_MAPPER_WEATHER_REPORT_H_
