// names.cpp - the name editors shared by the reader and the writer: prefix removal and
// colons read as points.
#include <string>
#include <string_view>

#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"

namespace zelt {

void ZeltXML::RemovePrefixInString(std::string& Name) {
  const std::string_view prefix = TrimRight(Prefix);
  if (!prefix.empty()) {
    if (std::string_view(Name).substr(0, prefix.size()) == prefix) Name.erase(0, prefix.size());
  } else {
    const std::size_t colon = Name.find(':');
    if (colon != std::string::npos) Name.erase(0, colon + 1);
  }
  if (_ReplaceColons) _ReplaceColonsInString(Name);
  Name.resize(TrimRight(Name).size());
}

void ZeltXML::_ReplaceColonsInString(std::string& Name) {
  for (char& c : Name) {
    if (c == ':') c = '.';
  }
}

}  // namespace zelt
