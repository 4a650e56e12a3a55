// recordset.cpp - the record-set utilities of ZeltXML: count, add from values, get or set
// a field by name, copy, trim, remove sorted duplicates.
//
// Placeholder definitions so that the class links; each is replaced by the utilities' own
// implementation.
#include "mapper/zelt_xml.h"

namespace zelt {

LONG ZeltXML::Copy(const rt::Group&, BYTE) { return -1; }
LONG ZeltXML::Copy(rt::Queue&, BYTE) { return -1; }
rt::ANY ZeltXML::GetValue(std::string_view, LONG) { return rt::ANY(); }
LONG ZeltXML::SetValue(std::string_view, std::string_view, LONG) { return -1; }
LONG ZeltXML::AddRecord(const rt::ANY*, const rt::ANY*, const rt::ANY*, const rt::ANY*,
                        const rt::ANY*, const rt::ANY*, const rt::ANY*, const rt::ANY*,
                        const rt::ANY*, const rt::ANY*, const rt::ANY*, const rt::ANY*,
                        const rt::ANY*, const rt::ANY*, const rt::ANY*, const rt::ANY*,
                        const rt::ANY*, const rt::ANY*, const rt::ANY*, const rt::ANY*) {
  return -1;
}
LONG ZeltXML::FastDelete(LONG, LONG) { return -1; }
LONG ZeltXML::RecordCount() { return 0; }
LONG ZeltXML::RemoveDuplicatesAfterSort(LONG) { return -1; }
LONG ZeltXML::TruncateIfNeeded() { return -1; }

}  // namespace zelt
