// libFuzzer target: the reader on arbitrary bytes. The first two bytes pick the options and
// the structure kind (a group, a queue, or a SQLite table holding two records with memos,
// loaded in insert or update mode); the rest is the document, read from memory of exactly
// its size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "runtime/table.h"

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

// One table for the whole run, in a database file of this process; each input starts
// from the same two records (with memo and blob).
rt::File& FuzzTable() {
  static rt::File* table = [] {
    auto layout = rt::LayoutBuilder()
                      .Prefix("Itm")
                      .Long("Id")
                      .String("Name", 12)
                      .String("City", 12)
                      .Build();
    const std::string path = "/tmp/zelt_reader_fuzz_" + std::to_string(::getpid()) + ".db";
    std::remove(path.c_str());
    auto* file = new rt::File(layout, "items", path);
    file->AddKey("BY_ID", {1}, rt::kKeyPrimary);
    file->AddMemo("NOTES", 40);
    file->AddBlob("DATA");
    rt::CREATE(*file);
    rt::OPEN(*file, rt::kOpenShared);
    return file;
  }();
  rt::SET(*table);
  while (rt::NEXT(*table) == 0) rt::DELETE(*table);
  for (const char* id : {"1", "2"}) {
    rt::CLEAR(*table);
    rt::WHAT(table->record(), 1).Assign(id);
    rt::WHAT(table->record(), 2).Assign("stored");
    table->SetValue(-1, "memo");
    table->SetValue(-2, "blob");
    rt::ADD(*table);
  }
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  const uint8_t more = data[1];
  const std::string_view doc(reinterpret_cast<const char*>(data + 2), size - 2);
  zelt::ZeltXML xml;
  xml.RemovePrefix = options & 1;
  xml.DontReplaceColons = (options >> 1) & 1;
  xml.IgnoreGroupTags = (options >> 2) & 1;
  xml.IgnoreComments = (options >> 3) & 1;
  xml.StoreWholeRecord = (options >> 4) & 1;
  xml.MatchByNumber = (options >> 5) & 1 ? 3 : 0;
  const char* file_boundary = (options & 0x40) ? "queue" : "";
  const char* record_boundary = (options & 0x80) ? "item" : "";
  xml.StrictLoad = more & 1;
  xml.KeepUTF8 = (more >> 1) & 1;
  xml.DontLoadBlankStrings = (more >> 2) & 1;
  const auto length = static_cast<zelt::LONG>(doc.size());
  if (more & 0x10) {
    rt::File& table = FuzzTable();
    xml.UpdateFileOnLoad = (more >> 5) & 1;
    xml.CommitFileRecords = (more & 0x40) ? 1 : 1000;
    xml.MaxNumberOfRecords = 1000;
    xml.Load(table, doc, length, (options & 0x40) ? "file" : "", record_boundary);
  } else if (options & 0x20) {
    rt::Record record(FuzzLayout());
    xml.Load(record, doc, length, file_boundary, record_boundary);
  } else {
    rt::Queue queue(FuzzLayout());
    xml.MaxNumberOfRecords = 1000;
    xml.Load(queue, doc, length, file_boundary, record_boundary);
  }
  return 0;
}
