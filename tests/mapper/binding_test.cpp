// The mapper object's defaults and construction order, binding and field counts, the
// binding check with its messages, and the name editors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mapper/zelt_xml.h"
#include "reader_test_util.h"
#include "runtime/queue.h"
#include "runtime/table.h"

namespace {

using reader_test::Recorder;

// Constructs mapper objects and inspects their members directly; the one document load here is
// refused. Init binds an object to a record or queue and turns the caller's options into internal
// field counts, which the tests compare. The binding check runs on objects whose flags are set by
// hand, while a Recorder collects its messages. The name editors need no binding and change a
// string in place.
TEST(ZeltXMLObject, DefaultsAfterConstruction) {
  zelt::ZeltXML xml;
  EXPECT_EQ(xml.CommitFileRecords, 1000);
  EXPECT_EQ(xml.IndentBy, 2);
  EXPECT_EQ(xml.FreeQueueBeforeLoad, 1);
  EXPECT_EQ(xml.FreeFileBeforeLoad, 0);
  EXPECT_EQ(xml.SaveMemosAsCData, 1);
  EXPECT_EQ(xml.SaveBlobsAsCData, 1);
  EXPECT_EQ(xml.SaveEncoding, "ISO-8859-1");
  EXPECT_EQ(xml._WriteBufferSize, 1000000);
  EXPECT_EQ(xml._MaxRecordSizeXML, 65535);
  EXPECT_EQ(xml.SOAPEnvelopeBoundary, "soap:Envelope");
  EXPECT_EQ(xml.SOAPBodyBoundary, "soap:Body");
  EXPECT_EQ(xml.SOAPEnvelopeBoundaryAttribute.size(), 153u);
  EXPECT_EQ(xml._pRecordBoundary, "");
  EXPECT_EQ(xml._pFileBoundary, "");
  EXPECT_EQ(xml.Q, nullptr);
  EXPECT_TRUE(xml.G.is_null());
  EXPECT_EQ(xml.XmlData, nullptr);
  EXPECT_EQ(xml.AppName, "Zelts");
}

class Configured : public zelt::ZeltXML {
 public:
  void Constructor() override {
    // The base runs first, so the assignments below it have the last word.
    ZeltXML::Constructor();
    CommitFileRecords = 7;
    RemovePrefix = 1;
  }
};

TEST(ZeltXMLObject, ConstructorRunsLastSoTheSubclassSettingsHold) {
  // A virtual call made while the base class is being constructed would not reach Configured's
  // override. The wrapper has run it by the time the object can be used, so 7 and 1 are already in
  // place before any Init.
  zelt::Constructed<Configured> xml;
  EXPECT_EQ(xml.CommitFileRecords, 7);
  EXPECT_EQ(xml.RemovePrefix, 1);
  // Set after construction: kept, as Constructor does not run again.
  xml.CommitFileRecords = 9;
  rt::Record record(reader_test::Strings({{"A", "a"}}));
  xml.Init(record, "");
  EXPECT_EQ(xml.CommitFileRecords, 9);
}

TEST(ZeltXMLObject, DestructionReleasesAnOwnedXmlData) {
  auto xml = std::make_unique<zelt::ZeltXML>();
  // The object takes over this block. Nothing is asserted afterwards, so a missed release shows
  // only in a build that checks for leaks.
  xml->XmlData = static_cast<char*>(std::malloc(16));
  xml->XmlDataSize = 16;
  xml->OurFastTimer = std::make_unique<zelt::ZeltFastTimer>();
  xml.reset();  // AddressSanitizer's leak check holds the rest
}

// The group counts as a field itself: A, B, G, C, D, E make six, with G at position 3 holding
// three.
std::shared_ptr<const rt::Layout> NestedLayout() {
  return rt::LayoutBuilder()
      .Prefix("N")
      .String("A", 4)
      .String("B", 4)
      .Group("G")
      .String("C", 4)
      .String("D", 4)
      .String("E", 4)
      .End()
      .Build();
}

TEST(Binding, CountsAndTheFieldCountOptions) {
  rt::Record record(NestedLayout());
  zelt::ZeltXML xml;
  xml.Init(record, "");
  EXPECT_EQ(xml._UseGroup, 1);
  EXPECT_EQ(xml._InternalFieldCount, 6);
  EXPECT_EQ(xml._CountFieldsInGroup(rt::GETGROUP(record, 3)), 3);
  struct Case {
    zelt::LONG load_fields, dont_save_last;
    zelt::LONG load, save;
  };
  // Zero options mean no limit, giving 6 and 6. With 5 and 2, five fields load and 6 - 2 = 4 are
  // saved. With 40 and 30, loading is capped at the 6 that exist and saving stops at 0 instead of
  // going negative.
  for (const Case c : {Case{0, 0, 6, 6}, Case{5, 2, 5, 4}, Case{40, 30, 6, 0}}) {
    const zelt::LONG before = xml._InternalLoadFields;
    xml.LoadFields = c.load_fields;
    xml.DontSaveLastFields = c.dont_save_last;
    EXPECT_EQ(xml._InternalLoadFields, before);  // options take effect at the next binding
    xml.Init(record, "");
    EXPECT_EQ(xml._InternalLoadFields, c.load);
    EXPECT_EQ(xml._InternalSaveFields, c.save);
    EXPECT_EQ(xml._InternalCopyFields, 6);
    EXPECT_EQ(xml._InternalAddFields, 6);
  }
  rt::Queue queue(NestedLayout());
  zelt::ZeltXML other;
  // The same queue is passed twice, and TempQ ends up holding its address, not a copy.
  other.Init(queue, "", queue);
  EXPECT_EQ(other._UseQueue, 1);
  EXPECT_EQ(other._UseGroup, 0);
  EXPECT_EQ(other.TempQ, &queue);
  EXPECT_EQ(other._InternalFieldCount, 6);
}

TEST(Binding, CheckReportsEachMissingReference) {
  Recorder recorder;
  zelt::ZeltXML xml;
  xml._UseFile = 1;  // a table binding made without a table
  xml._Check();
  EXPECT_EQ(xml.Error, 100);
  // One check reports both missing references instead of stopping at the first.
  ASSERT_EQ(recorder.stops.size(), 2u);
  EXPECT_EQ(recorder.stops[0].rfind("self.F is NULL. Init must be called.", 0), 0u);
  EXPECT_EQ(recorder.stops[1].rfind("self.R is NULL. Init must be called.", 0), 0u);
  EXPECT_EQ(zelt::TrimRight(xml.ErrorStr).size(), 188u);

  zelt::ZeltXML queue_xml;
  queue_xml._UseQueue = 1;
  queue_xml._Check();
  EXPECT_EQ(recorder.stops.back().rfind("self.Q is NULL.", 0), 0u);

  zelt::ZeltXML unbound;
  unbound._Check();
  EXPECT_EQ(unbound.Error, 0);
  // Two stops came from xml and one from queue_xml; an object with no binding flag set adds none.
  EXPECT_EQ(recorder.stops.size(), 3u);
}

TEST(Binding, MoreFieldsThanTheTablesHoldAreRefused) {
  rt::LayoutBuilder builder;
  builder.Prefix("W");
  for (int i = 1; i <= 1025; ++i) builder.String("F" + std::to_string(i), 2);
  rt::Record record(builder.Build());
  zelt::ZeltXML xml;
  // The document has a value for the first field, so the blank field checked at the end shows that
  // nothing was stored before the refusal.
  const std::string doc = "<r><f1>x</f1></r>";
  EXPECT_EQ(xml.Load(record, doc, static_cast<zelt::LONG>(doc.size()), "", "r"),
            zelt::kTooManyFieldsError);
  EXPECT_EQ(xml.ErrorStr.rfind(std::string(zelt::kTooManyFieldsText), 0), 0u);
  EXPECT_EQ(reader_test::Text(record, 1), "");
}

TEST(NameEditing, PrefixAndColonRules) {
  struct Case {
    const char* name;
    const char* prefix;
    zelt::LONG replace_colons;
    const char* expected;
  };
  // With an empty Prefix, everything through the first colon goes: A:B:C becomes B:C. A given
  // Prefix removes just its own text, so Itm leaves :Name, and it must match in case. Colons still
  // left turn into dots when _ReplaceColons is set, and trailing blanks are dropped.
  const Case cases[] = {
      {"Plain", "", 0, "Plain"},        {"Itm:Name", "", 0, "Name"},
      {"A:B:C", "", 0, "B:C"},          {"A:B:C", "", 1, "B.C"},
      {"Itm:Name", "Itm", 0, ":Name"},  {"Itm:Name", "Itm", 1, ".Name"},
      {"Itm:Name", "ITM:", 0, "Itm:Name"}, {"Other:X", "Itm", 0, "Other:X"},
      {"Name   ", "", 0, "Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zelt::ZeltXML xml;
    xml.Prefix = c.prefix;
    xml._ReplaceColons = c.replace_colons;
    std::string name = c.name;
    xml.RemovePrefixInString(name);
    EXPECT_EQ(name, c.expected);
  }
  zelt::ZeltXML xml;
  std::string body = "soap:Body";
  xml._ReplaceColonsInString(body);
  EXPECT_EQ(body, "soap.Body");
}

TEST(NameEditing, LoadFormOfNames) {
  struct Case {
    const char* name;
    zelt::LONG remove_prefix, dont_replace_colons, replace_colons;
    const char* expected;
  };
  // Without RemovePrefix the colon becomes a dot unless DontReplaceColons is set. With it, a:b:c
  // loses a: first, and the remaining colon then becomes a dot.
  const Case cases[] = {
      {"aws:weather", 1, 0, 0, "weather"}, {"soap:Body", 0, 0, 0, "soap.Body"},
      {"soap:Body", 0, 1, 0, "soap:Body"}, {"a:b:c", 1, 0, 1, "b.c"},
      {"plain", 0, 0, 0, "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zelt::ZeltXML xml;
    xml.RemovePrefix = c.remove_prefix;
    xml.DontReplaceColons = c.dont_replace_colons;
    xml._ReplaceColons = c.replace_colons;
    std::string name = c.name;
    xml._RemovePrefix(name);
    EXPECT_EQ(name, c.expected);
  }
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  std::string long_name(100, 'x');
  // A name without a colon is still cut to 80 characters.
  xml._RemovePrefix(long_name);
  EXPECT_EQ(long_name.size(), 80u);
}

}  // namespace
