// yardstick.h - hand-written one-pass programs that load a queue document into records and
// save records as a queue document, the measure the mapper's reader and writer are held to.
//
// They do the same work as the engine on the benchmark documents and nothing more: the
// same records (a queue's record images), the same bytes out. What makes them a yardstick
// is that they are what a programmer writes by hand for one known record: a table from
// element name to field built once, memchr to the next '<', std::from_chars and
// std::to_chars for numbers, the tag bytes written from precomputed text, no tree, no
// virtual calls, no allocation per field.
//
// Supported: flat layouts of STRING, CSTRING, SHORT, LONG and REAL fields; a queue
// document of one root element, one element per record and one element per field, named
// after the fields' labels in lower case with ':' as '.'; the five predefined entities.
// Anything else aborts the program at construction: these are benchmark instruments.
#ifndef STRATUS_BENCH_YARDSTICK_H_
#define STRATUS_BENCH_YARDSTICK_H_

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/layout.h"
#include "runtime/queue.h"

namespace bench {

// One field as the yardstick sees it: its element name, type and bytes in the record.
struct YardstickField {
  std::string name;  // "itm.name" for the label "ITM:NAME"
  rt::FieldType type = rt::FieldType::String;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

inline std::vector<YardstickField> YardstickFields(const rt::Layout& layout) {
  std::vector<YardstickField> fields;
  for (int n = 1; n <= layout.field_count(); ++n) {
    const rt::FieldInfo& info = layout.field(n);
    switch (info.type) {
      case rt::FieldType::String:
      case rt::FieldType::CString:
      case rt::FieldType::Short:
      case rt::FieldType::Long:
      case rt::FieldType::Real:
        break;
      default:
        std::fprintf(stderr, "yardstick: field %s has a type it does not handle\n",
                     info.label.c_str());
        std::abort();
    }
    if (info.dims != 1 || info.over != 0 || info.parent != 0) {
      std::fprintf(stderr, "yardstick: field %s is not a plain field\n", info.label.c_str());
      std::abort();
    }
    YardstickField field;
    for (char c : info.name()) {
      field.name += c == ':' ? '.' : static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    field.type = info.type;
    field.offset = info.offset;
    field.size = info.size;
    fields.push_back(std::move(field));
  }
  return fields;
}

// ---- Loading ---------------------------------------------------------------------------------

// Loads a queue document into a queue: every element two levels down becomes one entry,
// its child elements the fields of that name (others are skipped).
class YardstickReader {
 public:
  explicit YardstickReader(const rt::Layout& layout)
      : fields_(YardstickFields(layout)),
        clear_(layout.clear_image(), layout.clear_image() + layout.record_size()) {}

  // Records added, or -1 when the document ends inside a tag.
  std::int64_t Load(std::string_view doc, rt::Queue& queue) const {
    std::byte* record = queue.record().data();
    const char* p = doc.data();
    const char* const end = p + doc.size();
    int depth = 0;
    std::size_t expected = 0;  // the field after the last one matched is tried first
    std::int64_t added = 0;
    while ((p = Find(p, end, '<')) != nullptr) {
      ++p;
      if (p == end) return -1;
      if (*p == '?' || *p == '!') {  // declaration, comment, doctype: skipped
        if ((p = Find(p, end, '>')) == nullptr) return -1;
        continue;
      }
      if (*p == '/') {  // end tag
        if ((p = Find(p, end, '>')) == nullptr) return -1;
        if (--depth == 1) {
          if (rt::ADD(queue) != 0) return -1;
          ++added;
        }
        continue;
      }
      const char* name = p;
      while (p < end && *p != '>' && *p != '/' && *p != ' ' && *p != '\t' && *p != '\r' &&
             *p != '\n') {
        ++p;
      }
      const std::string_view tag(name, static_cast<std::size_t>(p - name));
      if (p == end || (*p != '>' && (p = Find(p, end, '>')) == nullptr)) return -1;
      const bool empty = p[-1] == '/';
      ++p;
      if (++depth == 2) std::memcpy(record, clear_.data(), clear_.size());
      if (depth == 3) {
        const YardstickField* field = Match(tag, &expected);
        if (empty) {
          if (field != nullptr) Assign(*field, {}, record);
        } else {
          const char* text_end = Find(p, end, '<');
          if (text_end == nullptr) return -1;
          if (field != nullptr) {
            Assign(*field, std::string_view(p, static_cast<std::size_t>(text_end - p)), record);
          }
          p = text_end;
        }
      }
      if (empty) {
        if (--depth == 1) {
          if (rt::ADD(queue) != 0) return -1;
          ++added;
        }
      }
    }
    return added;
  }

 private:
  static const char* Find(const char* p, const char* end, char c) {
    return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
  }

  const YardstickField* Match(std::string_view tag, std::size_t* expected) const {
    const std::size_t count = fields_.size();
    for (std::size_t i = 0, k = *expected; i < count; ++i, k = k + 1 == count ? 0 : k + 1) {
      if (fields_[k].name == tag) {
        *expected = k + 1 == count ? 0 : k + 1;
        return &fields_[k];
      }
    }
    return nullptr;
  }

  // The text with the five predefined entities replaced, into `out` (at most `room` bytes);
  // returns the length. An unknown entity is kept as it stands.
  static std::size_t Decode(std::string_view text, char* out, std::size_t room) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size() && n < room;) {
      if (text[i] == '&') {
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
          if (text.compare(i, entity.size(), entity) == 0) {
            out[n++] = c;
            i += entity.size();
            replaced = true;
            break;
          }
        }
        if (replaced) continue;
      }
      out[n++] = text[i++];
    }
    return n;
  }

  template <class T>
  static void StoreNumber(std::string_view text, std::byte* at) {
    T value{};
    std::from_chars(text.data(), text.data() + text.size(), value);
    std::memcpy(at, &value, sizeof value);
  }

  static void Assign(const YardstickField& field, std::string_view text, std::byte* record) {
    std::byte* at = record + field.offset;
    switch (field.type) {
      case rt::FieldType::String:
      case rt::FieldType::CString: {
        const bool zero_ended = field.type == rt::FieldType::CString;
        const std::size_t room = field.size - (zero_ended ? 1 : 0);
        char* out = reinterpret_cast<char*>(at);
        std::size_t n;
        if (std::memchr(text.data(), '&', text.size()) == nullptr) {
          n = std::min(room, text.size());
          std::memcpy(out, text.data(), n);
        } else {
          n = Decode(text, out, room);
        }
        std::memset(out + n, zero_ended ? 0 : ' ', field.size - n);
        break;
      }
      case rt::FieldType::Short:
        StoreNumber<std::int16_t>(text, at);
        break;
      case rt::FieldType::Long:
        StoreNumber<std::int32_t>(text, at);
        break;
      case rt::FieldType::Real:
        StoreNumber<double>(text, at);
        break;
      default:
        break;
    }
  }

  std::vector<YardstickField> fields_;
  std::vector<std::byte> clear_;
};

// ---- Saving ----------------------------------------------------------------------------------

// Saves a queue as a UTF-8 queue document: a declaration, the root element "queue", one
// element "item" per entry and one element per field, two blanks of indent a level, lines
// ended by CR LF. Texts lose their trailing blanks and have '&', '<' and '>' escaped; bytes
// of 128 and above are taken as ISO-8859-1 and written as UTF-8.
class YardstickWriter {
  // A queue's entries one at a time, as the writer takes records.
  struct QueueRecords {
    explicit QueueRecords(const rt::Queue& q) : queue(&q) {}
    const std::byte* operator()() { return ++i <= queue->size() ? queue->EntryData(i) : nullptr; }
    const rt::Queue* queue;
    std::int64_t i = 0;
  };

 public:
  explicit YardstickWriter(const rt::Layout& layout) : fields_(YardstickFields(layout)) {
    for (const YardstickField& field : fields_) {
      open_.push_back("    <" + field.name + ">");
      close_.push_back("</" + field.name + ">\r\n");
    }
  }

  // The whole document in memory, kept by the writer until its next save or its end; an
  // empty view when memory runs out. The buffer grows by doubling with realloc, which moves
  // large blocks by remapping their pages rather than copying them.
  std::string_view SaveToMemory(const rt::Queue& queue) {
    const std::size_t size = Write(QueueRecords(queue), nullptr);
    return std::string_view(buffer_.get(), size);
  }

  // The whole document into the file at `path`, written in pieces of about 1 MB through one
  // reused buffer; false when it cannot be written.
  bool SaveToFile(const rt::Queue& queue, const char* path) {
    return SaveRecordsToFile(QueueRecords(queue), path);
  }

  // The same, the records given one at a time: `next()` returns a record image (valid until
  // the next call), or null after the last.
  template <class NextRecord>
  bool SaveRecordsToFile(NextRecord next, const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool written = Write(next, file) > 0;
    return std::fclose(file) == 0 && written;
  }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  static constexpr std::size_t kPiece = 1 << 20;
  static constexpr std::string_view kHead =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<queue>\r\n";
  static constexpr std::string_view kTail = "</queue>\r\n";

  bool Grow(std::size_t capacity) {
    void* grown = std::realloc(buffer_.get(), capacity);
    if (grown == nullptr) return false;
    static_cast<void>(buffer_.release());
    buffer_.reset(static_cast<char*>(grown));
    capacity_ = capacity;
    return true;
  }

  // Writes the document into the buffer; with a file, the buffer is written out whenever it
  // is full and the bytes sent in all are returned, else the buffer grows to hold the whole
  // document and its length is returned. 0 on failure.
  template <class NextRecord>
  std::size_t Write(NextRecord next, std::FILE* file) {
    const std::size_t room = MaxRecordBytes() + kTail.size();
    if (capacity_ < kPiece + room && !Grow(kPiece + room)) return 0;
    std::size_t sent = 0;
    char* p = Put(buffer_.get(), kHead);
    while (const std::byte* record = next()) {
      const auto used = static_cast<std::size_t>(p - buffer_.get());
      if (used + room > capacity_) {
        if (file != nullptr) {
          if (std::fwrite(buffer_.get(), 1, used, file) != used) return 0;
          sent += used;
          p = buffer_.get();
        } else {
          if (!Grow(capacity_ * 2)) return 0;
          p = buffer_.get() + used;
        }
      }
      p = PutRecord(record, p);
    }
    p = Put(p, kTail);
    const auto used = static_cast<std::size_t>(p - buffer_.get());
    if (file != nullptr && std::fwrite(buffer_.get(), 1, used, file) != used) return 0;
    return sent + used;
  }

  // The most bytes one record can take: a text byte becomes at most five ("&amp;"), a
  // number at most 32.
  std::size_t MaxRecordBytes() const {
    std::size_t bytes = 32;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      bytes += open_[i].size() + close_[i].size() + 5 * fields_[i].size + 32;
    }
    return bytes;
  }

  static char* Put(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }

  template <class T>
  static char* PutNumber(char* p, const std::byte* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return std::to_chars(p, p + 32, value).ptr;
  }

  static char* PutText(char* p, const char* text, std::size_t size) {
    while (size > 0 && text[size - 1] == ' ') --size;
    for (std::size_t i = 0; i < size; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      switch (c) {
        case '&':
          p = Put(p, "&amp;");
          break;
        case '<':
          p = Put(p, "&lt;");
          break;
        case '>':
          p = Put(p, "&gt;");
          break;
        default:
          if (c < 0x80) {
            *p++ = static_cast<char>(c);
          } else {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
          }
      }
    }
    return p;
  }

  char* PutRecord(const std::byte* record, char* p) const {
    p = Put(p, "  <item>\r\n");
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const YardstickField& field = fields_[i];
      const std::byte* at = record + field.offset;
      p = Put(p, open_[i]);
      switch (field.type) {
        case rt::FieldType::String:
          p = PutText(p, reinterpret_cast<const char*>(at), field.size);
          break;
        case rt::FieldType::CString: {
          const auto* text = reinterpret_cast<const char*>(at);
          const void* zero = std::memchr(text, 0, field.size);
          p = PutText(
              p, text,
              zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : field.size);
          break;
        }
        case rt::FieldType::Short:
          p = PutNumber<std::int16_t>(p, at);
          break;
        case rt::FieldType::Long:
          p = PutNumber<std::int32_t>(p, at);
          break;
        case rt::FieldType::Real:
          p = PutNumber<double>(p, at);
          break;
        default:
          break;
      }
      p = Put(p, close_[i]);
    }
    return Put(p, "  </item>\r\n");
  }

  std::vector<YardstickField> fields_;
  std::vector<std::string> open_;
  std::vector<std::string> close_;
  std::unique_ptr<char, Free> buffer_;  // malloc'ed, not cleared: bytes are written first
  std::size_t capacity_ = 0;
};

}  // namespace bench

#endif  // STRATUS_BENCH_YARDSTICK_H_
