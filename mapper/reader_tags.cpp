// reader_tags.cpp - tag scanning and document clean-up.
#include "mapper/zelt_xml.h"

namespace zelt {

void ZeltXML::RemoveComments() {}
void ZeltXML::_RemovePrefix(std::string&) {}
LONG ZeltXML::_IsBoundary(LONG, std::string_view) { return 0; }
LONG ZeltXML::IsGroup(std::string_view) { return 0; }
std::string ZeltXML::ExtractValue(std::string_view, std::string_view) { return {}; }

}  // namespace zelt
