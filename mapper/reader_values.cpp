// reader_values.cpp - value decoding and field assignment.
#include "mapper/zelt_xml.h"

namespace zelt {

LONG ZeltXML::AssignField(LONG, LONG) { return 0; }
void ZeltXML::AssignField(std::string_view) {}
std::string_view ZeltXML::Decode(std::string_view pStr) { return pStr; }
void ZeltXML::DecodeAmpersand(std::string_view, std::string&) {}

}  // namespace zelt
