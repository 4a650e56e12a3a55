// reader_check.cpp - the well-formedness check of StrictLoad: one pass over the document as
// given, before anything is stored, that finds the first fault of its markup and says where
// it is.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapper/internal/zelt_xml_internal.h"

namespace zelt::internal {

namespace {

bool IsNameStart(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':' || b >= 0x80;
}

bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Names in messages are cut, so that the message keeps its place in ErrorStr.
std::string Shown(std::string_view name) {
  constexpr size_t kShown = 40;
  return name.size() > kShown ? std::string(name.substr(0, kShown)) + "..." : std::string(name);
}

}  // namespace

class Checker {
 public:
  // Checks text[from, size) of a document whose text[0] is the document's byte `base`.
  // With `final` the text runs to the document's end; otherwise a construct that reaches the
  // end of the text is left for the next call (kMore, resume at its first byte).
  MarkupChecker::Outcome Run(std::string_view text, std::int64_t base, size_t from, bool final) {
    text_ = text;
    base_ = base;
    final_ = final;
    size_t i = from;
    if (base + static_cast<std::int64_t>(from) == 0) {
      if (text_.size() < 3 && !final_) return More(0);
      if (text_.substr(0, 3) == "\xEF\xBB\xBF") i = 3;  // a byte order mark
      start_ = static_cast<std::int64_t>(i);
    }
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '<') {
        if (!Markup(i)) return Stopped();
        continue;
      }
      if (c == '&') {
        if (open_.empty()) return Found(i, "text outside the root element");
        if (!Reference(i)) return Stopped();
        continue;
      }
      if (open_.empty() && !IsSpace(c)) return Found(i, "text outside the root element");
      if (static_cast<unsigned char>(c) < 0x20 && !IsSpace(c)) {
        return Found(i, "a character XML does not allow");
      }
      ++i;
    }
    if (!final_) return More(i);
    if (!open_.empty()) {
      fault_.offset = static_cast<size_t>(open_.back().second);
      fault_.what = "element <" + Shown(open_.back().first) + "> is not closed";
      return {MarkupChecker::Step::kFault, 0};
    }
    if (!root_seen_) return Found(text_.size(), "no element in the document");
    return {MarkupChecker::Step::kDone, i};
  }

  const MarkupFault& fault() const { return fault_; }

 private:
  MarkupChecker::Outcome Found(size_t at, std::string what) {
    Fail(at, std::move(what));
    return {MarkupChecker::Step::kFault, 0};
  }
  MarkupChecker::Outcome More(size_t at) { return {MarkupChecker::Step::kMore, at}; }
  MarkupChecker::Outcome Stopped() {
    if (need_more_) {
      need_more_ = false;
      return More(resume_);
    }
    return {MarkupChecker::Step::kFault, 0};
  }
  bool Fail(size_t at, std::string what) {
    fault_.offset = static_cast<size_t>(base_) + at;
    fault_.what = std::move(what);
    return false;
  }
  // The text ends inside the construct that starts at `at`: a fault at the document's end,
  // else the construct waits for more text.
  bool CutShort(size_t at, size_t fault_at, std::string what) {
    if (final_) return Fail(fault_at, std::move(what));
    need_more_ = true;
    resume_ = at;
    return false;
  }

  // Markup at i ('<'); moves i past it.
  bool Markup(size_t& i) {
    const std::string_view rest = text_.substr(i);
    if (!final_ && rest.size() < 9) return CutShort(i, i, {});
    auto through = [&](std::string_view close, const char* unclosed) {
      const size_t end = text_.find(close, i);
      if (end == std::string_view::npos) return CutShort(i, i, unclosed);
      i = end + close.size();
      return true;
    };
    if (rest.substr(0, 4) == "<!--") return through("-->", "unclosed comment");
    if (rest.substr(0, 9) == "<![CDATA[") {
      if (open_.empty()) return Fail(i, "CDATA section outside the root element");
      return through("]]>", "unclosed CDATA section");
    }
    if (rest.substr(0, 9) == "<!DOCTYPE") {
      if (root_seen_) return Fail(i, "DOCTYPE after the root element");
      const size_t end = DeclarationEnd(text_.data(), text_.size(), i);
      if (end == std::string_view::npos) return CutShort(i, i, "document cut short in the DOCTYPE");
      has_doctype_ = true;
      i = end + 1;
      return true;
    }
    if (rest.substr(0, 2) == "<!") return Fail(i, "markup that is not XML");
    if (rest.substr(0, 2) == "<?") {
      const size_t at = i;
      if (!through("?>", "unclosed processing instruction")) return false;
      const std::string_view target = text_.substr(at + 2, 4);
      if (target.size() == 4 && EqualsNoCase(target.substr(0, 3), "xml") &&
          IsSpace(target[3]) && base_ + static_cast<std::int64_t>(at) != start_) {
        return Fail(at, "XML declaration not at the start of the document");
      }
      return true;
    }
    if (rest.substr(0, 2) == "</") return EndTag(i);
    return StartTag(i);
  }

  // A name at i; its end, or i when there is none.
  size_t Name(size_t i) const {
    if (i >= text_.size() || !IsNameStart(text_[i])) return i;
    size_t p = i + 1;
    while (p < text_.size() && IsNameChar(text_[p])) ++p;
    return p;
  }

  size_t Spaces(size_t i) const {
    while (i < text_.size() && IsSpace(text_[i])) ++i;
    return i;
  }

  bool EndTag(size_t& i) {
    const size_t at = i;
    const size_t name_end = Name(i + 2);
    if (name_end == i + 2) return Fail(at, "end tag without a name");
    const std::string_view name = text_.substr(i + 2, name_end - i - 2);
    const size_t p = Spaces(name_end);
    if (p >= text_.size()) {
      return CutShort(at, at, "document cut short in the end tag </" + Shown(name) + ">");
    }
    if (text_[p] != '>') return Fail(p, "unexpected character in the end tag </" + Shown(name) + ">");
    if (open_.empty()) return Fail(at, "stray end tag </" + Shown(name) + ">");
    if (open_.back().first != name) {
      return Fail(at, "end tag </" + Shown(name) + "> does not match <" +
                          Shown(open_.back().first) + ">");
    }
    open_.pop_back();
    i = p + 1;
    return true;
  }

  bool StartTag(size_t& i) {
    const size_t at = i;
    const size_t name_end = Name(i + 1);
    if (name_end == i + 1) return Fail(at, "'<' that starts no tag");
    const std::string_view name = text_.substr(i + 1, name_end - i - 1);
    if (name_end >= text_.size() && !final_) return CutShort(at, at, {});
    if (open_.empty() && root_seen_) return Fail(at, "second root element <" + Shown(name) + ">");
    auto cut_short = [&] {
      return CutShort(at, at, "document cut short in the tag <" + Shown(name) + ">");
    };
    attributes_.clear();
    size_t p = name_end;
    for (;;) {
      const size_t blank = p;
      p = Spaces(p);
      if (p >= text_.size()) return cut_short();
      if (text_[p] == '/' && p + 1 >= text_.size() && !final_) return cut_short();
      if (text_[p] == '>' || text_.substr(p, 2) == "/>") break;
      if (p == blank) return Fail(p, "unexpected character in the tag <" + Shown(name) + ">");
      const size_t attr_end = Name(p);
      if (attr_end == p) return Fail(p, "unexpected character in the tag <" + Shown(name) + ">");
      if (attr_end >= text_.size() && !final_) return cut_short();
      const std::string_view attr = text_.substr(p, attr_end - p);
      for (const std::string_view seen : attributes_) {
        if (seen == attr) return Fail(p, "attribute " + Shown(attr) + " repeated");
      }
      attributes_.push_back(attr);
      p = Spaces(attr_end);
      if (p >= text_.size()) return cut_short();
      if (text_[p] != '=') return Fail(p, "attribute " + Shown(attr) + " without a value");
      p = Spaces(p + 1);
      if (p >= text_.size()) return cut_short();
      const char quote = text_[p];
      if (quote != '"' && quote != '\'') {
        return Fail(p, "attribute value of " + Shown(attr) + " not in quotes");
      }
      for (++p; p < text_.size() && text_[p] != quote;) {
        if (text_[p] == '<') return Fail(p, "'<' in an attribute value");
        if (static_cast<unsigned char>(text_[p]) < 0x20 && !IsSpace(text_[p])) {
          return Fail(p, "a character XML does not allow");
        }
        if (text_[p] == '&') {
          if (!Reference(p)) {
            if (need_more_) resume_ = at;  // the whole tag waits
            return false;
          }
        } else {
          ++p;
        }
      }
      if (p >= text_.size()) return cut_short();
      ++p;
    }
    root_seen_ = true;
    if (text_[p] == '>') {
      open_.emplace_back(std::string(name), base_ + static_cast<std::int64_t>(at));
      i = p + 1;
    } else {
      i = p + 2;
    }
    return true;
  }

  // A reference at i ('&'); moves i past it.
  bool Reference(size_t& i) {
    if (i + 1 < text_.size() && text_[i + 1] == '#') {
      // A character reference may have any number of leading zeros: only its value counts.
      const internal::CharacterReference found = internal::ReadCharacterReference(text_.substr(i));
      using Kind = internal::CharacterReference::Kind;
      if (found.kind == Kind::kCutShort && !final_) return CutShort(i, i, {});
      if (found.kind != Kind::kCharacter) {
        const size_t semicolon = text_.find(';', i);
        const size_t end = semicolon == std::string_view::npos ? text_.size() : semicolon;
        return Fail(i, "bad character reference &" + Shown(text_.substr(i + 1, end - i - 1)) + ";");
      }
      i += found.length;
      return true;
    }
    const size_t semicolon = text_.find(';', i);
    if (semicolon == std::string_view::npos && !final_ && text_.size() - i <= 41) {
      return CutShort(i, i, {});
    }
    if (semicolon == std::string_view::npos || semicolon - i > 40) {
      return Fail(i, "'&' that starts no reference");
    }
    const std::string_view body = text_.substr(i + 1, semicolon - i - 1);
    if (Name(i + 1) != semicolon) return Fail(i, "'&' that starts no reference");
    const bool known =
        body == "lt" || body == "gt" || body == "amp" || body == "quot" || body == "apos";
    // Without a DOCTYPE no other entity can be declared.
    if (!known && !has_doctype_) return Fail(i, "undeclared entity &" + Shown(body) + ";");
    i = semicolon + 1;
    return true;
  }

  std::string_view text_;
  std::int64_t base_ = 0;    // the document's byte at text_[0]
  bool final_ = true;        // text_ runs to the document's end
  bool need_more_ = false;   // the construct at resume_ reaches past the text
  size_t resume_ = 0;
  std::int64_t start_ = 0;   // where the document starts (after a byte order mark)
  // Name and offset (in the document) of the open elements.
  std::vector<std::pair<std::string, std::int64_t>> open_;
  std::vector<std::string_view> attributes_;
  bool root_seen_ = false;
  bool has_doctype_ = false;
  MarkupFault fault_;
};

MarkupFault FindMarkupFault(std::string_view text) {
  Checker checker;
  checker.Run(text, 0, 0, true);
  return checker.fault();
}

MarkupChecker::MarkupChecker() : checker_(std::make_unique<Checker>()) {}
MarkupChecker::~MarkupChecker() = default;

MarkupChecker::Outcome MarkupChecker::Check(std::string_view text, std::int64_t base,
                                            size_t from, bool final) {
  return checker_->Run(text, base, from, final);
}

const MarkupFault& MarkupChecker::fault() const { return checker_->fault(); }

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
