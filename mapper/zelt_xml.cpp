// zelt_xml.cpp - construction, destruction and the hooks of ZeltXML.
#include <cstdlib>

#include "mapper/zelt_xml.h"

namespace zelt {

// The members carry their defaults as declared (CommitFileRecords 1000, IndentBy 2,
// _WriteBufferSize 1000000, _MaxRecordSizeXML 65535, SaveEncoding "ISO-8859-1", the CDATA
// and Free...BeforeLoad options, the SOAP names); ZeltBinary's construction has run first.
// Last comes Constructor(): ZeltXML's own here, the most derived one through Constructed<T>.
ZeltXML::ZeltXML() { Constructor(); }

ZeltXML::~ZeltXML() {
  // A dirty buffer is saved through the save driver while this object is still whole.
  _SaveIfDirtyOnDestruct();
  OurFastTimer.reset();
  ReleaseValueWork();
  if (XmlData != nullptr && !LoadFromString) std::free(XmlData);
  XmlData = nullptr;
  XmlDataSize = 0;
  XmlDataLen = 0;
}

void ZeltXML::_EnsureConstructed() {
  if (constructor_ran_) return;
  constructor_ran_ = true;
  Constructor();
}

void ZeltXML::Constructor() {}
void ZeltXML::LoadTweakSettings() {}
void ZeltXML::SaveTweakSettings() {}
void ZeltXML::SaveTweakFieldSettings() {}
LONG ZeltXML::ValidateRecord() { return 0; }

}  // namespace zelt
