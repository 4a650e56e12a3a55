// reader_match.cpp - attribute parsing and tag-to-field matching.
#include "mapper/zelt_xml.h"

namespace zelt {

LONG ZeltXML::SetFieldPointer(std::string_view) { return 1; }
void ZeltXML::ParseAttr(LONG, LONG) {}
void ZeltXML::ParseAttr(std::string_view) {}
void ZeltXML::LoadAllOldFields() {}
LONG ZeltXML::AddOldField(std::string_view, LONG) { return 1; }

}  // namespace zelt
