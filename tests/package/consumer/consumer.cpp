// Loads a small document into a queue and writes it back to standard output, through the
// installed headers and libraries only.
#include <stratus/mapper/zelt_xml.h>
#include <stratus/runtime/layout.h>
#include <stratus/runtime/queue.h>
#include <stratus/runtime/record_services.h>
#include <stratus/version.h>

#include <iostream>
#include <string>

int main() {
  auto item = rt::LayoutBuilder().Prefix("ITM").Long("Id").String("Name", 10).Build();
  rt::Queue items(item);

  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  const std::string doc = "<items><item><id>7</id><name>Gear</name></item></items>";
  if (xml.Load(items, doc, static_cast<zelt::LONG>(doc.size()), "items", "item") != 0) {
    std::cerr << "load failed: " << xml.ErrorStr << "\n";
    return 1;
  }
  xml.OmitXMLHeader = 1;
  if (xml.Save(items, "items", "item") != 0) {
    std::cerr << "save failed: " << xml.ErrorStr << "\n";
    return 1;
  }
  std::cout << "stratus " << STRATUS_VERSION_STRING << " (" << stratus::kVersion << ")\n"
            << std::string(xml.XmlData, static_cast<size_t>(xml.XmlDataLen));
  return 0;
}
