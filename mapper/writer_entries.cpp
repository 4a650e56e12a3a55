// writer_entries.cpp - ZeltXML: the twenty Save entries.
//
// For each kind of structure (group, queue, table, view) five forms: to a file or to
// XmlData with the boundary names as they stand (defaults where blank), to a file or to
// XmlData with the boundary names given, and into the document that another object is
// writing at that moment.
#include <cstdlib>
#include <cstring>
#include <string>

#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "runtime/queue.h"
#include "runtime/table.h"
#include "runtime/view.h"

namespace zelt {
namespace {

struct Defaults {
  std::string_view file;
  std::string_view record;
};
constexpr Defaults kGroupDefaults{"group", "data"};
constexpr Defaults kQueueDefaults{"queue", "item"};
constexpr Defaults kTableDefaults{"file", "item"};
constexpr Defaults kViewDefaults{"file", "item"};

// The short forms: blank boundary properties take the kind's defaults; the long form then
// runs with copies of the properties (it assigns them itself).
template <class Structure>
LONG SaveWithDefaults(ZeltXML& xml, Structure& structure, const std::string_view* file_name,
                      const Defaults& defaults) {
  xml._ClearError();
  if (TrimRight(xml._pRecordBoundary).empty()) xml._pRecordBoundary = defaults.record;
  if (TrimRight(xml._pFileBoundary).empty()) xml._pFileBoundary = defaults.file;
  const std::string file_boundary = xml._pFileBoundary;
  const std::string record_boundary = xml._pRecordBoundary;
  if (file_name != nullptr) {
    return xml.Save(structure, *file_name, file_boundary, record_boundary);
  }
  return xml.Save(structure, std::string_view(file_boundary), std::string_view(record_boundary));
}

// The long forms: set the target and the boundary names, bind, run the driver.
template <class Structure>
LONG SaveWithNames(ZeltXML& xml, Structure& structure, const std::string_view* file_name,
                   std::string_view file_boundary, std::string_view record_boundary) {
  xml._ClearError();
  ZeltLock lock(xml);
  xml.SaveToString = file_name == nullptr ? 1 : 0;
  internal::AssignTrimmed(xml._pRecordBoundary, record_boundary, kTagSize);
  internal::AssignTrimmed(xml._pFileBoundary, file_boundary, kTagSize);
  xml.Init(structure, file_name != nullptr ? *file_name : std::string_view());
  return xml.Save();
}

// The nesting forms: the document goes to XmlData, continuing from the outer object's
// indentation and in its encoding, and is then appended to its output buffer, which grows
// when it has no room. A failure here makes the outer save fail as well.
template <class Structure>
LONG SaveInto(ZeltXML& xml, Structure& structure, ZeltXML& outer,
              std::string_view file_boundary, std::string_view record_boundary) {
  ZeltLock lock(xml);
  if (&outer == &xml) {
    // The inner save would free the very buffer the outer save is writing into.
    return xml._SetError(-1, "The document must be written into another ZeltXML object.");
  }
  xml.Append = 1;
  xml.XmlDataLen = 0;
  std::free(xml.XmlData);
  xml.XmlData = nullptr;
  xml.XmlDataSize = 0;
  xml._Indent = outer._Indent;
  xml.IndentBy = outer.IndentBy;
  // The inner text lands in the outer document: it is written in that one's encoding.
  xml.BeginNestedSave(outer);
  const LONG result = xml.Save(structure, file_boundary, record_boundary);
  xml.EndNestedSave(outer, result);
  if (xml.XmlDataLen > 0) {
    if (char* out = outer.ReserveOutput(static_cast<std::size_t>(xml.XmlDataLen))) {
      std::memcpy(out, xml.XmlData, static_cast<std::size_t>(xml.XmlDataLen));
      outer.BinDataLen += xml.XmlDataLen;
    }
  }
  return result;
}

}  // namespace

// ---- group ------------------------------------------------------------------------------

LONG ZeltXML::Save(const rt::Group& p_Group, std::string_view p_FileName) {
  return SaveWithDefaults(*this, p_Group, &p_FileName, kGroupDefaults);
}
LONG ZeltXML::Save(const rt::Group& p_Group) {
  return SaveWithDefaults(*this, p_Group, nullptr, kGroupDefaults);
}
LONG ZeltXML::Save(const rt::Group& p_Group, std::string_view p_FileName,
                   std::string_view p_FileBoundary, std::string_view p_RecordBoundary) {
  return SaveWithNames(*this, p_Group, &p_FileName, p_FileBoundary, p_RecordBoundary);
}
LONG ZeltXML::Save(const rt::Group& p_Group, std::string_view p_FileBoundary,
                   std::string_view p_RecordBoundary) {
  return SaveWithNames(*this, p_Group, nullptr, p_FileBoundary, p_RecordBoundary);
}
LONG ZeltXML::Save(const rt::Group& p_Group, ZeltXML& pXml, std::string_view p_FileBoundary,
                   std::string_view p_RecordBoundary) {
  return SaveInto(*this, p_Group, pXml, p_FileBoundary, p_RecordBoundary);
}

// ---- queue ------------------------------------------------------------------------------

LONG ZeltXML::Save(rt::Queue& p_Queue, std::string_view p_FileName) {
  return SaveWithDefaults(*this, p_Queue, &p_FileName, kQueueDefaults);
}
LONG ZeltXML::Save(rt::Queue& p_Queue) {
  return SaveWithDefaults(*this, p_Queue, nullptr, kQueueDefaults);
}
LONG ZeltXML::Save(rt::Queue& p_Queue, std::string_view p_FileName,
                   std::string_view p_FileBoundary, std::string_view p_RecordBoundary) {
  return SaveWithNames(*this, p_Queue, &p_FileName, p_FileBoundary, p_RecordBoundary);
}
LONG ZeltXML::Save(rt::Queue& p_Queue, std::string_view p_FileBoundary,
                   std::string_view p_RecordBoundary) {
  return SaveWithNames(*this, p_Queue, nullptr, p_FileBoundary, p_RecordBoundary);
}
LONG ZeltXML::Save(rt::Queue& p_Queue, ZeltXML& pXml, std::string_view p_FileBoundary,
                   std::string_view p_RecordBoundary) {
  return SaveInto(*this, p_Queue, pXml, p_FileBoundary, p_RecordBoundary);
}

// ---- table ------------------------------------------------------------------------------

LONG ZeltXML::Save(rt::File& p_File, std::string_view p_FileName) {
  return SaveWithDefaults(*this, p_File, &p_FileName, kTableDefaults);
}
LONG ZeltXML::Save(rt::File& p_File) {
  return SaveWithDefaults(*this, p_File, nullptr, kTableDefaults);
}
LONG ZeltXML::Save(rt::File& p_File, std::string_view p_FileName,
                   std::string_view p_FileBoundary, std::string_view p_RecordBoundary) {
  return SaveWithNames(*this, p_File, &p_FileName, p_FileBoundary, p_RecordBoundary);
}
LONG ZeltXML::Save(rt::File& p_File, std::string_view p_FileBoundary,
                   std::string_view p_RecordBoundary) {
  return SaveWithNames(*this, p_File, nullptr, p_FileBoundary, p_RecordBoundary);
}
LONG ZeltXML::Save(rt::File& p_File, ZeltXML& pXml, std::string_view p_FileBoundary,
                   std::string_view p_RecordBoundary) {
  return SaveInto(*this, p_File, pXml, p_FileBoundary, p_RecordBoundary);
}

// ---- view -------------------------------------------------------------------------------

LONG ZeltXML::Save(rt::View& p_View, std::string_view p_FileName) {
  return SaveWithDefaults(*this, p_View, &p_FileName, kViewDefaults);
}
LONG ZeltXML::Save(rt::View& p_View) {
  return SaveWithDefaults(*this, p_View, nullptr, kViewDefaults);
}
LONG ZeltXML::Save(rt::View& p_View, std::string_view p_FileName,
                   std::string_view p_FileBoundary, std::string_view p_RecordBoundary) {
  return SaveWithNames(*this, p_View, &p_FileName, p_FileBoundary, p_RecordBoundary);
}
LONG ZeltXML::Save(rt::View& p_View, std::string_view p_FileBoundary,
                   std::string_view p_RecordBoundary) {
  return SaveWithNames(*this, p_View, nullptr, p_FileBoundary, p_RecordBoundary);
}
LONG ZeltXML::Save(rt::View& p_View, ZeltXML& pXml, std::string_view p_FileBoundary,
                   std::string_view p_RecordBoundary) {
  return SaveInto(*this, p_View, pXml, p_FileBoundary, p_RecordBoundary);
}

// ---- nesting ----------------------------------------------------------------------------

void ZeltXML::BeginNestedSave(const ZeltXML& outer) { outer_charset_ = outer.output_charset_; }

void ZeltXML::EndNestedSave(ZeltXML& outer, LONG result) {
  outer_charset_ = -1;
  if (result != 0 && outer.save_fault_ == 0) {
    // The outer document would lack what this one failed to write.
    outer.save_fault_ = result;
    outer.save_fault_text_ = ErrorStr;
  }
}

}  // namespace zelt
