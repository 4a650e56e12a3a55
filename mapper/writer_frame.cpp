// writer_frame.cpp - ZeltXML: the document's frame around the records.
//
// The frame, outermost first: XML declaration, SOAP envelope and body, root element, RSS
// element, custom header, file boundary element. Each method assembles its text in a work
// string and then copies it into the output buffer, whole whatever its length (a frame cut
// short would end the document inside a comment or a tag). The footer closes only what
// the header opens: with Append the SOAP, root and RSS elements are neither opened nor
// closed.
#include <string>

#include "mapper/zelt_xml.h"

namespace zelt {
namespace {

constexpr std::size_t kDeclarationAttributesSize = 251;

std::string_view Trimmed(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// Cuts trailing blanks off `text` in place.
void TrimInPlace(std::string& text) { text.resize(Trimmed(text).size()); }

// "name attributes" without trailing blanks, or "name" when there are no attributes.
std::string NameWithAttributes(std::string_view name, std::string_view attributes) {
  std::string text(name);
  text += ' ';
  text += attributes;
  TrimInPlace(text);
  return text;
}

}  // namespace

void ZeltXML::CreateHeader() {
  const std::string blanks(_Indent > 0 ? static_cast<std::size_t>(_Indent) : 0, ' ');
  std::string text = blanks;
  if (OmitXMLHeader == 0 && Append == 0) {
    std::string attributes;
    if (!Trimmed(SaveEncoding).empty()) {
      attributes = " encoding=\"";
      attributes += Trimmed(SaveEncoding);
      attributes += '"';
    }
    if (!Standalone.empty()) {
      attributes += " standalone=\"";
      attributes += Standalone;
      attributes += '"';
    }
    if (attributes.size() > kDeclarationAttributesSize) {
      attributes.resize(kDeclarationAttributesSize);
    }
    text = "<?xml version=\"1.0\"" + attributes + "?>\r\n";
  }
  if (SOAPEnvelope != 0 && Append == 0) {
    TrimInPlace(text);
    text += blanks + "<" + NameWithAttributes(SOAPEnvelopeBoundary, SOAPEnvelopeBoundaryAttribute) +
            ">\r\n<" + std::string(Trimmed(SOAPBodyBoundary)) + ">\r\n";
  }
  if (!Trimmed(RootBoundary).empty() && Append == 0) {
    TrimInPlace(text);
    text += blanks + "<" + NameWithAttributes(RootBoundary, RootBoundaryAttribute) + ">\r\n";
  }
  if (!Trimmed(RSSVersion).empty() && Append == 0) {
    _pFileBoundary = "channel";
    TrimInPlace(text);
    text += blanks + "<rss version=\"" + std::string(Trimmed(RSSVersion)) + "\">\r\n";
  }
  if (!Trimmed(_pFileBoundary).empty()) {
    TrimInPlace(text);
    text += Trimmed(CustomHeader);
    text += blanks + "<";
    if (!Trimmed(_pFileBoundaryAttribute).empty()) {
      text += NameWithAttributes(_pFileBoundary, _pFileBoundaryAttribute);
    } else {
      text += Trimmed(_pFileBoundary);
    }
    text += ">\r\n";
  }
  const std::string_view header = Trimmed(text);
  BinDataLen = 0;
  if (!header.empty()) {
    PutOutput(header);
    _Indent += IndentBy;
  }
}

void ZeltXML::CreateFooter() {
  std::string text(_Indent > 0 ? static_cast<std::size_t>(_Indent) : 0, ' ');
  if (!Trimmed(_pFileBoundary).empty()) {
    text = "</" + std::string(Trimmed(_pFileBoundary)) + ">\r\n";
  }
  if (DontCloseTags == 0) {
    TrimInPlace(text);
    text += Trimmed(CustomFooter);
    if (!Trimmed(RSSVersion).empty() && Append == 0) text += "</rss>\r\n";
    if (!Trimmed(RootBoundary).empty() && Append == 0) {
      text += "</" + std::string(Trimmed(RootBoundary)) + ">\r\n";
    }
    if (SOAPEnvelope != 0 && Append == 0) {
      text += "</" + std::string(Trimmed(SOAPBodyBoundary)) + ">\r\n</" +
              std::string(Trimmed(SOAPEnvelopeBoundary)) + ">\r\n";
    }
  }
  const std::string_view footer = Trimmed(text);
  if (footer.empty()) return;
  _Indent -= IndentBy;
  PutBlanks(_Indent);
  PutOutput(footer);
}

void ZeltXML::_SetIndentSize(BYTE /*p_Indent*/) {
  ZeltLock lock(*this);
}

}  // namespace zelt
