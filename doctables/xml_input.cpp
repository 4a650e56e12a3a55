// xml_input.cpp - libxml2's xmlTextReader behind a small interface.
#include "doctables/xml_input.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "doctables/error.h"

namespace doctables {

namespace {

// Nothing outside the document is read: no DTD, no external entity, no network.
xmlParserInputPtr RefuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void RefuseExternalEntities() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternal);
  });
}

int ReadFromFile(void* context, char* buffer, int size) {
  auto* file = static_cast<std::FILE*>(context);
  const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), file);
  if (got == 0 && std::ferror(file)) return -1;
  return static_cast<int>(got);
}

int CloseNothing(void*) { return 0; }

std::string Trimmed(const char* message) {
  std::string text = message != nullptr ? message : "malformed document";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.find("Excessive depth") != std::string::npos) {
    text = "elements nested deeper than " + std::to_string(XmlInput::kMaxDepth);
  }
  return text;
}

}  // namespace

struct XmlInput::State {
  xmlTextReaderPtr reader = nullptr;
  std::FILE* file = nullptr;
  bool own_file = false;
  std::string error;  // the first error libxml2 reported, with its position
  bool failed = false;
  bool lenient = false;

  ~State() {
    if (reader != nullptr) xmlFreeTextReader(reader);
    if (own_file && file != nullptr) std::fclose(file);
  }
};

namespace {

void RecordError(void* context, xmlErrorPtr error) {
  auto* state = static_cast<XmlInput::State*>(context);
  if (error == nullptr || error->level < XML_ERR_ERROR || state->failed) return;
  state->failed = true;
  state->error = std::to_string(error->line) + ":" + std::to_string(error->int2 > 0 ? error->int2 : 1) +
                 ": " + Trimmed(error->message);
}

}  // namespace

XmlInput::XmlInput(const Source& source, bool lenient)
    : state_(std::make_unique<State>()), path_(source.path), source_(source) {
  RefuseExternalEntities();
  state_->lenient = lenient;
  // Attribute defaults that the document's own DTD subset declares are part of it.
  int options = XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NONET | XML_PARSE_NOCDATA |
                XML_PARSE_BIG_LINES | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;
  if (lenient) options |= XML_PARSE_RECOVER;
  if (source.in_memory) {
    if (source.text.size() > 0x7FFFFFFF) throw Error(ErrorKind::kInput, path_ + ": larger than 2 GB");
    state_->reader = xmlReaderForMemory(source.text.data(), static_cast<int>(source.text.size()),
                                        nullptr, nullptr, options);
  } else {
    if (source.path == "-") {
      state_->file = stdin;
    } else {
      state_->file = std::fopen(source.path.c_str(), "rb");
      state_->own_file = true;
      if (state_->file == nullptr) {
        throw Error(ErrorKind::kDatabase, source.path + ": cannot read (" + std::strerror(errno) + ")");
      }
    }
    state_->reader =
        xmlReaderForIO(ReadFromFile, CloseNothing, state_->file, nullptr, nullptr, options);
  }
  if (state_->reader == nullptr) throw Error(ErrorKind::kDatabase, path_ + ": cannot be read");
  xmlTextReaderSetStructuredErrorHandler(state_->reader, RecordError, state_.get());
}

XmlInput::~XmlInput() = default;

bool XmlInput::Next() {
  for (;;) {
    const int result = xmlTextReaderRead(state_->reader);
    // A lenient reading goes on after an error where libxml2 can; a strict one stops there.
    if (result < 0 || (state_->failed && !state_->lenient)) Fail();
    if (result == 0) return false;
    switch (xmlTextReaderNodeType(state_->reader)) {
      case XML_READER_TYPE_ELEMENT:
        kind_ = Kind::kStart;
        if (xmlTextReaderDepth(state_->reader) >= kMaxDepth) {
          throw Error(ErrorKind::kInput, Where() + ": elements nested deeper than " +
                                             std::to_string(kMaxDepth));
        }
        return true;
      case XML_READER_TYPE_END_ELEMENT:
        kind_ = Kind::kEnd;
        return true;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        kind_ = Kind::kText;
        return true;
      default:
        break;  // comments, processing instructions, the DOCTYPE
    }
  }
}

void XmlInput::Fail() const {
  std::string what = state_->error;
  if (what.empty()) {
    const xmlError* last = xmlGetLastError();
    const auto [line, column] = Position();
    what = std::to_string(line) + ":" + std::to_string(column) + ": " +
           (last != nullptr && last->message != nullptr ? Trimmed(last->message) : "malformed document");
  }
  throw Error(ErrorKind::kInput, path_ + ":" + what);
}

std::string_view XmlInput::name() const {
  const xmlChar* name = xmlTextReaderConstName(state_->reader);
  return name == nullptr ? std::string_view() : reinterpret_cast<const char*>(name);
}

std::string_view XmlInput::text() const {
  const xmlChar* value = xmlTextReaderConstValue(state_->reader);
  return value == nullptr ? std::string_view() : reinterpret_cast<const char*>(value);
}

bool XmlInput::empty_element() const { return xmlTextReaderIsEmptyElement(state_->reader) == 1; }

bool XmlInput::MoveToNextAttribute() {
  return xmlTextReaderMoveToNextAttribute(state_->reader) == 1;
}

std::string_view XmlInput::AttributeName() const { return name(); }

std::string_view XmlInput::AttributeValue() const { return text(); }

void XmlInput::MoveToElement() { (void)xmlTextReaderMoveToElement(state_->reader); }

std::pair<std::int64_t, std::int64_t> XmlInput::Position() const {
  // The parser reads ahead of the node it hands out; the node knows its own line.
  const xmlNode* node = xmlTextReaderCurrentNode(state_->reader);
  const long line = node != nullptr ? xmlGetLineNo(node) : -1;
  if (line <= 0) {
    return {xmlTextReaderGetParserLineNumber(state_->reader),
            xmlTextReaderGetParserColumnNumber(state_->reader)};
  }
  std::string tag;
  if (node->type == XML_ELEMENT_NODE) {
    tag = "<";
    if (node->ns != nullptr && node->ns->prefix != nullptr) {
      tag += reinterpret_cast<const char*>(node->ns->prefix) + std::string(":");
    }
    tag += reinterpret_cast<const char*>(node->name);
  }
  return {line, ColumnOf(line, tag)};
}

// The column of `tag` on line `line` of the document (1 when it is not there), read again
// from the start: only messages ask.
std::int64_t XmlInput::ColumnOf(std::int64_t line, const std::string& tag) const {
  std::string text;
  if (source_.in_memory) {
    std::size_t at = 0;
    for (std::int64_t n = 1; n < line && at != std::string_view::npos; ++n) {
      at = source_.text.find('\n', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos) return 1;
    text = std::string(source_.text.substr(at, source_.text.find('\n', at) - at));
  } else {
    std::FILE* file = source_.path == "-" ? nullptr : std::fopen(source_.path.c_str(), "rb");
    if (file == nullptr) return 1;
    int c = 0;
    for (std::int64_t n = 1; n < line && (c = std::fgetc(file)) != EOF;) n += c == '\n';
    while ((c = std::fgetc(file)) != EOF && c != '\n') text += static_cast<char>(c);
    std::fclose(file);
  }
  const std::size_t found = tag.empty() ? std::string::npos : text.find(tag);
  return found == std::string::npos ? 1 : static_cast<std::int64_t>(found) + 1;
}

std::string XmlInput::Where() const {
  const auto [line, column] = Position();
  return path_ + ":" + std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace doctables
