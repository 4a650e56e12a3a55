// libFuzzer target: the writer on arbitrary values and options. The first two bytes pick
// the options; the rest, cut at each 0xFE byte, gives the values of the fields of a queue
// entry (texts, a number, array elements, a group's members). Every save must either fail
// with one of its errors or write a document that libxml2 reads as well-formed.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"

namespace {

std::shared_ptr<const rt::Layout> FuzzLayout() {
  static const auto layout = rt::LayoutBuilder()
                                 .Prefix("Itm")
                                 .String("Name", 24).Name("itm:name")
                                 .Long("Id")
                                 .String("Raw", 4).Over("Id")
                                 .String("Tags", 8).Dim(2)
                                 .Group("Address")
                                 .String("Street", 16)
                                 .Group("Empty")
                                 .End()
                                 .End()
                                 .CString("Note", 40)
                                 .Build();
  return layout;
}

bool WellFormed(const char* text, int size) {
  xmlDocPtr doc = xmlReadMemory(text, size, "doc.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlFreeDoc(doc);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t a = data[0];
  const uint8_t b = data[1];
  std::vector<std::string_view> values;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  for (size_t cut; (cut = rest.find('\xFE')) != std::string_view::npos;) {
    values.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  values.push_back(rest);

  rt::Queue queue(FuzzLayout());
  const int targets[][2] = {{1, 0}, {2, 0}, {4, 1}, {4, 2}, {6, 0}, {8, 0}};
  for (size_t v = 0; v < values.size() && v < std::size(targets); ++v) {
    rt::WHAT(queue, targets[v][0], targets[v][1]).Assign(values[v]);
  }
  if (rt::ADD(queue) != 0) return 0;

  static const char* const kEncodings[] = {"ISO-8859-1", "utf-8", "", "US-ASCII"};
  zelt::ZeltXML xml;
  xml.SaveEncoding = kEncodings[a & 3];
  xml.OmitXMLHeader = (a >> 2) & 1;
  xml.SaveStringsAsCData = (a >> 3) & 1;
  xml.KeepUTF8 = (a >> 4) & 1;
  xml.ReplaceBadCharacters = (a >> 5) & 1;
  xml.ForceDecimalEncode128 = (a >> 6) & 1;
  xml.IgnoreGroupTags = (a >> 7) & 1;
  xml._SaveOneLinePerItem = b & 1;
  xml.DontSaveBlankStrings = (b >> 1) & 1;
  xml.RemovePrefix = (b >> 2) & 1;
  xml.SaveFields = (b >> 3) & 7;
  xml.SOAPEnvelope = (b >> 6) & 1;
  xml.DontReplaceColons = (b >> 7) & 1;
  const zelt::LONG result = xml.Save(queue, "list", "item");
  if (result == 0) {
    if (!WellFormed(xml.XmlData, xml.XmlDataLen)) std::abort();
  } else if (result != zelt::kBadCharacterError && result != zelt::kBadNameError) {
    std::abort();
  }
  return 0;
}
