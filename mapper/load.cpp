// load.cpp - the load entries of ZeltXML (structure kind x file or string x boundary names
// given or defaulted), its record sinks and the file-buffer pass-throughs.
#include <cstdlib>
#include <string>
#include <string_view>

#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "platform/error.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/transaction.h"

namespace zelt {

namespace {

// Fills a blank boundary property with the kind's default.
void DefaultBoundaries(ZeltXML& xml, std::string_view file_boundary,
                       std::string_view record_boundary) {
  xml._ClearError();
  if (TrimRight(xml._pRecordBoundary).empty()) xml._pRecordBoundary = record_boundary;
  if (TrimRight(xml._pFileBoundary).empty()) xml._pFileBoundary = file_boundary;
}

void SetBoundaries(ZeltXML& xml, std::string_view p_FileBoundary,
                   std::string_view p_RecordBoundary) {
  internal::AssignTrimmed(xml._pRecordBoundary, p_RecordBoundary, kTagSize);
  internal::AssignTrimmed(xml._pFileBoundary, p_FileBoundary, kTagSize);
}

}  // namespace

// The string load around the driver: the caller's text is the source for this load only.
class LoadEntries {
 public:
  template <class Bind>
  static LONG FromText(ZeltXML& xml, std::string_view p_String, LONG p_Length,
                       std::string_view p_FileBoundary, std::string_view p_RecordBoundary,
                       Bind bind);
};

template <class Bind>
LONG LoadEntries::FromText(ZeltXML& xml, std::string_view p_String, LONG p_Length,
                           std::string_view p_FileBoundary, std::string_view p_RecordBoundary,
                           Bind bind) {
  xml._ClearError();
  ZeltLock lock(xml);
  // A text that a save to a string left is the object's own: the load's source takes its
  // place, so it is released now rather than lost.
  if (xml.XmlData != nullptr && !xml.LoadFromString) std::free(xml.XmlData);
  xml.LoadFromString = 1;
  xml.XmlData = const_cast<char*>(p_String.data());  // only ever read during a load
  xml.XmlDataSize = static_cast<LONG>(p_String.size());
  xml.XmlDataLen = p_Length;
  xml.load_text_size_ = static_cast<LONG>(p_String.size());
  bind();
  SetBoundaries(xml, p_FileBoundary, p_RecordBoundary);
  const LONG result = xml.Load();
  xml.LoadFromString = 0;
  xml.XmlData = nullptr;
  xml.XmlDataSize = 0;
  xml.XmlDataLen = 0;
  xml.load_text_size_ = -1;
  return result;
}

// ---- Group -------------------------------------------------------------------------------

LONG ZeltXML::Load(const rt::Group& p_Group, std::string_view p_FileName) {
  DefaultBoundaries(*this, "group", "data");
  return Load(p_Group, p_FileName, _pFileBoundary, _pRecordBoundary);
}

LONG ZeltXML::Load(const rt::Group& p_Group, std::string_view p_FileName,
                   std::string_view p_FileBoundary, std::string_view p_RecordBoundary) {
  _ClearError();
  ZeltLock lock(*this);
  const std::string file_boundary(p_FileBoundary), record_boundary(p_RecordBoundary);
  Init(p_Group, p_FileName);
  SetBoundaries(*this, file_boundary, record_boundary);
  return Load();
}

LONG ZeltXML::Load(const rt::Group& p_Group, std::string_view p_String, LONG p_Length) {
  DefaultBoundaries(*this, "group", "data");
  return Load(p_Group, p_String, p_Length, _pFileBoundary, _pRecordBoundary);
}

LONG ZeltXML::Load(const rt::Group& p_Group, std::string_view p_String, LONG p_Length,
                   std::string_view p_FileBoundary, std::string_view p_RecordBoundary) {
  const std::string file_boundary(p_FileBoundary), record_boundary(p_RecordBoundary);
  return LoadEntries::FromText(*this, p_String, p_Length, file_boundary, record_boundary,
                      [&] { Init(p_Group, ""); });
}

// ---- Queue -------------------------------------------------------------------------------

LONG ZeltXML::Load(rt::Queue& p_Queue, std::string_view p_FileName) {
  DefaultBoundaries(*this, "queue", "item");
  return Load(p_Queue, p_FileName, _pFileBoundary, _pRecordBoundary);
}

LONG ZeltXML::Load(rt::Queue& p_Queue, std::string_view p_FileName,
                   std::string_view p_FileBoundary, std::string_view p_RecordBoundary) {
  _ClearError();
  ZeltLock lock(*this);
  const std::string file_boundary(p_FileBoundary), record_boundary(p_RecordBoundary);
  Init(p_Queue, p_FileName);
  SetBoundaries(*this, file_boundary, record_boundary);
  return Load();
}

LONG ZeltXML::Load(rt::Queue& p_Queue, std::string_view p_String, LONG p_Length) {
  DefaultBoundaries(*this, "queue", "item");
  return Load(p_Queue, p_String, p_Length, _pFileBoundary, _pRecordBoundary);
}

LONG ZeltXML::Load(rt::Queue& p_Queue, std::string_view p_String, LONG p_Length,
                   std::string_view p_FileBoundary, std::string_view p_RecordBoundary) {
  const std::string file_boundary(p_FileBoundary), record_boundary(p_RecordBoundary);
  return LoadEntries::FromText(*this, p_String, p_Length, file_boundary, record_boundary,
                      [&] { Init(p_Queue, ""); });
}

// ---- Table -------------------------------------------------------------------------------

LONG ZeltXML::Load(rt::File& p_File, std::string_view p_FileName) {
  DefaultBoundaries(*this, "file", "item");
  return Load(p_File, p_FileName, _pFileBoundary, _pRecordBoundary);
}

// The table stays open after the load; the caller closes it.
LONG ZeltXML::Load(rt::File& p_File, std::string_view p_FileName,
                   std::string_view p_FileBoundary, std::string_view p_RecordBoundary) {
  _ClearError();
  ZeltLock lock(*this);
  const std::string file_boundary(p_FileBoundary), record_boundary(p_RecordBoundary);
  Init(p_File, p_FileName);
  if (rt::STATUS(p_File) == 0 && rt::OPEN(p_File, rt::kOpenDenyWrite) != 0) {
    const int code = rt::ERRORCODE();
    return _SetError(code, rt::ERROR());
  }
  SetBoundaries(*this, file_boundary, record_boundary);
  return Load();
}

LONG ZeltXML::Load(rt::File& p_File, std::string_view p_String, LONG p_Length) {
  DefaultBoundaries(*this, "file", "item");
  return Load(p_File, p_String, p_Length, _pFileBoundary, _pRecordBoundary);
}

LONG ZeltXML::Load(rt::File& p_File, std::string_view p_String, LONG p_Length,
                   std::string_view p_FileBoundary, std::string_view p_RecordBoundary) {
  const std::string file_boundary(p_FileBoundary), record_boundary(p_RecordBoundary);
  return LoadEntries::FromText(*this, p_String, p_Length, file_boundary, record_boundary,
                      [&] { Init(p_File, ""); });
}

// ---- Record sinks --------------------------------------------------------------------------

void ZeltXML::FreeFileData() {
  if (F == nullptr) return;
  // All the deletes in one transaction (the caller's, when it holds one): on their own each
  // would be a commit, and a reader could meet a half-emptied table.
  const bool own = !rt::InTransaction() && rt::LOGOUT(1, *F) == 0;
  rt::SET(*F);
  while (rt::NEXT(*F) == 0) rt::DELETE(*F);
  if (own) rt::COMMIT();
}

void ZeltXML::FreeQueueData() {
  if (Q != nullptr) rt::FREE(*Q);
}

void ZeltXML::FreeGroupData() {
  if (!G.is_null()) rt::CLEAR(G);
}

void ZeltXML::InsertFileRecord() {
  if (F != nullptr) rt::ADD(*F);
}

void ZeltXML::AddQueueRecord(LONG pFirst) {
  if (Q == nullptr) return;
  if (pFirst != 0) {
    rt::ADD(*Q, 1);
  } else {
    rt::ADD(*Q);
  }
}

void ZeltXML::UpdateFileRecord() {
  if (F != nullptr) rt::PUT(*F);
}

// ---- Pass-throughs -------------------------------------------------------------------------

// With a file name the buffer's own operations run on that file: only the raw text
// moves, never through the XML drivers.
LONG ZeltXML::SaveBinData(std::optional<std::string_view> FileName) {
  ZeltLock lock(*this);
  if (FileName) ZeltBinary::Init(*FileName);
  return ZeltBinary::Save();
}

LONG ZeltXML::LoadBinData(std::optional<std::string_view> FileName) {
  ZeltLock lock(*this);
  if (FileName) ZeltBinary::Init(*FileName);
  return ZeltBinary::Load();
}

}  // namespace zelt
