// writer_markup.cpp - checks of verbatim markup (see writer_markup.h).
#include "mapper/internal/writer_markup.h"

#include <cstddef>
#include <string>
#include <vector>

#include "mapper/internal/writer_escape.h"
#include "mapper/internal/zelt_xml_internal.h"

namespace zelt::writer {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A byte that no markup may hold: a control character other than tab, line feed and CR.
bool IsForbiddenByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 && !IsBlank(c);
}

bool HasForbiddenByte(std::string_view text) {
  for (const char c : text) {
    if (IsForbiddenByte(c)) return true;
  }
  return false;
}

// The length of the reference at text[0] (an '&') up to and including its ';', or 0 when
// it is no reference to a predefined entity or to a character XML carries.
std::size_t ReferenceLength(std::string_view text) {
  if (text.size() > 1 && text[1] == '#') {
    const internal::CharacterReference found = internal::ReadCharacterReference(text);
    return found.kind == internal::CharacterReference::Kind::kCharacter ? found.length : 0;
  }
  const std::size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos) return 0;
  const std::string_view body = text.substr(1, semicolon - 1);
  for (const std::string_view entity : {"lt", "gt", "amp", "quot", "apos"}) {
    if (body == entity) return semicolon + 1;
  }
  return 0;
}

// Whether every '&' in `text` starts a reference (and nothing else needs checking).
bool ReferencesAreWellFormed(std::string_view text) {
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at)) {
    const std::size_t length = ReferenceLength(text.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// The length of the name at text[0]: up to white space, '=', '/', '>' or the end; the
// caller checks it with IsXmlName.
std::size_t NameLength(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && !IsBlank(text[n]) && text[n] != '=' && text[n] != '/' &&
         text[n] != '>') {
    ++n;
  }
  return n;
}

void SkipBlanks(std::string_view text, std::size_t* at) {
  while (*at < text.size() && IsBlank(text[*at])) ++*at;
}

// The position of the '>' that ends the tag whose text starts at text[0], skipping
// quoted values; npos when there is none.
std::size_t TagEnd(std::string_view text) {
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

bool EqualsXmlInAnyCase(std::string_view name) {
  return name.size() == 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
         (name[2] | 0x20) == 'l';
}

// The markup scanner of IsBalancedMarkup: one construct at a time from `at_`.
class MarkupScanner {
 public:
  MarkupScanner(std::string_view text, bool utf8) : text_(text), utf8_(utf8) {}

  bool Scan() {
    if (HasForbiddenByte(text_)) return false;
    while (at_ < text_.size()) {
      if (!(text_[at_] == '<' ? Markup() : Text())) return false;
    }
    return open_.empty();
  }

 private:
  // Text up to the next '<': references only, and no "]]>".
  bool Text() {
    std::size_t end = text_.find('<', at_);
    if (end == std::string_view::npos) end = text_.size();
    const std::string_view text = text_.substr(at_, end - at_);
    at_ = end;
    return text.find("]]>") == std::string_view::npos && ReferencesAreWellFormed(text);
  }

  bool Markup() {
    const std::string_view rest = text_.substr(at_);
    if (rest.starts_with("<!--")) return Comment();
    if (rest.starts_with("<![CDATA[")) return Section("<![CDATA[", "]]>");
    if (rest.starts_with("<?")) return Instruction();
    if (rest.starts_with("</")) return EndTag();
    return StartTag();
  }

  // Skips from `open` to past `close`; false when there is no `close`.
  bool Section(std::string_view open, std::string_view close) {
    const std::size_t end = text_.find(close, at_ + open.size());
    if (end == std::string_view::npos) return false;
    at_ = end + close.size();
    return true;
  }

  bool Comment() {
    const std::size_t body = at_ + 4;
    const std::size_t end = text_.find("--", body);
    if (end == std::string_view::npos || text_.substr(end, 3) != "-->") return false;
    at_ = end + 3;
    return true;
  }

  bool Instruction() {
    const std::size_t name_at = at_ + 2;
    std::size_t n = 0;
    while (name_at + n < text_.size() && !IsBlank(text_[name_at + n]) &&
           text_.substr(name_at + n, 2) != "?>") {
      ++n;
    }
    const std::string_view target = text_.substr(name_at, n);
    if (!IsXmlName(target, utf8_) || EqualsXmlInAnyCase(target)) return false;
    const std::size_t after = name_at + n;
    if (after < text_.size() && !IsBlank(text_[after]) && text_.substr(after, 2) != "?>") {
      return false;
    }
    const std::size_t end = text_.find("?>", after);
    if (end == std::string_view::npos) return false;
    at_ = end + 2;
    return true;
  }

  bool EndTag() {
    const std::size_t name_at = at_ + 2;
    const std::size_t n = NameLength(text_.substr(name_at));
    const std::string_view name = text_.substr(name_at, n);
    std::size_t after = name_at + n;
    SkipBlanks(text_, &after);
    if (after >= text_.size() || text_[after] != '>') return false;
    if (open_.empty() || open_.back() != name) return false;
    open_.pop_back();
    at_ = after + 1;
    return true;
  }

  bool StartTag() {
    const std::size_t name_at = at_ + 1;
    const std::size_t n = NameLength(text_.substr(name_at));
    const std::string_view name = text_.substr(name_at, n);
    if (!IsXmlName(name, utf8_)) return false;
    const std::size_t end = TagEnd(text_.substr(name_at + n));
    if (end == std::string_view::npos) return false;
    std::string_view attributes = text_.substr(name_at + n, end);
    const bool empty = !attributes.empty() && attributes.back() == '/';
    if (empty) attributes.remove_suffix(1);
    if (!attributes.empty() && !IsBlank(attributes[0])) return false;
    if (!IsAttributeList(attributes, utf8_)) return false;
    if (!empty) open_.emplace_back(name);
    at_ = name_at + n + end + 1;
    return true;
  }

  std::string_view text_;
  bool utf8_;
  std::size_t at_ = 0;
  std::vector<std::string_view> open_;
};

}  // namespace

bool IsAttributeList(std::string_view text, bool utf8) {
  if (HasForbiddenByte(text)) return false;
  std::vector<std::string_view> names;
  std::size_t at = 0;
  SkipBlanks(text, &at);
  while (at < text.size()) {
    if (!names.empty() && !IsBlank(text[at - 1])) return false;  // pairs apart by a blank
    const std::size_t n = NameLength(text.substr(at));
    const std::string_view name = text.substr(at, n);
    if (!IsXmlName(name, utf8)) return false;
    for (const std::string_view seen : names) {
      if (seen == name) return false;
    }
    names.push_back(name);
    at += n;
    SkipBlanks(text, &at);
    if (at >= text.size() || text[at] != '=') return false;
    ++at;
    SkipBlanks(text, &at);
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return false;
    const std::size_t close = text.find(text[at], at + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view value = text.substr(at + 1, close - at - 1);
    if (value.find('<') != std::string_view::npos || !ReferencesAreWellFormed(value)) {
      return false;
    }
    at = close + 1;
    SkipBlanks(text, &at);
  }
  return true;
}

bool IsBalancedMarkup(std::string_view text, bool utf8) {
  return MarkupScanner(text, utf8).Scan();
}

}  // namespace zelt::writer
