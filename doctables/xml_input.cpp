// xml_input.cpp - libxml2's SAX2 push parser fed in pieces; its callbacks queue the nodes of
// each piece, which Next() hands out one by one.
#include "doctables/xml_input.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "doctables/error.h"

namespace doctables {

namespace {

// Turns a pushed XML parse into a pulled one. Next() hands out queued events and, when the queue
// is used up, calls Refill, which feeds libxml2 another piece; the callbacks OnStart, OnEnd and
// OnText run inside that call and append to State's queue. OnError keeps the first error, and
// Refill turns it into an exception through Fail unless the reading is lenient. Position, Where
// and WhereStart build message positions, for which ColumnOf goes through the document a second
// time.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Nothing outside the document is read: no DTD, no external entity, no network.
xmlParserInputPtr RefuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void RefuseExternalEntities() {
  static std::once_flag once;
  // The entity loader is one setting for the whole process, so it also governs any other use of
  // libxml2 in the program.
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternal);
  });
}

std::string Trimmed(const char* message) {
  std::string text = message != nullptr ? message : "malformed document";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // libxml2 has a nesting guard of its own; its message is reworded to match the one OnStart
  // writes.
  if (text.find("Excessive depth") != std::string::npos) {
    text = "elements nested deeper than " + std::to_string(XmlInput::kMaxDepth);
  }
  return text;
}

std::string_view View(const xmlChar* text) {
  // A string_view must not be built from a null pointer, and libxml2 passes null for an absent
  // prefix.
  return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

}  // namespace

struct XmlInput::State {
  xmlParserCtxtPtr parser = nullptr;
  std::FILE* file = nullptr;
  bool own_file = false;
  std::string_view memory;  // what is left of an in-memory document
  bool in_memory = false;
  bool finished = false;
  bool lenient = false;
  bool failed = false;
  std::string error;  // the first error libxml2 reported, with its position
  int depth = 0;
  std::vector<Event> events;
  std::size_t used = 0;  // events queued
  std::size_t next = 0;  // the next to hand out
  std::vector<char> piece;

  ~State() {
    if (parser != nullptr) {
      // xmlFreeParserCtxt leaves myDoc alone, so the document that the default handlers build for
      // the DTD subset is freed first.
      if (parser->myDoc != nullptr) xmlFreeDoc(parser->myDoc);
      xmlFreeParserCtxt(parser);
    }
    if (own_file && file != nullptr) std::fclose(file);
  }

  std::int64_t Line() const { return parser != nullptr ? xmlSAX2GetLineNumber(parser) : 0; }

  Event& Add(Kind kind) {
    // Slots are reused from piece to piece to keep their string capacity. Name, text and attribute
    // strings still hold old contents, so the caller must overwrite those its kind uses. A later
    // Add may move the vector and invalidate the returned reference.
    if (used == events.size()) events.emplace_back();
    Event& event = events[used++];
    event.kind = kind;
    event.attributes = 0;
    event.line = Line();
    return event;
  }
};

namespace {

XmlInput::State& StateOf(void* context) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  return *static_cast<XmlInput::State*>(parser->_private);
}

void QualifiedName(std::string& out, const xmlChar* prefix, const xmlChar* local) {
  out.clear();
  if (prefix != nullptr) {
    out += View(prefix);
    out += ':';
  }
  out += View(local);
}

void SetAttribute(XmlInput::Event& event, std::size_t at) {
  // The vectors only grow; event.attributes tells how many entries belong to the current tag.
  if (event.names.size() <= at) {
    event.names.resize(at + 1);
    event.values.resize(at + 1);
  }
}

void OnStart(void* context, const xmlChar* local, const xmlChar* prefix, const xmlChar*,
             int namespaces, const xmlChar** declarations, int attributes, int,
             const xmlChar** values) {
  XmlInput::State& state = StateOf(context);
  // 256 open elements are accepted and the 257th fails. Stopping the parser here leaves depth
  // above the limit, which is how Refill recognises the case in a lenient reading too.
  if (++state.depth > XmlInput::kMaxDepth && !state.failed) {
    state.failed = true;
    state.error = std::to_string(state.Line()) + ":1: elements nested deeper than " +
                  std::to_string(XmlInput::kMaxDepth);
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
  }
  XmlInput::Event& event = state.Add(XmlInput::Kind::kStart);
  QualifiedName(event.name, prefix, local);
  std::size_t at = 0;
  // `at` runs on through both loops: one declaration and two attributes fill slots 0, 1 and 2.
  // Declarations come as pairs of prefix and URI, with a null prefix for the default namespace.
  for (int i = 0; i < namespaces; ++i, ++at) {
    SetAttribute(event, at);
    const xmlChar* ns_prefix = declarations[2 * i];
    event.names[at] = ns_prefix == nullptr ? "xmlns" : "xmlns:" + std::string(View(ns_prefix));
    event.values[at] = View(declarations[2 * i + 1]);
  }
  for (int i = 0; i < attributes; ++i, ++at) {
    SetAttribute(event, at);
    // SAX2 passes five pointers per attribute: local name, prefix, URI, start of value and end of
    // value. The value is not null-terminated, so its length is the difference of the last two.
    const xmlChar** attribute = values + 5 * i;
    QualifiedName(event.names[at], attribute[1], attribute[0]);
    event.values[at].assign(reinterpret_cast<const char*>(attribute[3]),
                            static_cast<std::size_t>(attribute[4] - attribute[3]));
  }
  event.attributes = at;
}

void OnEnd(void* context, const xmlChar* local, const xmlChar* prefix, const xmlChar*) {
  XmlInput::State& state = StateOf(context);
  --state.depth;
  XmlInput::Event& event = state.Add(XmlInput::Kind::kEnd);
  QualifiedName(event.name, prefix, local);
}

void OnText(void* context, const xmlChar* text, int length) {
  XmlInput::State& state = StateOf(context);
  // libxml2 may report one run of text in several calls, which are joined while the earlier part
  // is still in the queue. A run that goes on after a Refill starts a new event, so a reader must
  // accept several kText in a row.
  if (state.used > state.next && state.events[state.used - 1].kind == XmlInput::Kind::kText) {
    state.events[state.used - 1].text.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    return;
  }
  XmlInput::Event& event = state.Add(XmlInput::Kind::kText);
  event.text.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

void OnError(void* context, xmlErrorPtr error) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  if (parser == nullptr || parser->_private == nullptr || error == nullptr) return;
  XmlInput::State& state = *static_cast<XmlInput::State*>(parser->_private);
  // Warnings do not count, and only the first error is kept, since later ones are often its
  // consequences. A lenient reading sets failed as well, but Refill does not stop for it.
  if (error->level < XML_ERR_ERROR || state.failed) return;
  state.failed = true;
  state.error = std::to_string(error->line) + ":" + std::to_string(error->int2 > 0 ? error->int2 : 1) +
                ": " + Trimmed(error->message);
}

// Replaces the default handler, which would add a node to libxml2's tree. Nothing is queued, so
// text on both sides of a comment can join: a<!--x-->b gives "ab".
void Ignore(void*, const xmlChar*) {}
void IgnorePi(void*, const xmlChar*, const xmlChar*) {}

}  // namespace

XmlInput::XmlInput(const Source& source, bool lenient)
    : state_(std::make_unique<State>()), path_(source.path), source_(source) {
  RefuseExternalEntities();
  State& state = *state_;
  state.lenient = lenient;
  if (source.in_memory) {
    state.in_memory = true;
    // Only a view is kept, here and in source_, so the caller's text must outlive this object.
    state.memory = source.text;
  } else if (source.path == "-") {
    state.file = stdin;
  } else {
    state.file = std::fopen(source.path.c_str(), "rb");
    state.own_file = true;
    if (state.file == nullptr) {
      throw Error(ErrorKind::kDatabase, source.path + ": cannot read (" + std::strerror(errno) + ")");
    }
  }
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  // Must come before the assignments below, because it fills in the whole handler table and would
  // overwrite them.
  xmlSAXVersion(&sax, 2);  // the DTD subset's declarations and entities as libxml2 keeps them
  sax.startElementNs = OnStart;
  sax.endElementNs = OnEnd;
  sax.characters = OnText;
  sax.ignorableWhitespace = OnText;
  sax.cdataBlock = OnText;
  sax.comment = Ignore;
  sax.processingInstruction = IgnorePi;
  sax.serror = OnError;
  sax.warning = nullptr;
  sax.error = nullptr;
  sax.fatalError = nullptr;
  // With null user data libxml2 passes the parser context itself to the callbacks, which StateOf
  // relies on. No bytes are given yet, so no callback runs before _private is set.
  state.parser = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, source.path.c_str());
  if (state.parser == nullptr) throw Error(ErrorKind::kDatabase, path_ + ": cannot be read");
  state.parser->_private = &state;
  // Attribute defaults that the document's own DTD subset declares are part of it.
  int options = XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NONET | XML_PARSE_NOCDATA |
                XML_PARSE_BIG_LINES | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;
  // Recovery makes libxml2 carry on after malformed markup instead of stopping at the first error.
  if (lenient) options |= XML_PARSE_RECOVER;
  xmlCtxtUseOptions(state.parser, options);
  state.piece.resize(kPieceBytes);
}

// Defined here because unique_ptr needs the complete State to delete it.
XmlInput::~XmlInput() = default;

// Parses the next piece of the document; false when nothing more will come.
bool XmlInput::Refill() {
  State& state = *state_;
  state.used = 0;
  state.next = 0;
  // A piece may complete no node, for example inside a long comment, so pieces are fed until
  // something is queued or the input ends.
  while (state.used == 0 && !state.finished) {
    std::size_t got = 0;
    const char* bytes = state.piece.data();
    if (state.in_memory) {
      // A text of 150000 bytes goes in as 65536, 65536 and 18928 bytes, then as an empty piece
      // that ends it.
      got = std::min(kPieceBytes, state.memory.size());
      bytes = state.memory.data();
      state.memory.remove_prefix(got);
    } else {
      got = std::fread(state.piece.data(), 1, kPieceBytes, state.file);
      if (got == 0 && std::ferror(state.file)) {
        throw Error(ErrorKind::kDatabase, path_ + ": cannot read (" + std::strerror(errno) + ")");
      }
    }
    // The end is seen only as an empty read. That last call passes the terminate flag, which lets
    // libxml2 report elements left open.
    state.finished = got == 0;
    const int result = xmlParseChunk(state.parser, bytes, static_cast<int>(got), state.finished ? 1 : 0);
    // Too deep a document stops even a lenient reading.
    if ((result != 0 || state.failed) && (!state.lenient || state.depth > kMaxDepth)) {
      // Nodes queued from the failing piece are dropped, even those that came before the error.
      state.used = 0;
      Fail();
    }
  }
  return state.used > 0;
}

bool XmlInput::Next() {
  State& state = *state_;
  if (state.next >= state.used && !Refill()) return false;
  // Points into the queue that Refill overwrites, so views from name(), text() or Attributes()
  // must be copied if they are needed after another Next().
  current_ = &state.events[state.next++];
  return true;
}

void XmlInput::Fail() const {
  std::string what = state_->error;
  if (what.empty()) {
    // Used when the parse failed without OnError having recorded a message.
    const xmlError* last = xmlCtxtGetLastError(state_->parser);
    what = std::to_string(state_->Line()) + ":1: " +
           (last != nullptr && last->message != nullptr ? Trimmed(last->message) : "malformed document");
  }
  throw Error(ErrorKind::kInput, path_ + ":" + what);
}

std::pair<std::int64_t, std::int64_t> XmlInput::Position() const {
  const std::int64_t line = current_ != nullptr ? current_->line : state_->Line();
  // Only a start tag is searched for on its line; for the other kinds the column is 1.
  const bool tag = current_ != nullptr && current_->kind == Kind::kStart;
  return {line, ColumnOf(line, tag ? "<" + current_->name : std::string())};
}

std::string XmlInput::Where() const {
  const auto [line, column] = Position();
  return path_ + ":" + std::to_string(line) + ":" + std::to_string(column);
}

std::string XmlInput::WhereStart(std::int64_t line, std::string_view name) const {
  return path_ + ":" + std::to_string(line) + ":" + std::to_string(ColumnOf(line, "<" + std::string(name)));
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
    // On a last line without a newline the count comes out larger than the rest, and substr cuts
    // it to what is there.
    text = std::string(source_.text.substr(at, source_.text.find('\n', at) - at));
  } else {
    // Standard input cannot be read a second time, so its column is reported as 1.
    std::FILE* file = source_.path == "-" ? nullptr : std::fopen(source_.path.c_str(), "rb");
    if (file == nullptr) return 1;
    int c = 0;
    for (std::int64_t n = 1; n < line && (c = std::fgetc(file)) != EOF;) n += c == '\n';
    while ((c = std::fgetc(file)) != EOF && c != '\n') text += static_cast<char>(c);
    std::fclose(file);
  }
  const std::size_t found = tag.empty() ? std::string::npos : text.find(tag);
  // Columns count bytes from 1: "<row" in "  <row>" is found at 2 and gives 3.
  return found == std::string::npos ? 1 : static_cast<std::int64_t>(found) + 1;
}

}  // namespace doctables
