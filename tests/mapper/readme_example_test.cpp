// The engine example of the README, kept compiling and true.
#include <gtest/gtest.h>

#include <string>

#include <stratus/mapper/zelt_xml.h>
#include <stratus/runtime/layout.h>
#include <stratus/runtime/queue.h>
#include <stratus/runtime/record_services.h>

#include "tests/fixtures/temp_dir.h"

// Reads two items from memory, checks them in the queue and compares the saved file byte for byte,
// so a change of indentation, line ends or declaration fails here and the README must follow.
TEST(ReadmeExample, LoadAQueueAndSaveItBack) {
  const fixtures::TempDir temp("stratus_readme");
  const std::string items_xml = temp.Path("items.xml");

  // --- as in the README ---
  auto item = rt::LayoutBuilder()
                  .Prefix("ITM")
                  .Long("Id")
                  .String("Name", 20)
                  .Decimal("Price", 7, 2)
                  .Build();
  rt::Queue items(item);

  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;  // element <name> matches field ITM:NAME
  const std::string doc =
      "<items><item><id>1</id><name>Bolt &amp; nut</name><price>0.25</price></item>"
      "<item><id>2</id><name>Gear</name><price>12.5</price></item></items>";
  // The last two arguments name the root and the record element that the document uses.
  ASSERT_EQ(xml.Load(items, doc, static_cast<zelt::LONG>(doc.size()), "items", "item"), 0)
      << xml.ErrorStr;

  // WHAT reads the record buffer, so each entry needs its own GET before its fields are checked.
  rt::GET(items, 1);
  EXPECT_EQ(rt::WHAT(items, 2).Text(), "Bolt & nut          ");  // STRING(20): blank padded
  rt::GET(items, 2);
  // Price keeps two decimals: "12.5" in the document reads as "12.50" here and in the saved file.
  EXPECT_EQ(rt::WHAT(items, 3).Text(), "12.50");

  ASSERT_EQ(xml.Save(items, items_xml), 0) << xml.ErrorStr;  // via items.xml.tmp, renamed
  // --- end ---

  EXPECT_EQ(fixtures::ReadFile(items_xml),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
            "<items>\r\n"
            "  <item>\r\n"
            "    <id>1</id>\r\n"
            "    <name>Bolt &amp; nut</name>\r\n"
            "    <price>0.25</price>\r\n"
            "  </item>\r\n"
            "  <item>\r\n"
            "    <id>2</id>\r\n"
            "    <name>Gear</name>\r\n"
            "    <price>12.50</price>\r\n"
            "  </item>\r\n"
            "</items>\r\n");
}
