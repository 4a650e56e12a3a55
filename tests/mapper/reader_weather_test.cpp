// The program's sample weather report (app/weather/) loaded from its 1024-character string
// into ResultGroup with the program's settings.
#include <gtest/gtest.h>

#include <string>

#include "app/weather/example_xml.h"
#include "app/weather/result_group.h"
#include "app/weather/weather_report.h"
#include "mapper/zelt_xml.h"
#include "runtime/group.h"
#include "runtime/record_services.h"

namespace {

// The report as "Get Info" assembles it: the document, then blanks up to 1024 characters.
std::string PostString() {
  std::string post;
  app::AssembleReport(post);
  return post;
}

// The label carries the group's prefix, as field(n).label does, and the value is the exact text,
// so "15.0" and "15" would count as different.
struct Expected {
  const char* label;
  const char* value;
};

// The 22 values, in field order; text fields compare without their trailing blanks.
constexpr Expected kExpected[] = {
    {"RESULT:API", ""},
    {"RESULT:VERSION", "2.0"},
    {"RESULT:WEBURL", "https://www.weatherca.example/"},
    {"RESULT:STATION", ""},
    {"RESULT:REQUESTEDID", ""},
    {"RESULT:ID", "CYVV"},
    {"RESULT:NAME", "Wiarton Airport"},
    {"RESULT:CITY", "Wiarton"},
    {"RESULT:STATE", "Canada"},
    {"RESULT:CITYCODE", "CYVV"},
    {"RESULT:LATITUDE", "44.75"},
    {"RESULT:LONGITUDE", "-81.0999984741211"},
    {"RESULT:CURRENTCONDITION", "Cloudy"},
    {"RESULT:TEMPUNITS", "deg;C"},
    {"RESULT:TEMP", "15.0"},
    {"RESULT:RAINUNITS", "mm"},
    {"RESULT:RAINTODAY", "0.00"},
    {"RESULT:WINDSPEEDUNITS", "km/h"},
    {"RESULT:WINDSPEED", "13"},
    {"RESULT:GUSTSPEEDUNITS", "km/h"},
    {"RESULT:GUSTSPEED", "14"},
    {"RESULT:GUSTDIRECTION", "SE"},
};

// The ASSERT leaves this function at once when the count is wrong, so the loop cannot index past
// the table; the calling test still goes on.
void ExpectReport(const rt::Group& group) {
  ASSERT_EQ(group.field_count(), 22);
  for (int n = 1; n <= 22; ++n) {
    // Fields count from 1 and the table from 0: field 6, RESULT:ID, is kExpected[5].
    const Expected& expected = kExpected[n - 1];
    SCOPED_TRACE(expected.label);
    EXPECT_EQ(group.field(n).label, expected.label);
    EXPECT_EQ(zelt::TrimRight(rt::WHAT(group, n).Text()), expected.value);
  }
}

TEST(WeatherReport, AssembledReportIsItsDocumentThenBlanks) {
  const std::string post = PostString();
  ASSERT_EQ(post.size(), 1024u);
  // The index of the last nonblank character, 787, plus 1 gives the document's length; the other
  // 236 characters are blanks.
  EXPECT_EQ(post.find_last_not_of(' ') + 1, 788u);
}

TEST(WeatherReport, LoadsTheTwentyTwoValuesAndTheSameAgain) {
  rt::Record result(app::ResultLayout());
  zelt::Constructed<app::ExampleXML> xml;
  const std::string post = PostString();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // Without this, round two could pass on values left over from round one.
    rt::CLEAR(result);
    EXPECT_EQ(xml.Load(result, post, 1024), 0);
    EXPECT_EQ(xml.Error, 0);
    ExpectReport(result);
    EXPECT_EQ(xml._InternalFieldCount, 22);
    EXPECT_EQ(xml._pRecordBoundary, "weather");
    // Both pointers must be null and the flag 0 after each round, so the second load starts with
    // nothing held over from the first.
    EXPECT_EQ(xml.XmlData, nullptr);
    EXPECT_EQ(xml.LoadFromString, 0);
    EXPECT_EQ(xml.BinData, nullptr);
  }
  EXPECT_EQ(post, PostString());  // the caller's text is never changed
}

// Without the zelt::Constructed wrapper, RemovePrefix still reads 0 after construction; it turns 1
// during Load, in time for this document's fields to match.
TEST(WeatherReport, SubclassNotDeclaredConstructedGetsItsSettingsAtFirstBinding) {
  rt::Record result(app::ResultLayout());
  app::ExampleXML xml;
  EXPECT_EQ(xml.RemovePrefix, 0);
  // The temporary string lives only until this statement ends, so the field checks below run after
  // it is gone.
  EXPECT_EQ(xml.Load(result, PostString(), 1024), 0);
  EXPECT_EQ(xml.RemovePrefix, 1);
  ExpectReport(result);
}

}  // namespace
