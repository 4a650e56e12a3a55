// reader_verdict.cpp - StrictLoad's verdict through libxml2's push parser, the expansion of
// the entities a document declares, and the positions messages name.
#include "mapper/internal/reader_verdict.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapper/internal/reader_driver.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "mapper/zelt_xml.h"
#include "platform/os.h"

namespace zelt::internal {

namespace {

// libxml2's global state is set up once, before the first parser, from any thread.
void InitLibxml2Once() {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
}

// Enough bytes for libxml2 to tell the encoding from the document's start.
constexpr size_t kEncodingHead = 4;

// libxml2 takes an int as a chunk's size.
constexpr size_t kMaxChunk = size_t{1} << 30;

}  // namespace

struct XmlVerdict::Parser {
  xmlParserCtxtPtr context = nullptr;
  std::shared_ptr<DeclaredEntities> entities;
  bool has_fault = false;
  bool fault_is_fatal = false;
  XmlFault fault;

  ~Parser() {
    if (context == nullptr) return;
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
  }

  // The callbacks receive a parser context: the document's own, or the one libxml2 makes to
  // check an entity's replacement text, which shares its _private.
  static Parser* Of(void* context) {
    return context != nullptr
               ? static_cast<Parser*>(static_cast<xmlParserCtxtPtr>(context)->_private)
               : nullptr;
  }

  // Keeps the first fault, a fatal one before any other: its message, and the place in the
  // document (not in an entity's replacement text) where the parser stood.
  static void OnError(void* user, xmlErrorPtr error) {
    if (Of(user) == nullptr || error == nullptr || error->level < XML_ERR_ERROR) return;
    // Namespaces and validity are no part of well-formedness.
    if (error->domain == XML_FROM_NAMESPACE || error->domain == XML_FROM_VALID ||
        error->domain == XML_FROM_DTD) {
      return;
    }
    Parser& self = *Of(user);
    const bool fatal = error->level == XML_ERR_FATAL;
    if (self.has_fault && (self.fault_is_fatal || !fatal)) return;
    self.has_fault = true;
    self.fault_is_fatal = fatal;
    std::string what = error->message != nullptr ? error->message : "not well-formed";
    while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
    if (error->code == XML_ERR_DOCUMENT_END && user == self.context) {
      what = self.CutShort(std::move(what));
    }
    self.fault.what = Shortened(std::move(what));
    const xmlParserInputPtr input = self.context != nullptr ? self.context->input : nullptr;
    if (user == self.context || input == nullptr) {
      self.fault.at = {std::max(error->line, 1), std::max(error->int2, 1)};
    } else {
      self.fault.at = {std::max(input->line, 1), std::max(input->col, 1)};
    }
  }

  // The push parser says "Extra content at the end of the document" of any document that
  // ends before its root element has: say what was left open, as libxml2's pull parser does.
  std::string CutShort(std::string what) const {
    switch (context->instate) {
      case XML_PARSER_CDATA_SECTION:
        return "CDATA section not finished";
      case XML_PARSER_COMMENT:
        return "Comment not terminated";
      case XML_PARSER_PI:
        return "PI not terminated";
      case XML_PARSER_START_TAG:
        return "Couldn't find end of Start Tag";
      case XML_PARSER_END_TAG:
        return "Couldn't find end of End Tag";
      case XML_PARSER_START:
      case XML_PARSER_MISC:
      case XML_PARSER_PROLOG:
        return "Start tag expected, '<' not found";
      case XML_PARSER_DTD:
        return "DOCTYPE not finished";
      default:
        break;
    }
    if (context->nameNr > 0 && context->name != nullptr) {
      return "Premature end of data in tag " +
             std::string(reinterpret_cast<const char*>(context->name));
    }
    return what;
  }

  // A message keeps its place in ErrorStr: a long name in it is cut.
  static std::string Shortened(std::string what) {
    constexpr size_t kMaxWhat = 160;
    if (what.size() <= kMaxWhat) return what;
    size_t cut = kMaxWhat;
    while (cut > 0 && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) --cut;
    what.resize(cut);
    return what + "...";
  }

  // Keeps the entity for the load (the first declaration of a name wins, as in XML), then
  // lets libxml2 record it too, so that it checks the references to it.
  static void OnEntityDecl(void* context, const xmlChar* name, int type, const xmlChar* public_id,
                           const xmlChar* system_id, xmlChar* content) {
    if (type == XML_INTERNAL_GENERAL_ENTITY && name != nullptr && content != nullptr &&
        Of(context) != nullptr) {
      Parser& self = *Of(context);
      if (self.entities == nullptr) self.entities = std::make_shared<DeclaredEntities>();
      self.entities->by_name.emplace(reinterpret_cast<const char*>(name),
                                     reinterpret_cast<const char*>(content));
    }
    xmlSAX2EntityDecl(context, name, type, public_id, system_id, content);
  }

  // Nothing outside the document is ever read.
  static xmlParserInputPtr NoExternalEntity(void*, const xmlChar*, const xmlChar*) {
    return nullptr;
  }

  // libxml2's SAX2 handlers for the prolog and the internal subset (they keep the
  // declarations that the checks of references need), none that builds a tree.
  static xmlSAXHandler Handler() {
    xmlSAXHandler handler{};
    xmlSAXVersion(&handler, 2);
    handler.startElementNs = nullptr;
    handler.endElementNs = nullptr;
    handler.startElement = nullptr;
    handler.endElement = nullptr;
    handler.characters = nullptr;
    handler.ignorableWhitespace = nullptr;
    handler.cdataBlock = nullptr;
    handler.comment = nullptr;
    handler.processingInstruction = nullptr;
    handler.reference = nullptr;
    handler.externalSubset = nullptr;
    handler.resolveEntity = &NoExternalEntity;
    handler.entityDecl = &OnEntityDecl;
    handler.warning = nullptr;
    handler.error = nullptr;
    handler.fatalError = nullptr;
    handler.serror = &OnError;
    return handler;
  }

  bool Start(const char* head, size_t size) {
    InitLibxml2Once();
    xmlSAXHandler handler = Handler();
    context = xmlCreatePushParserCtxt(&handler, nullptr, head, static_cast<int>(size), nullptr);
    if (context == nullptr) return false;
    context->_private = this;
    xmlCtxtUseOptions(context, XML_PARSE_NONET);
    // Declarations the internal subset repeats are reported as validity warnings, which
    // libxml2 would print: validity is no part of the verdict.
    context->vctxt.error = nullptr;
    context->vctxt.warning = nullptr;
    return true;
  }
};

XmlVerdict::XmlVerdict() : parser_(std::make_unique<Parser>()) {}
XmlVerdict::~XmlVerdict() = default;

bool XmlVerdict::Feed(std::string_view bytes) {
  if (failed_ || ended_) return !failed_;
  if (parser_->context == nullptr) {
    head_.append(bytes);
    if (head_.size() < kEncodingHead) return true;
    if (!parser_->Start(head_.data(), kEncodingHead)) {
      fault_ = {"out of memory", {}};
      failed_ = true;
      return false;
    }
    bytes = std::string_view(head_).substr(kEncodingHead);
  }
  const bool ok = Push(bytes.data(), bytes.size(), false);
  head_.clear();
  return ok;
}

bool XmlVerdict::Finish() {
  if (failed_ || ended_) return !failed_;
  ended_ = true;
  if (parser_->context == nullptr) {
    if (!parser_->Start(head_.data(), head_.size())) {
      fault_ = {"out of memory", {}};
      failed_ = true;
      return false;
    }
  }
  return Push("", 0, true);
}

bool XmlVerdict::Push(const char* bytes, size_t size, bool terminate) {
  do {
    const size_t piece = std::min(size, kMaxChunk);
    xmlParseChunk(parser_->context, bytes, static_cast<int>(piece),
                  terminate && piece == size ? 1 : 0);
    if (!Verdict()) return false;
    bytes += piece;
    size -= piece;
  } while (size > 0);
  return true;
}

// False, with fault_ set, once libxml2 has found the document not well-formed.
bool XmlVerdict::Verdict() {
  const xmlParserCtxtPtr context = parser_->context;
  if (context->wellFormed != 0 && !(parser_->has_fault && parser_->fault_is_fatal)) return true;
  failed_ = true;
  if (parser_->has_fault) {
    fault_ = parser_->fault;
  } else {
    fault_ = {"not well-formed",
              {std::max(context->input != nullptr ? context->input->line : 1, 1),
               std::max(context->input != nullptr ? context->input->col : 1, 1)}};
  }
  return false;
}

std::shared_ptr<const DeclaredEntities> XmlVerdict::entities() const {
  return parser_->entities;
}

// ---- Entity expansion --------------------------------------------------------------------

namespace {

bool IsNameByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
         b == ':' || b == '-' || b == '.' || b >= 0x80;
}

// Markup whose content is no text to expand: its length at text[0], or 0.
size_t MarkupLength(std::string_view text) {
  struct Kind {
    std::string_view open, close;
  };
  static constexpr Kind kKinds[] = {{"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}};
  for (const Kind& kind : kKinds) {
    if (text.substr(0, kind.open.size()) != kind.open) continue;
    const size_t close = text.find(kind.close, kind.open.size());
    return close == std::string_view::npos ? text.size() : close + kind.close.size();
  }
  return 0;
}

class Expander {
 public:
  explicit Expander(const DeclaredEntities& entities) : entities_(entities) {}

  void Expand(std::string_view text, std::string& out, int depth) {
    size_t copied = 0;
    for (size_t i = 0; i < text.size();) {
      if (text[i] == '<') {
        const size_t markup = MarkupLength(text.substr(i));
        i += std::max<size_t>(markup, 1);
        continue;
      }
      if (text[i] != '&') {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < text.size() && IsNameByte(text[end])) ++end;
      if (end == i + 1 || end >= text.size() || text[end] != ';') {
        ++i;
        continue;
      }
      const auto found = entities_.by_name.find(text.substr(i + 1, end - i - 1));
      if (found == entities_.by_name.end() || depth >= kMaxDepth ||
          out.size() + (i - copied) + found->second.size() > kMaxExpandedValue) {
        i = end + 1;
        continue;
      }
      out.append(text.substr(copied, i - copied));
      expanded_ = true;
      Expand(found->second, out, depth + 1);
      i = end + 1;
      copied = i;
    }
    out.append(text.substr(copied));
  }

  bool expanded() const { return expanded_; }

 private:
  // Deeper nesting than libxml2 allows is a loop, which its verdict refuses.
  static constexpr int kMaxDepth = 40;
  const DeclaredEntities& entities_;
  bool expanded_ = false;
};

}  // namespace

std::string_view ExpandDeclaredEntities(const DeclaredEntities& entities, std::string_view text) {
  if (text.find('&') == std::string_view::npos) return text;
  thread_local std::string expanded;
  if (expanded.capacity() > (size_t{1} << 20)) std::string().swap(expanded);  // after a big one
  expanded.clear();
  Expander expander(entities);
  expander.Expand(text, expanded, 0);
  return expander.expanded() ? std::string_view(expanded) : text;
}

// ---- Positions ---------------------------------------------------------------------------

TextPosition LineAndColumn(std::string_view text, size_t offset, bool utf8) {
  offset = std::min(offset, text.size());
  std::int64_t line = 1;
  size_t line_start = 0;
  for (size_t k = 0; k < offset; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  std::int64_t column = 1;
  for (size_t k = line_start; k < offset; ++k) {
    // A UTF-8 sequence is one character: its continuation bytes do not count.
    if (!utf8 || (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++column;
  }
  return {line, column};
}

std::string PositionText(TextPosition position) {
  return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

}  // namespace zelt::internal

// ---- StrictLoad's entry points in the load -------------------------------------------------

namespace zelt {

namespace {

// Fails the load with the verdict's fault; nothing has been stored.
bool Refuse(ZeltXML& x, LoadReport& report, const internal::XmlFault& fault) {
  report.FaultLine = fault.at.line;
  report.FaultColumn = fault.at.column;
  x._SetError(kMalformedXmlError,
              "Malformed XML: " + fault.what + " at " + internal::PositionText(fault.at));
  return false;
}

// The bytes libxml2 is given at once from a file.
constexpr size_t kVerdictChunk = size_t{1} << 16;

}  // namespace

// The whole text, as given, before the scan.
bool LoadDriver::CheckStrict() {
  const std::string_view text(
      x_.BinData != nullptr ? x_.BinData : "",
      x_.BinData != nullptr ? static_cast<size_t>(std::max<LONG>(0, x_.BinDataLen)) : 0);
  internal::XmlVerdict verdict;
  if (!verdict.Feed(text) || !verdict.Finish()) return Refuse(x_, x_.load_report_, verdict.fault());
  x_.declared_entities_ = verdict.entities();
  return true;
}

// The file from its start, before the scan reads its first window: libxml2's push parser
// keeps what it needs between the pieces, so this takes constant memory however long the
// document is (but a single construct longer than libxml2's limit).
bool LoadDriver::CheckStrictStreamed() {
  if (!stream_file_.Seek(0, platform::Whence::Current).ok()) {
    x_._SetError(kStreamError,
                 "StrictLoad needs a document that can be read twice, to check it before "
                 "the load; this one can be read only once. Filename = " +
                     x_._cFileName);
    return false;
  }
  internal::XmlVerdict verdict;
  std::vector<char> chunk(kVerdictChunk);
  for (std::int64_t at = 0;;) {
    const auto got = stream_file_.ReadAt(chunk.data(), chunk.size(), at);
    if (!got.ok()) {
      x_._ReadFailure(got.error);
      return false;
    }
    if (got.value == 0) break;
    // A document in an encoding the reader does not read is refused as such, as the
    // whole-text load refuses it before its check.
    if (at == 0 && !EncodingIsRead(std::string_view(chunk.data(), got.value))) return false;
    if (!verdict.Feed(std::string_view(chunk.data(), got.value))) {
      return Refuse(x_, x_.load_report_, verdict.fault());
    }
    at += static_cast<std::int64_t>(got.value);
  }
  if (!verdict.Finish()) return Refuse(x_, x_.load_report_, verdict.fault());
  x_.declared_entities_ = verdict.entities();
  return true;
}

}  // namespace zelt
