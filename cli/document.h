// document.h - a document to import: a plain file, read as each use goes, or the first
// entry of a zip archive, read whole into memory; and positions in it as line and column.
#ifndef STRATUS_CLI_DOCUMENT_H_
#define STRATUS_CLI_DOCUMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cli/infer.h"

namespace zelt {
class ZeltBinary;
}

namespace cli {

// Whether `path` is taken as a zip archive: its name ends in ".zip" (any case) or the file
// starts with the zip signature "PK\3\4".
bool IsZipPath(const std::string& path);

// A zip archive's document is read whole into memory: an entry larger than this is refused
// (kExitBadInput, naming the entry) before memory is taken for it.
inline constexpr std::int64_t kMaxZipEntryBytes = std::int64_t{256} << 20;

class Document {
 public:
  // Opens `path`. A zip archive's first entry (with `password` when not empty) is read whole
  // into memory; a plain file is not read here: it is read as each use goes (streamed()), so
  // that a document larger than memory can be imported. Throws Failure: kExitFileError when
  // the file cannot be read, kExitBadInput when the archive is damaged or the password does
  // not open it.
  Document(const std::string& path, const std::string& password);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // True for a plain file, which text() does not hold.
  bool streamed() const { return streamed_; }
  // The document held in memory (empty when streamed()).
  std::string_view text() const { return text_; }
  // The document for the layout inference: the text, or the file to read.
  DocumentSource source() const { return {text_, streamed_ ? path_ : std::string()}; }
  const std::string& path() const { return path_; }
  std::int64_t size() const { return size_; }

  // 1-based line and column of byte `offset`.
  std::pair<std::int64_t, std::int64_t> LineColumn(std::size_t offset) const;
  // Start tags of `element` ("<element" followed by a blank, '>' or '/').
  std::int64_t CountStartTags(std::string_view element) const;
  // Offset of the n-th (from 1) such start tag; npos when there are fewer.
  std::size_t FindStartTag(std::string_view element, std::int64_t n) const;

 private:
  // Walks the start tags of `element` in order, counting them in *seen; the position of the
  // n-th (from 1), or npos when there are fewer (n = 0 counts them all).
  std::size_t ScanStartTags(std::string_view element, std::int64_t n, std::int64_t* seen) const;
  // Calls `look(chunk, offset of its first byte)` on the document's bytes in order, in
  // pieces that overlap by `overlap` bytes, until it returns false.
  template <class Look>
  void Walk(std::size_t overlap, Look look) const;
  std::string path_;
  std::unique_ptr<zelt::ZeltBinary> buffer_;
  std::string_view text_;
  bool streamed_ = false;
  std::int64_t size_ = 0;
};

}  // namespace cli

#endif  // STRATUS_CLI_DOCUMENT_H_
