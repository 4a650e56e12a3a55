// load.cpp - the load entries of ZeltXML, its record sinks and the file-buffer
// pass-throughs.
#include "mapper/zelt_xml.h"

namespace zelt {

LONG ZeltXML::Load(const rt::Group&, std::string_view) { return -1; }
LONG ZeltXML::Load(const rt::Group&, std::string_view, std::string_view, std::string_view) {
  return -1;
}
LONG ZeltXML::Load(const rt::Group&, std::string_view, LONG) { return -1; }
LONG ZeltXML::Load(const rt::Group&, std::string_view, LONG, std::string_view,
                   std::string_view) {
  return -1;
}
LONG ZeltXML::Load(rt::Queue&, std::string_view) { return -1; }
LONG ZeltXML::Load(rt::Queue&, std::string_view, std::string_view, std::string_view) {
  return -1;
}
LONG ZeltXML::Load(rt::Queue&, std::string_view, LONG) { return -1; }
LONG ZeltXML::Load(rt::Queue&, std::string_view, LONG, std::string_view, std::string_view) {
  return -1;
}
LONG ZeltXML::Load(rt::File&, std::string_view) { return -1; }
LONG ZeltXML::Load(rt::File&, std::string_view, std::string_view, std::string_view) {
  return -1;
}
LONG ZeltXML::Load(rt::File&, std::string_view, LONG) { return -1; }
LONG ZeltXML::Load(rt::File&, std::string_view, LONG, std::string_view, std::string_view) {
  return -1;
}

void ZeltXML::FreeFileData() {}
void ZeltXML::FreeQueueData() {}
void ZeltXML::FreeGroupData() {}
void ZeltXML::InsertFileRecord() {}
void ZeltXML::AddQueueRecord(LONG) {}
void ZeltXML::UpdateFileRecord() {}
LONG ZeltXML::SaveBinData(std::optional<std::string_view>) { return -1; }
LONG ZeltXML::LoadBinData(std::optional<std::string_view>) { return -1; }

}  // namespace zelt
