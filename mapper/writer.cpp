// writer.cpp - the writer's operations of ZeltXML: field table, framing, field and tag
// writing, save driver and save entries.
//
// Placeholder definitions so that the class links; each is replaced by the writer's own
// implementation.
#include "mapper/zelt_xml.h"

namespace zelt {

// Fails at once and changes nothing in the object, so the -1 is all a caller has to go by.
LONG ZeltXML::SaveBinButDontClose() { return -1; }

// SaveWithNames hands this result back unchanged, after it has set the target and boundary names
// and bound the structure.
LONG ZeltXML::Save() { return -1; }

// The number of texts selects the form: one is the file name, two are the file and record
// boundaries with output to XmlData, three are the file name and then both boundaries. Save(group,
// "a", "b") therefore names no file.
LONG ZeltXML::Save(const rt::Group&, std::string_view) { return -1; }
LONG ZeltXML::Save(const rt::Group&) { return -1; }
LONG ZeltXML::Save(const rt::Group&, std::string_view, std::string_view, std::string_view) {
  return -1;
}
LONG ZeltXML::Save(const rt::Group&, std::string_view, std::string_view) { return -1; }
LONG ZeltXML::Save(rt::Queue&, std::string_view) { return -1; }
LONG ZeltXML::Save(rt::Queue&) { return -1; }
LONG ZeltXML::Save(rt::Queue&, std::string_view, std::string_view, std::string_view) {
  return -1;
}
LONG ZeltXML::Save(rt::Queue&, std::string_view, std::string_view) { return -1; }
LONG ZeltXML::Save(rt::View&, std::string_view) { return -1; }
LONG ZeltXML::Save(rt::View&, std::string_view, std::string_view, std::string_view) {
  return -1;
}
LONG ZeltXML::Save(rt::View&) { return -1; }
LONG ZeltXML::Save(rt::View&, std::string_view, std::string_view) { return -1; }
LONG ZeltXML::Save(rt::File&, std::string_view) { return -1; }
LONG ZeltXML::Save(rt::File&, std::string_view, std::string_view, std::string_view) {
  return -1;
}
LONG ZeltXML::Save(rt::File&) { return -1; }
LONG ZeltXML::Save(rt::File&, std::string_view, std::string_view) { return -1; }
// The ZeltXML argument is the outer object; it stays untouched here, so its own save does not
// learn of the -1.
LONG ZeltXML::Save(rt::Queue&, ZeltXML&, std::string_view, std::string_view) { return -1; }
LONG ZeltXML::Save(rt::View&, ZeltXML&, std::string_view, std::string_view) { return -1; }
LONG ZeltXML::Save(rt::File&, ZeltXML&, std::string_view, std::string_view) { return -1; }
LONG ZeltXML::Save(const rt::Group&, ZeltXML&, std::string_view, std::string_view) {
  return -1;
}

void ZeltXML::SaveCurrentFieldToXML(LONG, LONG) {}
void ZeltXML::ExtractNames() {}
void ZeltXML::_WriteCurrentField(LONG) {}
// The third number is a line-end flag here, but an indent width in _WriteEndTag.
void ZeltXML::_WriteStartTag(LONG, LONG, LONG) {}
void ZeltXML::_WriteEndTag(LONG, LONG, LONG) {}
void ZeltXML::_SetIndentSize(BYTE) {}
void ZeltXML::CreateFooter() {}
void ZeltXML::CreateHeader() {}
// Gives 0 for every name, even an empty one.
LONG ZeltXML::GetFieldNumber(std::string_view) { return 0; }

}  // namespace zelt
