// reader_values.cpp - value decoding and field assignment: entities, CDATA sections and
// two-byte UTF-8 in element text, entities in attribute values.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "mapper/zelt_xml.h"
#include "mapper/zelt_xml_internal.h"
#include "runtime/os.h"

namespace zelt {

namespace {

struct Entity {
  std::string_view name;  // after the '&'
  char value;
};
constexpr Entity kEntities[] = {
    {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''},
};

// The entity whose name starts at text[0] (just after an '&'), or nullptr.
const Entity* EntityAt(std::string_view text) {
  for (const Entity& entity : kEntities) {
    if (text.substr(0, entity.name.size()) == entity.name) return &entity;
  }
  return nullptr;
}

constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";
constexpr std::string_view kCDataEscaped = "]]]]><![CDATA[>";

// Decodes the element text buf[from, len) in place: the five entities become their
// characters, any other '&' stays; an '&' with fewer than three characters after it ends the
// decoding. Returns the new length.
size_t DecodeEntitiesInPlace(char* buf, size_t from, size_t len) {
  size_t read = from;
  size_t write = from;
  while (read < len) {
    const char* amp = static_cast<const char*>(std::memchr(buf + read, '&', len - read));
    const size_t plain = amp == nullptr ? len - read : static_cast<size_t>(amp - (buf + read));
    std::memmove(buf + write, buf + read, plain);
    read += plain;
    write += plain;
    if (read >= len) break;
    if (len - read - 1 < 3) {  // the walk stops; the rest stays as it is
      std::memmove(buf + write, buf + read, len - read);
      write += len - read;
      break;
    }
    const Entity* entity = EntityAt(std::string_view(buf + read + 1, len - read - 1));
    if (entity != nullptr) {
      buf[write++] = entity->value;
      read += 1 + entity->name.size();
    } else {
      buf[write++] = buf[read++];
    }
  }
  return write;
}

// Two-byte UTF-8 sequences (a lead byte 192..223 with any byte after it) become one byte.
size_t DecodeUtf8InPlace(char* buf, size_t len) {
  size_t write = 0;
  for (size_t read = 0; read < len; ++read) {
    const auto b = static_cast<unsigned char>(buf[read]);
    if (b >= 192 && b <= 223 && read + 1 < len) {
      const auto next = static_cast<unsigned char>(buf[read + 1]);
      buf[write++] = static_cast<char>(((b - 192) * 64 + (next - 128)) & 0xFF);
      ++read;
    } else {
      buf[write++] = buf[read];
    }
  }
  return write;
}

bool HasByteAtLeast(std::string_view text, unsigned char limit) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= limit) return true;
  }
  return false;
}

bool HasTwoByteLead(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 192 && b <= 223) return true;
  }
  return false;
}

// Every "]]]]><![CDATA[>" becomes "]]>", left to right. Returns the new length.
size_t UnescapeCDataEnd(char* buf, size_t len) {
  size_t at = 0;
  for (;;) {
    const std::string_view text(buf, len);
    const size_t found = text.find(kCDataEscaped, at);
    if (found == std::string_view::npos) return len;
    std::memcpy(buf + found, kCDataClose.data(), kCDataClose.size());
    const size_t tail = found + kCDataEscaped.size();
    std::memmove(buf + found + kCDataClose.size(), buf + tail, len - tail);
    len -= kCDataEscaped.size() - kCDataClose.size();
    at = found + 1;
  }
}

}  // namespace

bool ZeltXML::ReserveValueWork(size_t bytes) {
  if (bytes <= value_work_size_) return true;
  const size_t size = std::max<size_t>({bytes, 1024, value_work_size_ * 2});
  void* memory = rt::os::Allocate(size);
  if (memory == nullptr) return false;
  rt::os::Release(value_work_);
  value_work_ = static_cast<char*>(memory);
  value_work_size_ = size;
  return true;
}

void ZeltXML::ReleaseValueWork() {
  rt::os::Release(value_work_);
  value_work_ = nullptr;
  value_work_size_ = 0;
}

// Text without '&', outside CDATA and with nothing to decode as UTF-8 is assigned straight
// from the document; otherwise it is copied once into the work buffer and edited there.
// In a CDATA element the value is the section's own content: text before or after the
// section (blanks, line ends, anything) is not part of it.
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
  if (!CDataUsed && (_LoadEncodingIsUTF8 == 0 || _DontUTF8Decode != 0) &&
      (_NoEncodeDecode != 0 ||
       internal::FindByte(text.data(), text.data() + text.size(), '&') == nullptr)) {
    AssignField(text);
    if (Error != 0 || !ErrorStr.empty()) _ClearError();
    return 0;
  }
  // The decoding steps stay out of line, so the plain path above carries none of their cost.
  return [&]() __attribute__((noinline)) -> LONG {
    bool strip_cdata_marks = false;
    if (CDataUsed && !text.empty()) {
      const LONG content = cdata_open_ + static_cast<LONG>(kCDataOpen.size());
      if (cdata_open_ >= DataStartPos && cdata_close_ >= content &&
          cdata_close_ + 2 <= DataEndPos) {
        text = std::string_view(BinData + content - 1,
                                static_cast<size_t>(cdata_close_ - content));
      } else {
        strip_cdata_marks = true;  // no known section: the marks are cut from the whole text
      }
    }

    const char* value = text.data();
    size_t length = text.size();
    bool in_work = false;
    auto to_work = [&]() {
      if (in_work) return true;
      if (!ReserveValueWork(std::max<size_t>(length * 2, 1024))) return false;
      std::memcpy(value_work_, value, length);
      value = value_work_;
      in_work = true;
      return true;
    };
    auto out_of_memory = [&]() {
      _SetError(-10, "Could not allocate memory. Filename = " + _cFileName);
      Log("AssignField", ErrorStr);
      return static_cast<LONG>(-10);
    };

    if (!_NoEncodeDecode && length > 0) {
      const char* amp = internal::FindByte(value, value + length, '&');
      if (amp != nullptr) {
        const size_t from = static_cast<size_t>(amp - value);
        if (!to_work()) return out_of_memory();
        length = DecodeEntitiesInPlace(value_work_, from, length);
      }
    }
    if (_LoadEncodingIsUTF8 && !_DontUTF8Decode && length > 0) {
      const std::string_view current(value, length);
      if (NoUTF8Before == 1 && HasByteAtLeast(current, 192)) NoUTF8Before = 0;
      if (NoUTF8Before == 0 && HasTwoByteLead(current)) {
        if (!to_work()) return out_of_memory();
        length = DecodeUtf8InPlace(value_work_, length);
      }
    }
    if (CDataUsed && CDataEndTagEscaped &&
        std::string_view(value, length).find(kCDataEscaped) != std::string_view::npos) {
      if (!to_work()) return out_of_memory();
      length = UnescapeCDataEnd(value_work_, length);
    }

    std::string_view result(value, length);
    if (strip_cdata_marks) {
      result = length < kCDataOpen.size() + kCDataClose.size() + 1
                   ? std::string_view()
                   : result.substr(kCDataOpen.size(),
                                   length - kCDataOpen.size() - kCDataClose.size());
    }
    AssignField(result);
    if (Error != 0 || !ErrorStr.empty()) _ClearError();
    return 0;
  }();
}

void ZeltXML::AssignField(std::string_view pString) {
  if (LoggingOn) {
    [&]() __attribute__((noinline)) {  // out of line: the usual call carries no string
      std::string message = "Value: ";
      message.append(pString);
      Log("AssignField", message);
    }();
  }
  CurrentField.Assign(pString);
}

std::string_view ZeltXML::Decode(std::string_view pStr) {
  DecodeAmpersand(pStr, decode_buffer_);
  return decode_buffer_;
}

void ZeltXML::DecodeAmpersand(std::string_view pStr, std::string& dStr) {
  if (_NoEncodeDecode) {
    dStr.assign(pStr);
    return;
  }
  const std::string_view text = TrimRight(pStr);
  dStr.clear();
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      dStr.append(text.substr(i));
      break;
    }
    dStr.append(text.substr(i, amp - i));
    const Entity* entity = EntityAt(text.substr(amp + 1));
    if (entity != nullptr) {
      dStr.push_back(entity->value);
      i = amp + 1 + entity->name.size();
    } else {
      i = amp + 1;  // an '&' that starts no known entity is dropped
    }
  }
}

}  // namespace zelt
