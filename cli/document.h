// document.h - a document read whole into memory (from a plain file or the first entry of a
// zip archive), and positions in it as line and column.
#ifndef STRATUS_CLI_DOCUMENT_H_
#define STRATUS_CLI_DOCUMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zelt {
class ZeltBinary;
}

namespace cli {

// Whether `path` is taken as a zip archive: its name ends in ".zip" (any case) or the file
// starts with the zip signature "PK\3\4".
bool IsZipPath(const std::string& path);

class Document {
 public:
  // Reads `path`; a zip archive's first entry, with `password` when not empty. Throws
  // Failure: kExitFileError when the file cannot be read, kExitBadInput when the archive
  // is damaged or the password does not open it.
  Document(const std::string& path, const std::string& password);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  std::string_view text() const { return text_; }
  const std::string& path() const { return path_; }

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
  std::string path_;
  std::unique_ptr<zelt::ZeltBinary> buffer_;
  std::string_view text_;
};

}  // namespace cli

#endif  // STRATUS_CLI_DOCUMENT_H_
