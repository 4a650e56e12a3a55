// libFuzzer target: the engine's fast paths against their general twins, on arbitrary
// documents. Each input is loaded into a queue
// - from memory by a ZeltXML (the one-pass element path) and by an object of a derived
//   class not declared through Constructed<> (which takes the general paths);
// - from a file read whole and from the same file read through a window of a few bytes
//   (StreamLoad), for a document whose declaration (if any) comes before its elements.
// Each pair must give the same result, error, load report and records. The records the
// first load stored are then saved by both objects, through the record plan and through
// the writer's slots: the same result, error and bytes. A difference aborts the run.
// The first two bytes pick the options and the window's size; the rest is the document.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/internal/reader_driver.h"
#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"

namespace {

// Replaces nothing, but is not declared through Constructed<>: counts as replacing every
// operation, so its loads and saves take the general paths.
class GeneralXml : public zelt::ZeltXML {};

std::shared_ptr<const rt::Layout> FuzzLayout() {
  static const auto layout = rt::LayoutBuilder()
                                 .Prefix("Itm")
                                 .Long("Id")
                                 .String("Name", 12)
                                 .Name("itm:name")
                                 .Real("Price")
                                 .Dim(3)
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

// The options an input picks, applied alike to every object of the run.
struct Options {
  uint8_t a = 0;
  uint8_t b = 0;
  const char* file_boundary() const { return (a & 0x40) ? "queue" : ""; }
  const char* record_boundary() const { return (a & 0x80) ? "item" : ""; }
  size_t window() const { return (b >> 4) + 1; }  // 1..16 bytes
  void Apply(zelt::ZeltXML& xml) const {
    xml.RemovePrefix = a & 1;
    xml.DontReplaceColons = (a >> 1) & 1;
    xml.IgnoreGroupTags = (a >> 2) & 1;
    xml.IgnoreComments = (a >> 3) & 1;
    xml.StoreWholeRecord = (a >> 4) & 1;
    xml.MatchByNumber = (a >> 5) & 1 ? 3 : 0;
    xml.StrictLoad = b & 1;
    xml.KeepUTF8 = (b >> 1) & 1;
    xml.DontLoadBlankStrings = (b >> 2) & 1;
    xml.SaveStringsAsCData = (b >> 3) & 1;
    xml.MaxNumberOfRecords = 1000;
  }
};

// What a load left: its result, error, report and the bytes of the queue's entries.
struct Outcome {
  zelt::LONG result = 0;
  zelt::LONG error = 0;
  std::string error_text;
  std::string encoding;
  zelt::LoadReport report;
  std::vector<std::string> records;
};

Outcome Observe(const zelt::ZeltXML& xml, zelt::LONG result, const rt::Queue& queue) {
  Outcome o{result, xml.Error, xml.ErrorStr, xml.LoadEncoding, xml.LastLoadReport(), {}};
  const size_t size = queue.layout().record_size();
  for (std::int64_t n = 1; n <= queue.size(); ++n) {
    const auto* bytes = reinterpret_cast<const char*>(queue.EntryData(n));
    o.records.emplace_back(bytes, size);
  }
  return o;
}

bool SameLosses(const zelt::LoadReport::Losses& x, const zelt::LoadReport::Losses& y) {
  return x.Count == y.Count && x.Names == y.Names;
}

bool SameReport(const zelt::LoadReport& x, const zelt::LoadReport& y) {
  return x.RecordsStored == y.RecordsStored && x.UnmatchedElements == y.UnmatchedElements &&
         x.UnmatchedNames == y.UnmatchedNames && x.StoppedAt == y.StoppedAt &&
         x.StoppedAtOffset == y.StoppedAtOffset && x.StoppedBy == y.StoppedBy &&
         x.FaultLine == y.FaultLine && x.FaultColumn == y.FaultColumn &&
         SameLosses(x.ValuesOverwritten, y.ValuesOverwritten) &&
         SameLosses(x.NotNumbers, y.NotNumbers) && SameLosses(x.OutOfRange, y.OutOfRange);
}

// Aborts, naming what differs, when the two outcomes are not the same.
void ExpectSame(const Outcome& x, const Outcome& y, const char* what) {
  const char* differs = nullptr;
  if (x.result != y.result || x.error != y.error)
    differs = "result";
  else if (x.error_text != y.error_text)
    differs = "error text";
  else if (x.encoding != y.encoding)
    differs = "encoding";
  else if (!SameReport(x.report, y.report))
    differs = "load report";
  else if (x.records != y.records)
    differs = "records";
  if (differs == nullptr) return;
  std::fprintf(stderr, "%s: the %s differ\n", what, differs);
  for (const Outcome* o : {&x, &y}) {
    const zelt::LoadReport& r = o->report;
    std::fprintf(stderr,
                 "  result %ld error %ld \"%s\" encoding %s; stored %ld unmatched %ld stopped "
                 "at %ld by %d fault %ld:%ld overwritten %ld not numbers %ld out of range "
                 "%ld; %zu records\n",
                 static_cast<long>(o->result), static_cast<long>(o->error), o->error_text.c_str(),
                 o->encoding.c_str(), static_cast<long>(r.RecordsStored),
                 static_cast<long>(r.UnmatchedElements), static_cast<long>(r.StoppedAt),
                 static_cast<int>(r.StoppedBy), static_cast<long>(r.FaultLine),
                 static_cast<long>(r.FaultColumn), static_cast<long>(r.ValuesOverwritten.Count),
                 static_cast<long>(r.NotNumbers.Count), static_cast<long>(r.OutOfRange.Count),
                 o->records.size());
    for (std::string record : o->records) {
      for (char& c : record) c = (c >= ' ' && c <= '~') ? c : '.';
      std::fprintf(stderr, "  [%s]\n", record.c_str());
    }
  }
  std::abort();
}

Outcome LoadString(zelt::ZeltXML& xml, const Options& options, std::string_view doc) {
  options.Apply(xml);
  rt::Queue queue(FuzzLayout());
  const auto length = static_cast<zelt::LONG>(doc.size());
  const zelt::LONG result =
      xml.Load(queue, doc, length, options.file_boundary(), options.record_boundary());
  return Observe(xml, result, queue);
}

// Loads the document at `path` whole (window 0) or through a window of `window` bytes.
Outcome LoadFile(const Options& options, const std::string& path, size_t window) {
  zelt::ZeltXML xml;
  options.Apply(xml);
  if (window > 0) {
    xml.StreamLoad = 1;
    zelt::LoadDriver::SetStreamWindow(xml, window);
  }
  rt::Queue queue(FuzzLayout());
  const zelt::LONG result =
      xml.Load(queue, path, options.file_boundary(), options.record_boundary());
  return Observe(xml, result, queue);
}

// Saves the records to a string with `xml`: the result, the error and the text.
std::string SaveText(zelt::ZeltXML& xml, const Options& options,
                     const std::vector<std::string>& records) {
  options.Apply(xml);
  rt::Queue queue(FuzzLayout());
  for (const std::string& record : records) {
    rt::CopyRecord(queue.record(), reinterpret_cast<const std::byte*>(record.data()),
                   record.size());
    rt::ADD(queue);
  }
  const zelt::LONG result = xml.Save(queue);
  std::string text =
      std::to_string(result) + " " + std::to_string(xml.Error) + " " + xml.ErrorStr + "\n";
  if (xml.XmlData != nullptr) text.append(xml.XmlData, static_cast<size_t>(xml.XmlDataLen));
  return text;
}

// Whether a streamed load reads the same declaration as the whole-text load: that one takes
// the first "<?" of the text wherever it stands, a streamed one only before the first
// element, as documented. A document without one reads alike.
bool DeclarationBeforeElements(std::string_view doc) {
  const size_t declaration = doc.find("<?");
  if (declaration == std::string_view::npos) return true;
  for (size_t lt = doc.find('<'); lt < declaration && lt + 1 < doc.size();
       lt = doc.find('<', lt + 1)) {
    const auto c = static_cast<unsigned char>(doc[lt + 1]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80)
      return false;
  }
  return true;
}

const std::string& DocumentPath() {
  static const std::string path = "/tmp/zelt_paths_fuzz_" + std::to_string(::getpid()) + ".xml";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Options options{data[0], data[1]};
  const std::string_view doc(reinterpret_cast<const char*>(data + 2), size - 2);

  zelt::ZeltXML fast;
  GeneralXml general;
  const Outcome from_fast = LoadString(fast, options, doc);
  ExpectSame(from_fast, LoadString(general, options, doc), "element path vs general path");

  if (DeclarationBeforeElements(doc)) {
    const std::string& path = DocumentPath();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(doc.data(), doc.size());
    ExpectSame(LoadFile(options, path, 0), LoadFile(options, path, options.window()),
               "whole file vs streamed");
    std::remove(path.c_str());
  }

  zelt::ZeltXML planned;
  GeneralXml through_slots;
  const std::string plan_text = SaveText(planned, options, from_fast.records);
  const std::string slots_text = SaveText(through_slots, options, from_fast.records);
  if (plan_text != slots_text) {
    std::fprintf(stderr, "plan vs slots: the saves differ\n--- plan\n%s\n--- slots\n%s\n",
                 plan_text.c_str(), slots_text.c_str());
    std::abort();
  }
  return 0;
}
