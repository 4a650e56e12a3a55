// ExampleXML: the mapper with this program's settings. The station report's
// records are "aws:weather" elements with no enclosing file element; names
// lose their prefix and keep their remaining colons as points. A save (which
// the program never makes) would write UTF-8 in a SOAP envelope with element
// names as the fields name them.
//
// Declare objects as zelt::Constructed<ExampleXML> so that Constructor()
// runs at construction.
#ifndef STRATUS_APP_WEATHER_EXAMPLE_XML_H_
#define STRATUS_APP_WEATHER_EXAMPLE_XML_H_

#include "mapper/zelt_xml.h"

namespace app {

class ExampleXML : public zelt::ZeltXML {
 public:
  void Constructor() override;
  void SaveTweakSettings() override;
  void LoadTweakSettings() override;
};

}  // namespace app

#endif  // STRATUS_APP_WEATHER_EXAMPLE_XML_H_
