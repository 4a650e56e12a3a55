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
  // DirtyBit here means that the bound structure changed (RemoveDuplicatesAfterSort). It
  // is not written out now: the structure is referred to, not owned, and may be gone
  // already; and ZeltBinary's destruction must not write its empty buffer over the file.
  if (DirtyBit != 0) {
    Log("Destruct", "DirtyBit is set: the bound structure is not saved on destruction");
    DirtyBit = 0;
  }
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
