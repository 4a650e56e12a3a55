/*
 * Sets this program's mapper options by overriding the hooks of the base class.
 */
#include "app/weather/example_xml.h"

namespace app {

void ExampleXML::Constructor() {
  // The base version runs first here and in the two methods below, so the values set afterwards
  // are the ones that stay.
  ZeltXML::Constructor();
  SaveStringsAsCData = 0;
  SaveMemosAsCData = 1;
  SaveBlobsAsCData = 1;
  _ReplaceColons = 1;
  RemovePrefix = 1;
  DontUseMemos = 0;
  DontUseBlobs = 0;
  FreeQueueBeforeLoad = 1;
  FreeGroupBeforeLoad = 0;
  FreeFileBeforeLoad = 0;
  UpdateFileOnLoad = 0;
}

void ExampleXML::SaveTweakSettings() {
  ZeltXML::SaveTweakSettings();
  SOAPEnvelope = 1;
  SaveEncoding = "utf-8";
  _pFileBoundary.clear();
  _pRecordBoundary = "aws:weather";
  TagCase = 2;
}

void ExampleXML::LoadTweakSettings() {
  ZeltXML::LoadTweakSettings();
  _pFileBoundary.clear();
  _pRecordBoundary = "aws:weather";
}

}  // namespace app
