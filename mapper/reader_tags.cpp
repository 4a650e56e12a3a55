// reader_tags.cpp - tag scanning and document clean-up: comments, load forms of names,
// tag names at a position, group fields by name, attribute values in tag text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "mapper/internal/reader_driver.h"
#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "runtime/any.h"
#include "runtime/group.h"
#include "runtime/layout.h"

namespace zelt {

namespace {

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";
constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";
constexpr size_t kNameWorkSize = 80;

// Where the plain part of an element name starting at data[from] ends (n at most): at its
// first byte that ends a name, is a ':' or any other byte below '!'. Sixteen bytes at a time
// where they can be read (most names and their '>' fit), then eight.
size_t PlainNameEnd(const char* data, size_t n, size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  size_t p = from;
  for (; p + 16 <= n; p += 16) {
    const internal::Bytes16 bytes = internal::Load16(data + p);
    const unsigned first =
        internal::FirstMarked16((bytes <= ' ') | (bytes == '/') | (bytes == '>') | (bytes == ':'));
    if (first != 16) return p + first;
  }
  for (; p + 8 <= n; p += 8) {
    const std::uint64_t word = internal::Word(data + p);
    // The lowest mark of each test is exact, so the lowest of them all is.
    const std::uint64_t marks = ((word - kOnes * '!') & ~word & kHigh) |
                                internal::ByteMarks(word, '/') | internal::ByteMarks(word, '>') |
                                internal::ByteMarks(word, ':');
    if (marks != 0) return p + static_cast<size_t>(__builtin_ctzll(marks) >> 3);
  }
  while (p < n && static_cast<unsigned char>(data[p]) >= '!' &&
         !internal::HasClass(data[p], internal::kNameEndByte | internal::kColonByte)) {
    ++p;
  }
  return p;
}

}  // namespace

// One pass: the kept text is gathered at the front of the buffer while the comments are
// skipped, so a document with many comments is moved once, not once per comment. A CDATA
// section is text: a "<!--" inside it is kept.
void ZeltXML::RemoveComments() {
  if (IgnoreComments || BinData == nullptr || BinDataLen <= 0 || comments_checked_) return;
  char* data = BinData;
  const size_t n = static_cast<size_t>(BinDataLen);
  const std::string_view text(data, n);
  size_t w = 0;  // kept text: data[0, w)
  size_t r = 0;  // unread text, still as it was: data[r, n)
  size_t p = 0;  // where the search for the next "<!" goes on
  for (;;) {
    const size_t open = text.find("<!", p);
    if (open == std::string_view::npos) break;
    if (text.substr(open, kCommentOpen.size()) == kCommentOpen) {
      const size_t close = text.find(kCommentClose, open + 2);
      if (close == std::string_view::npos) break;  // unclosed: the rest stays as it is
      std::memmove(data + w, data + r, open - r);  // the text before the comment
      w += open - r;
      r = p = close + kCommentClose.size();
      // A "<!--" that the removal brings together is a comment as well.
      for (size_t k = 3; k >= 1; --k) {
        if (w < k || r + (kCommentOpen.size() - k) > n) continue;
        if (std::memcmp(data + w - k, kCommentOpen.data(), k) != 0 ||
            std::memcmp(data + r, kCommentOpen.data() + k, kCommentOpen.size() - k) != 0) {
          continue;
        }
        const size_t joined_close = text.find(kCommentClose, r);
        if (joined_close == std::string_view::npos) break;
        w -= k;
        r = p = joined_close + kCommentClose.size();
        k = 4;  // and again, for what this removal brings together
      }
    } else if (text.substr(open, kCDataOpen.size()) == kCDataOpen) {
      const size_t close = text.find(kCDataClose, open + kCDataOpen.size());
      if (close == std::string_view::npos) break;  // an unclosed section is text to the end
      p = close + kCDataClose.size();
    } else {
      p = open + 2;
    }
  }
  if (r > w) {
    std::memmove(data + w, data + r, n - r);
    const size_t length = w + (n - r);
    std::memset(data + length, ' ', n - length);
    BinDataLen = static_cast<LONG>(length);
  }
}

void ZeltXML::_RemovePrefix(std::string& Name) {
  if (!RemovePrefix && (DontReplaceColons || internal::NoColon(Name.data(), Name.size()))) {
    return;  // the usual case: nothing to change
  }
  LoadDriver::EditColons(*this, Name);
}

// _RemovePrefix of a name that has a prefix to remove or colons to replace.
void LoadDriver::EditColons(ZeltXML& x, std::string& name) {
  if (name.size() > kNameWorkSize) name.resize(kNameWorkSize);
  if (x.RemovePrefix) {
    x.RemovePrefixInString(name);
  } else {
    x._ReplaceColonsInString(name);
  }
  name.resize(TrimRight(name).size());
}

// The tag name is compared while it is walked, so no name is built: a ':' under
// RemovePrefix starts the comparison again, as it empties the name collected so far.
LONG ZeltXML::_IsBoundary(LONG Pos, std::string_view Name) {
  if (BinData == nullptr || Pos < 1 || Pos > BinDataLen) return 0;
  const char* data = BinData;
  const size_t n = static_cast<size_t>(BinDataLen);
  size_t i = static_cast<size_t>(Pos - 1);
  if (data[i] != '<') return 0;
  const std::string_view name = internal::TrimBlanks(Name);
  ++i;
  if (i < n && data[i] == '/') ++i;
  // Fast path: the tag carries the name byte for byte, followed by a character that ends a
  // name, and the name has no ':' (whose handling depends on the options).
  if (n - i > name.size()) {
    const char next = data[i + name.size()];
    if ((next == '>' || next == ' ' || next == '/' || next == '\r' || next == '\n' ||
         next == '\t') &&
        internal::SameBytes(data + i, name.data(), name.size()) &&
        internal::NoColon(name.data(), name.size())) {
      return 1;
    }
  }
  // The general comparison stays out of line, so the fast path above carries none of its cost.
  return LoadDriver::TagNameIs(*this, data, n, i, name);
}

// _IsBoundary's general comparison: the tag name at data[i] against `name`, in any case,
// with its colons as the options say.
LONG LoadDriver::TagNameIs(const ZeltXML& x, const char* data, size_t n, size_t i,
                           std::string_view name) {
  const char colon = x.RemovePrefix ? '\0' : (x.DontReplaceColons ? ':' : '.');
  size_t matched = 0;
  bool differs = false;
  for (size_t k = i; k < n; ++k) {
    const char c = data[k];
    if (internal::IsNameEnd(c)) break;
    if (c == ':' && x.RemovePrefix) {
      matched = 0;
      differs = false;
      continue;
    }
    const char got = c == ':' ? colon : c;
    if (differs) continue;
    if (matched < name.size() && internal::ToLower(got) == internal::ToLower(name[matched])) {
      ++matched;
    } else {
      differs = true;
    }
  }
  return !differs && matched == name.size() ? 1 : 0;
}

LONG ZeltXML::IsGroup(std::string_view pTag) {
  if (load_group_fields_ == 0) return 0;
  const std::string_view tag = TrimRight(pTag);
  const LONG last = std::min(_InternalLoadFields, kMaxFields);
  for (LONG x = 1; x <= last; ++x) {
    if (internal::EqualsLower(tag, _pFieldName[x])) return _pGroupLen[x];
  }
  return 0;
}

namespace {

// The text of an element from data[from] to the next '<' (n when there is none), and
// whether it holds an '&' or a byte of 128 and above: one pass, sixteen bytes at a time
// where they can be read, then eight.
size_t TextEnd(const char* data, size_t n, size_t from, bool* special) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  size_t p = from;
  bool seen = false;
  for (; p + 16 <= n; p += 16) {
    const internal::Bytes16 bytes = internal::Load16(data + p);
    const unsigned lt = internal::FirstMarked16(bytes == '<');
    const unsigned marked = internal::FirstMarked16((bytes == '&') | (bytes >= 0x80));
    if (lt != 16) {
      *special = seen || marked < lt;
      return p + lt;
    }
    seen = seen || marked != 16;
  }
  for (; p + 8 <= n; p += 8) {
    const std::uint64_t word = internal::Word(data + p);
    const std::uint64_t lt = internal::ByteMarks(word, '<');
    // An '&' mark may be false only above a true one, so below the first '<' all are true.
    std::uint64_t marks = internal::ByteMarks(word, '&') | (word & kHigh);
    if (lt != 0) {
      const std::uint64_t first = lt & (~lt + 1);  // the lowest mark: the first '<'
      marks &= first - 1;
      *special = seen || marks != 0;
      return p + static_cast<size_t>(__builtin_ctzll(lt) >> 3);
    }
    seen = seen || marks != 0;
  }
  for (; p < n && data[p] != '<'; ++p) {
    seen = seen || data[p] == '&' || static_cast<unsigned char>(data[p]) >= 0x80;
  }
  *special = seen;
  return p;
}

// Whether the name[0, n) starts with `prefix` without its trailing blanks, which is not
// empty: RemovePrefixInString would change it.
[[gnu::noinline]] bool StartsWithPrefix(std::string_view prefix, const char* name, size_t n) {
  const std::string_view kept = TrimRight(prefix);
  return !kept.empty() && n >= kept.size() && std::memcmp(name, kept.data(), kept.size()) == 0;
}

// `text` into a STRING field's bytes as rt::ANY::Assign puts it: cut to the field or
// padded with blanks.
void PutString(const rt::ANY& field, std::string_view text) {
  const size_t size = field.size();
  const size_t count = std::min(size, text.size());
  if (count != 0) std::memcpy(field.data(), text.data(), count);
  std::memset(field.data() + count, ' ', size - count);
}

}  // namespace

// What InStartTag, InElementText and FoundDataClose do for such an element, in their order:
// the tag's name becomes CurrentTag (no prefix to remove, no colon to replace, no group of
// that name), the end tag is the first tag after the text, and the text is assigned to the
// field SetFieldPointer chooses. A replaced SetFieldPointer or AssignField is called as
// those states call it.
bool LoadDriver::PlainElements(size_t x, Next* next) {
  ZeltXML& xml = x_;
  // Whether the options leave an element nothing more to do; and whether the field table's
  // references are the bound record's. Both are asked again after a replaced operation ran.
  auto plain_options = [&]() {
    return !xml.LoggingOn && xml.MatchByNumber <= 0 && xml.load_group_fields_ == 0 &&
           record_len_ != 0 && !(Table() && there_are_memos_);
  };
  auto references_hold = [&]() {
    const rt::Group& record = internal::BoundRecord(xml);
    return xml.load_refs_record_ == record.record() && xml.load_refs_layout_ == record.layout() &&
           xml.load_refs_first_ == record.first();
  };
  if (!plain_options()) return false;
  const bool calls_out = replaced_.match || replaced_.assign;
  const char* const data = data_;
  const size_t n = n_;
  bool refs_ok = references_hold();
  // NoteStoredValue's usual case, kept here: the first value of a record at its bytes, which
  // fits (a text no longer than its STRING field). The marks are made as NoteStoredValue makes
  // them; anything else is left to it.
  const std::byte* record_bytes = nullptr;
  std::uintptr_t marked_bytes = 0;
  auto see_record = [&]() {
    const rt::Group& record = internal::BoundRecord(xml);
    record_bytes = record.data();
    if (record_bytes != nullptr && xml.stored_at_.size() < record.size()) {
      xml.stored_at_.resize(record.size(), 0);
    }
    marked_bytes = record_bytes == nullptr ? 0 : record.size();
  };
  see_record();
  auto note_stored = [&](const rt::ANY& field, std::string_view text, rt::ANY::Fit fit) {
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(field.data()) -
                                  reinterpret_cast<std::uintptr_t>(record_bytes);
    if (fit == rt::ANY::Fit::kExact && xml.watch_values_ && offset < marked_bytes &&
        xml.stored_at_[offset] != xml.stored_record_ &&
        (text.size() <= field.size() || field.Field()->type != rt::FieldType::String)) {
      xml.stored_at_[offset] = xml.stored_record_;
      return;
    }
    xml.NoteStoredValue(field, text, fit);
  };
  // SetFieldPointer for a plain element name while no group is open, names are matched and
  // nothing is logged: the field after the one matched last, when it carries the name byte
  // for byte, is the one SetFieldPointer's search would choose first. It is chosen here as
  // SetFieldPointer would choose it, but CurrentField is left to the caller: the number of
  // the field, 0 when SetFieldPointer itself is to be asked.
  auto field_limit = [&]() {
    return std::min({xml._InternalLoadFields, kMaxFields,
                     static_cast<LONG>(xml.load_refs_.size()) - 1});
  };
  const LONG last = field_limit();
  auto next_field_named = [&](std::string_view tag) -> LONG {
    const LONG y = xml._LastPointer + 1;
    if (y < 1 || y > last) return 0;
    const std::string& field_name = xml._pFieldName[y];
    if (field_name.size() != tag.size() ||
        !internal::SameBytes(field_name.data(), tag.data(), tag.size()) ||
        !xml.Parents.empty() || !xml._pFieldParent[y].empty() || xml._Dimension[y] != 0 ||
        xml.load_refs_[static_cast<size_t>(y)].IsNull()) {
      return 0;
    }
    return y;
  };
  // The field chosen last here, which CurrentField refers to from when anything but this
  // loop could look at it: before SetFieldPointer or AssignField is asked, and on the way out.
  LONG pending = 0;
  auto settle = [&]() {
    if (pending != 0) xml.CurrentField = xml.load_refs_[static_cast<size_t>(pending)];
    pending = 0;
  };
  // Leaves the tag at x to the scan: untouched when it is the first, else read from its '<'
  // on (the scan steps one past x_pos_).
  auto leave = [&](size_t tag, bool first_tag) {
    settle();
    if (!first_tag) x_pos_ = tag - 1;
    return !first_tag;
  };
  *next = Next::kGoOn;
  for (bool first = true;; first = false) {
    if (calls_out && !first && !plain_options()) return leave(x, first);
    const size_t name_start = x + 1;
    const size_t name_end = PlainNameEnd(data, n, name_start);
    const size_t length = name_end - name_start;
    if (name_end >= n || data[name_end] != '>' || length == 0 || length > kTagSize) {
      return leave(x, first);
    }
    // Under RemovePrefix a plain name (no ':', no blank) keeps its form unless it starts
    // with a Prefix that is set: such a name is left to the scan, which removes it.
    if (xml.RemovePrefix && StartsWithPrefix(xml.Prefix, data + name_start, length)) {
      return leave(x, first);
    }
    bool special = false;
    const size_t end_tag = TextEnd(data, n, name_end + 1, &special);
    const size_t close = end_tag + 2 + length;
    if (close >= n || data[end_tag + 1] != '/' || data[close] != '>' ||
        !internal::SameBytes(data + end_tag + 2, data + name_start, length)) {
      return leave(x, first);
    }
    const std::string_view name(data + name_start, length);
    internal::AssignShort(xml.CurrentTag, name);
    if (!xml.CurrentTagAttr.empty()) xml.CurrentTagAttr.clear();
    xml.CDataUsed = 0;
    xml.CDataEndTagNotFound = 0;
    xml.CDataEndTagEscaped = 0;
    xml.markup_in_text_ = false;
    tag_open_ = x;
    data_start_ = name_end + 1;
    data_end_ = end_tag;
    nested_ = 0;
    state_ = ScanState::kBetweenTags;
    x_pos_ = close;
    if (!(xml.DontLoadBlankStrings && end_tag <= data_start_)) {
      // Text with entities is decoded here into the value work buffer; anything else that
      // needs decoding goes to AssignField, as the scan's states send it.
      std::string_view text(data + data_start_, end_tag - data_start_);
      const size_t readable = close + 1 - data_start_;  // through the end tag
      const LONG y = refs_ok && !replaced_.match ? next_field_named(name) : 0;
      if (y != 0) {
        xml._LastPointer = y;
        xml.CurrentFieldNumber = y;
        pending = y;
        const rt::ANY& field = xml.load_refs_[static_cast<size_t>(y)];
        if (replaced_.assign || (special && !DecodeEntities(xml, text, readable, &text))) {
          settle();
          if (FoundDataClose() == Next::kStop) {
            *next = Next::kStop;
            return true;
          }
        } else {
          rt::ANY::Fit fit = rt::ANY::Fit::kExact;
          if (field.Field()->type == rt::FieldType::String && field.size() == field.Field()->size) {
            PutString(field, text);
          } else {
            fit = xml.load_refs_[static_cast<size_t>(y)].AssignFit(text);
          }
          note_stored(field, text, fit);
          if (xml.Error != 0 || !xml.ErrorStr.empty()) xml._ClearError();
          if (!xml.value_fault_.empty()) {
            settle();
            *next = RefuseValue(data_start_);
            return true;
          }
        }
      } else {
        settle();
        const LONG missed = replaced_.match ? xml.SetFieldPointer(xml.CurrentTag)
                                            : xml.ZeltXML::SetFieldPointer(name);
        if (missed != 0) {
          NoteUnmatched();
        } else if (replaced_.assign || (special && !DecodeEntities(xml, text, readable, &text))) {
          if (FoundDataClose() == Next::kStop) {
            *next = Next::kStop;
            return true;
          }
        } else {
          const rt::ANY::Fit fit = xml.CurrentField.AssignFit(text);
          xml.NoteStoredValue(xml.CurrentField, text, fit);
          if (xml.Error != 0 || !xml.ErrorStr.empty()) xml._ClearError();
          if (!xml.value_fault_.empty()) {
            *next = RefuseValue(data_start_);
            return true;
          }
        }
      }
    }
    if (calls_out) {
      refs_ok = references_hold() && field_limit() == last;
      see_record();
    }
    // The next tag: another start tag is read here, anything else by the scan.
    bool text = false;
    const char* lt = internal::NextTag(data + close + 1, data + n, &text);
    if (lt == nullptr || lt == data + n - 1 || lt[1] == '/' || lt[1] == '!' || lt[1] == '?') {
      settle();
      return true;
    }
    if (text) NoteDroppedText();  // passed over here, before another start tag, not by the scan
    x = static_cast<size_t>(lt - data);
  }
}

std::string ZeltXML::ExtractValue(std::string_view p_Text, std::string_view p_Attr) {
  std::string run = " ";
  run.append(TrimRight(p_Attr)).append("=\"");
  const size_t found = p_Text.find(run);
  if (found == std::string_view::npos) return {};
  const size_t start = found + run.size();
  const size_t end = p_Text.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(internal::Cut(p_Text.substr(start, end - start), kValueSize));
}

}  // namespace zelt
