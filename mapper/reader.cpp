// reader.cpp - the load driver of ZeltXML.
#include "mapper/zelt_xml.h"

namespace zelt {

LONG ZeltXML::Load() { return -1; }

}  // namespace zelt
