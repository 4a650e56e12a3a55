// reader_values.cpp - value decoding and field assignment: entities, character references,
// CDATA sections and the document's encoding, in element text and attribute values.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "mapper/internal/reader_driver.h"
#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "platform/os.h"

namespace zelt {

namespace {

struct Entity {
  std::string_view name;  // after the '&'
  char value;
};
constexpr Entity kEntities[] = {
    {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''},
};

// The entity whose name starts at text[0] (just after an '&'), or nullptr. Only the one
// that the first letter can name is compared.
const Entity* EntityAt(std::string_view text) {
  if (text.empty()) return nullptr;
  const Entity* entity;
  switch (text[0]) {
    case 'l': entity = &kEntities[0]; break;
    case 'g': entity = &kEntities[1]; break;
    case 'a': entity = text.size() > 1 && text[1] == 'm' ? &kEntities[2] : &kEntities[4]; break;
    case 'q': entity = &kEntities[3]; break;
    default: return nullptr;
  }
  return text.substr(0, entity->name.size()) == entity->name ? entity : nullptr;
}

constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";

// How the bytes of 128 and above of the document are read.
enum class Source {
  kUtf8,    // UTF-8; a byte that starts no valid sequence is an ISO-8859-1 character
  kLatin1,  // ISO-8859-1: each byte is a character
  kRaw,     // left as they are (no UTF-8 decoding asked for)
};

// The rules one value is decoded by.
struct Rules {
  Source source = Source::kUtf8;
  bool keep_utf8 = false;   // characters are written as UTF-8, else as ISO-8859-1
  bool entities = true;     // entities and character references are decoded
  bool attribute = false;   // an attribute value: an unknown '&' is dropped, line ends and
                            // tabs are blanks
  bool cdata = false;       // CDATA sections are unwrapped (their content is text as it is)
  bool markup = false;      // processing instructions and comments are dropped
};

// A valid UTF-8 sequence at p (n bytes available): its length and code point, or 0.
size_t Utf8Sequence(const unsigned char* p, size_t n, char32_t* code) {
  const unsigned char b = p[0];
  size_t length;
  char32_t value;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    value = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    value = b & 0x07;
  } else {
    return 0;
  }
  if (n < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[k] & 0x3F);
  }
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return 0;
  }
  *code = value;
  return length;
}

// Writes the character `code` at out: as UTF-8, or as one ISO-8859-1 byte, or, beyond
// ISO-8859-1, as its decimal reference so that nothing turns into another character.
// Returns the bytes written (at most 10).
size_t PutChar(char32_t code, bool utf8, char* out) {
  if (utf8) return internal::PutUtf8(code, out);
  if (code <= 0xFF) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  return internal::PutReference(code, out);
}

// A character reference "&#n;" or "&#xh;" at text[0] (the '&'), leading zeros of any
// length allowed: its length, and its character in *code; 0 when there is none or it names
// no XML character.
size_t CharacterReference(std::string_view text, char32_t* code) {
  const internal::CharacterReference found = internal::ReadCharacterReference(text);
  if (found.kind != internal::CharacterReference::Kind::kCharacter) return 0;
  *code = found.code;
  return found.length;
}

// The bytes that DecodeText copies as they stand whatever its rules are those with none of
// these classes.
constexpr std::uint8_t kNotCopied = internal::kDecodedByte | internal::kHighByte;

// The most bytes Decode writes for n bytes of input.
size_t DecodedBound(size_t n) { return n * 3 + 16; }

// Decodes in[0, n) into out by `rules`; returns the bytes written (at most DecodedBound(n)).
// *high is set when a byte of 192 or more was met.
size_t DecodeText(const char* in, size_t n, char* out, const Rules& rules, bool* high) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  size_t i = 0;
  size_t w = 0;
  // Copies in[from, to) as it stands but for its bytes of 128 and above (CDATA content, or
  // a run of plain text).
  auto put_bytes = [&](size_t from, size_t to) {
    for (size_t k = from; k < to;) {
      const unsigned char b = bytes[k];
      if (b < 0x80 || rules.source == Source::kRaw) {
        size_t plain = k + 1;  // the run that stays as it is, copied at once
        while (plain < to && (bytes[plain] < 0x80 || rules.source == Source::kRaw)) ++plain;
        std::memcpy(out + w, in + k, plain - k);
        w += plain - k;
        k = plain;
        continue;
      }
      if (b >= 192) *high = true;
      char32_t code = b;
      size_t length = 1;
      if (rules.source == Source::kUtf8) {
        const size_t sequence = Utf8Sequence(bytes + k, to - k, &code);
        if (sequence != 0) {
          length = sequence;
        } else {
          code = b;
        }
      }
      if (rules.keep_utf8 && rules.source == Source::kUtf8 && length > 1) {
        std::memcpy(out + w, in + k, length);  // valid UTF-8 stays as it is
        w += length;
      } else {
        w += PutChar(code, rules.keep_utf8, out + w);
      }
      k += length;
    }
  };
  while (i < n) {
    const char c = in[i];
    if (c == '&' && rules.entities) {
      const std::string_view rest(in + i, n - i);
      if (const Entity* entity = EntityAt(rest.substr(1)); entity != nullptr) {
        out[w++] = entity->value;
        i += 1 + entity->name.size();
        continue;
      }
      char32_t code;
      if (const size_t length = CharacterReference(rest, &code); length != 0) {
        if (code <= 0xFF || rules.keep_utf8) {
          w += PutChar(code, rules.keep_utf8, out + w);
        } else {
          std::memcpy(out + w, in + i, length);  // kept as written, so that it survives a save
          w += length;
        }
        i += length;
        continue;
      }
      if (!rules.attribute) out[w++] = '&';  // an attribute drops an unknown '&'
      ++i;
      continue;
    }
    if (c == '<' && rules.cdata && n - i >= kCDataOpen.size() &&
        std::memcmp(in + i, kCDataOpen.data(), kCDataOpen.size()) == 0) {
      const size_t content = i + kCDataOpen.size();
      const std::string_view rest(in + content, n - content);
      const size_t close = internal::FindText(rest, kCDataClose);
      const size_t end = close == std::string_view::npos ? n : content + close;
      put_bytes(content, end);
      i = close == std::string_view::npos ? n : end + kCDataClose.size();
      continue;
    }
    if (c == '<' && rules.markup && n - i >= 4 && (in[i + 1] == '?' || (in[i + 1] == '!' &&
                                                                       in[i + 2] == '-' &&
                                                                       in[i + 3] == '-'))) {
      const std::string_view close = in[i + 1] == '?' ? "?>" : "-->";
      const size_t from = i + (in[i + 1] == '?' ? 2 : 4);
      const size_t end = internal::FindText(std::string_view(in + from, n - from), close);
      if (end != std::string_view::npos) {
        i = from + end + close.size();
        continue;
      }
    }
    if (rules.attribute && (c == '\t' || c == '\r' || c == '\n')) {
      out[w++] = ' ';
      ++i;
      continue;
    }
    // A run of bytes that are copied as they stand, at once.
    size_t plain = i;
    while (plain < n && !(internal::kByteClasses[bytes[plain]] & kNotCopied)) ++plain;
    if (plain > i) {
      std::memcpy(out + w, in + i, plain - i);
      w += plain - i;
      i = plain;
      continue;
    }
    // A run of bytes that need no decoding of entities.
    size_t run = i + 1;
    while (run < n && !(internal::kByteClasses[bytes[run]] & internal::kDecodedByte)) ++run;
    put_bytes(i, run);
    i = run;
  }
  return w;
}

// Element text holding CDATA sections without the blanks and line ends before the first
// section and after the last one: the indentation around a section is not its value.
std::string_view WithoutBlanksAroundSections(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text.substr(first, kCDataOpen.size()) == kCDataOpen) {
    text.remove_prefix(first);
  }
  const size_t last = text.find_last_not_of(" \t\r\n");
  if (last != std::string_view::npos && last + 1 >= kCDataClose.size() &&
      text.substr(last + 1 - kCDataClose.size(), kCDataClose.size()) == kCDataClose) {
    text = text.substr(0, last + 1);
  }
  return text;
}

}  // namespace

bool ZeltXML::ReserveValueWork(size_t bytes) {
  if (bytes <= value_work_size_) return true;
  const size_t size = std::max<size_t>({bytes, 1024, value_work_size_ * 2});
  void* memory = platform::Allocate(size);
  if (memory == nullptr) return false;
  platform::Release(value_work_);
  value_work_ = static_cast<char*>(memory);
  value_work_size_ = size;
  return true;
}

void ZeltXML::ReleaseValueWork() {
  platform::Release(value_work_);
  value_work_ = nullptr;
  value_work_size_ = 0;
}

// How this object reads the document's bytes of 128 and above: as UTF-8 when the document
// says so or names no encoding (XML's default), as ISO-8859-1 when it names another one,
// as they are with _DontUTF8Decode.
static Source SourceOf(const ZeltXML& xml) {
  if (xml._DontUTF8Decode) return Source::kRaw;
  if (xml._LoadEncodingIsUTF8) return Source::kUtf8;
  const std::string_view name = TrimRight(xml.LoadEncoding);
  if (name.empty() || internal::EqualsNoCase(name, "utf8") ||
      internal::EqualsNoCase(name, "us-ascii") || internal::EqualsNoCase(name, "ascii")) {
    return Source::kUtf8;
  }
  return Source::kLatin1;
}

// Text without '&', outside CDATA and with no byte of 128 or above is assigned straight
// from the document; otherwise it is decoded once into the work buffer. In a CDATA element
// every section gives its content as it is (entities in it are text) and the text around
// and between the sections is decoded as usual.
LONG ZeltXML::AssignField(LONG DataStartPos, LONG DataEndPos) {
  if (!assigning_extra_ && CurrentFieldNumber >= 1 && CurrentFieldNumber <= kMaxFields &&
      _pGroupLen[CurrentFieldNumber] != 0) {
    return 0;
  }
  std::string_view text;
  if (BinData != nullptr && DataStartPos >= 1 && DataEndPos >= DataStartPos &&
      DataEndPos <= BinDataLen) {
    text = std::string_view(BinData + DataStartPos - 1,
                            static_cast<size_t>(DataEndPos - DataStartPos + 1));
  }
  // Plain text, the usual case, goes to the field as it stands in the document.
  if (!CDataUsed && !markup_in_text_ &&
      !internal::HasAmpersandOrHighByte(text.data(), text.size())) {
    AssignField(text);
    if (Error != 0 || !ErrorStr.empty()) _ClearError();
    return 0;
  }
  // The decoding steps stay out of line, so the plain path above carries none of their cost.
  return LoadDriver::DecodeAndAssign(*this, text);
}

void ZeltXML::AssignField(std::string_view pString) {
  if (LoggingOn) {
    LoadDriver::LogValue(*this, pString);  // out of line: the usual call carries no string
  }
  const rt::ANY::Fit fit = CurrentField.AssignFit(pString);
  NoteStoredValue(CurrentField, pString, fit);
}

// AssignField of element text with something to decode: entities, character references,
// CDATA sections, markup or bytes of the document's encoding.
LONG LoadDriver::DecodeAndAssign(ZeltXML& x, std::string_view text) {
  Rules rules;
  rules.source = SourceOf(x);
  rules.keep_utf8 = x.KeepUTF8 != 0;
  rules.entities = x._NoEncodeDecode == 0;
  rules.cdata = x.CDataUsed != 0;
  rules.markup = x.markup_in_text_;
  if (x.declared_entities_ != nullptr && rules.entities) {
    text = internal::ExpandDeclaredEntities(*x.declared_entities_, text);
  }
  if (rules.cdata) text = WithoutBlanksAroundSections(text);
  if (!rules.cdata && !rules.markup && (rules.source == Source::kRaw ||
                       (rules.source == Source::kLatin1 && !rules.keep_utf8)) &&
      (!rules.entities || internal::FindByte(text.data(), text.data() + text.size(), '&') ==
                              nullptr)) {
    x.AssignField(text);  // high bytes that stay as they are, and nothing else to decode
    if (x.Error != 0 || !x.ErrorStr.empty()) x._ClearError();
    return 0;
  }
  if (!x.ReserveValueWork(DecodedBound(text.size()))) {
    x._SetError(-10, "Could not allocate memory. Filename = " + x._cFileName);
    x.Log("AssignField", x.ErrorStr);
    return -10;
  }
  bool high = false;
  const size_t length = DecodeText(text.data(), text.size(), x.value_work_, rules, &high);
  if (high && rules.source == Source::kUtf8) x.NoUTF8Before = 0;
  x.AssignField(std::string_view(x.value_work_, length));
  if (x.Error != 0 || !x.ErrorStr.empty()) x._ClearError();
  return 0;
}

namespace {

// The up to five bytes after an '&' at text[i] of text[0, n), as one number (the first in
// its lowest byte, zeros past the text's end), for comparing with EntityCode. `readable`
// bytes (n or more) may be read at text.
std::uint64_t EntityBytes(const char* text, size_t n, size_t readable, size_t i) {
  if (readable - i > 8) {
    const size_t after = n - i - 1;
    const std::uint64_t kept = after >= 5 ? 0xFFFFFFFFFFULL : (std::uint64_t{1} << (8 * after)) - 1;
    return internal::Word(text + i + 1) & kept;
  }
  std::uint64_t bytes = 0;
  for (size_t k = 1; k <= 5 && i + k < n; ++k) {
    bytes |= std::uint64_t{static_cast<unsigned char>(text[i + k])} << (8 * (k - 1));
  }
  return bytes;
}

// An entity's name, "amp;" for "&amp;", as EntityBytes gives it.
constexpr std::uint64_t EntityCode(std::string_view name) {
  std::uint64_t code = 0;
  for (size_t k = 0; k < name.size(); ++k) {
    code |= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * k);
  }
  return code;
}

// The entity named by the bytes after an '&' (EntityBytes), or nullptr: EntityAt's answer.
const Entity* EntityOf(std::uint64_t bytes) {
  constexpr std::uint64_t kThree = 0xFFFFFF;
  constexpr std::uint64_t kFour = 0xFFFFFFFF;
  if ((bytes & kThree) == EntityCode(kEntities[0].name)) return &kEntities[0];
  if ((bytes & kThree) == EntityCode(kEntities[1].name)) return &kEntities[1];
  if ((bytes & kFour) == EntityCode(kEntities[2].name)) return &kEntities[2];
  if (bytes == EntityCode(kEntities[3].name)) return &kEntities[3];
  if (bytes == EntityCode(kEntities[4].name)) return &kEntities[4];
  return nullptr;
}

}  // namespace

// DecodeText's reading of element text for the usual text with entities: no CDATA, no
// markup, no byte of 128 and above. The bytes between entities are copied eight at a time
// where they can be read, up to the text's end too where the bytes after it can be (a
// reference is never shorter than what it stands for, so out + w never passes in + i, and a
// word written there stays inside the value's bound); a byte of 128 and above stops the
// decoding, as its reading depends on the document's encoding, which DecodeText knows.
bool LoadDriver::DecodeEntities(ZeltXML& x, std::string_view text, size_t readable,
                                std::string_view* decoded) {
  if (x._NoEncodeDecode != 0 || x.declared_entities_ != nullptr ||
      !x.ReserveValueWork(DecodedBound(text.size()))) {
    return false;
  }
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const bool keep_utf8 = x.KeepUTF8 != 0;
  const char* const in = text.data();
  const size_t n = text.size();
  char* const out = x.value_work_;
  size_t w = 0;
  size_t i = 0;
  for (;;) {
    // Up to the next '&' or byte of 128 and above (the lowest mark of each test is exact).
    if (i + 8 <= readable) {
      const std::uint64_t word = internal::Word(in + i);
      std::memcpy(out + w, &word, 8);
      std::uint64_t marks = internal::ByteMarks(word, '&') | (word & kHigh);
      const size_t left = n - i;
      if (left < 8) marks &= (std::uint64_t{1} << (8 * left)) - 1;  // past the text: not its own
      if (marks == 0) {
        const size_t step = std::min<size_t>(left, 8);
        i += step;
        w += step;
        if (i == n) break;
        continue;
      }
      const auto plain = static_cast<size_t>(__builtin_ctzll(marks) >> 3);
      i += plain;
      w += plain;
    } else {
      while (i < n && in[i] != '&' && static_cast<unsigned char>(in[i]) < 0x80) out[w++] = in[i++];
      if (i == n) break;
    }
    if (in[i] != '&') return false;
    if (const Entity* entity = EntityOf(EntityBytes(in, n, readable, i)); entity != nullptr) {
      out[w++] = entity->value;
      i += 1 + entity->name.size();
      continue;
    }
    char32_t code;
    if (const size_t length = CharacterReference(std::string_view(in + i, n - i), &code);
        length != 0) {
      if (code <= 0xFF || keep_utf8) {
        w += PutChar(code, keep_utf8, out + w);
      } else {
        std::memcpy(out + w, in + i, length);  // kept as written, as DecodeText keeps it
        w += length;
      }
      i += length;
      continue;
    }
    out[w++] = '&';
    ++i;
  }
  *decoded = std::string_view(out, w);
  return true;
}

void LoadDriver::LogValue(ZeltXML& x, std::string_view value) {
  std::string message = "Value: ";
  message.append(value);
  x.Log("AssignField", message);
}

std::string_view ZeltXML::Decode(std::string_view pStr) {
  DecodeAmpersand(pStr, decode_buffer_);
  return decode_buffer_;
}

// Attribute values are decoded as element text is (entities, character references, the
// document's encoding), except that an '&' that starts no known entity is dropped and tabs
// and line ends become blanks, as XML reads them in attribute values.
void ZeltXML::DecodeAmpersand(std::string_view pStr, std::string& dStr) {
  std::string_view text = TrimRight(pStr);
  if (declared_entities_ != nullptr && _NoEncodeDecode == 0) {
    text = internal::ExpandDeclaredEntities(*declared_entities_, text);
  }
  Rules rules;
  rules.source = SourceOf(*this);
  rules.keep_utf8 = KeepUTF8 != 0;
  rules.entities = _NoEncodeDecode == 0;
  rules.attribute = true;
  dStr.resize(DecodedBound(text.size()));
  bool high = false;
  dStr.resize(DecodeText(text.data(), text.size(), dStr.data(), rules, &high));
}

}  // namespace zelt
