// libFuzzer target: the reader on arbitrary bytes. The first byte picks the options and
// the structure kind; the rest is the document, read from memory of exactly its size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"

namespace {

std::shared_ptr<const rt::Layout> FuzzLayout() {
  static const auto layout = rt::LayoutBuilder()
                                 .Prefix("Itm")
                                 .Long("Id")
                                 .String("Name", 12).Name("itm:name")
                                 .Real("Price").Dim(3)
                                 .Group("Address")
                                 .String("Street", 12)
                                 .Group("Geo")
                                 .String("Lat", 8)
                                 .End()
                                 .End()
                                 .CString("Item", 40)
                                 .String("Notes", 20)
                                 .Build();
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
  zelt::ZeltXML xml;
  xml.RemovePrefix = options & 1;
  xml.DontReplaceColons = (options >> 1) & 1;
  xml.IgnoreGroupTags = (options >> 2) & 1;
  xml.IgnoreComments = (options >> 3) & 1;
  xml.StoreWholeRecord = (options >> 4) & 1;
  xml.MatchByNumber = (options >> 5) & 1 ? 3 : 0;
  const char* file_boundary = (options & 0x40) ? "queue" : "";
  const char* record_boundary = (options & 0x80) ? "item" : "";
  const auto length = static_cast<zelt::LONG>(doc.size());
  if (options & 0x20) {
    rt::Record record(FuzzLayout());
    xml.Load(record, doc, length, file_boundary, record_boundary);
  } else {
    rt::Queue queue(FuzzLayout());
    xml.MaxNumberOfRecords = 1000;
    xml.Load(queue, doc, length, file_boundary, record_boundary);
  }
  return 0;
}
