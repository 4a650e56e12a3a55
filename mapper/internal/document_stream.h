// document_stream.h - a document read from a file through a window of bounded size, for
// the streamed load (ZeltXML::StreamLoad). Internal to the mapper.
//
// The window holds a stretch of the document's text as the reader sees it: with comment
// removal on, comments are taken out as the text comes in, exactly as RemoveComments takes
// them out of a whole document (a CDATA section is text; a "<!--" that a removal brings
// together is a comment as well; once a comment or a CDATA section is found never to
// close, nothing after it is removed). Text that cannot be decided yet (a comment whose
// end has not been read) is held back beyond the visible part until it can.
#ifndef STRATUS_MAPPER_DOCUMENT_STREAM_H_
#define STRATUS_MAPPER_DOCUMENT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/os.h"

namespace zelt::internal {

class DocumentStream {
 public:
  enum class Fill { kOk, kTooLong, kReadError };

  // Reads from `file` (its current position on). The window starts at `initial` bytes and
  // grows, doubling, up to `limit` bytes when a stretch that must be held at once is longer.
  DocumentStream(platform::File& file, size_t initial, size_t limit, bool remove_comments);

  // Drops the text before `keep_from` (a position in the visible text) and reads on until
  // more text is visible or the document has ended. kTooLong: the window would have to grow
  // past its limit; kReadError: read_error() holds the system's error number.
  Fill Refill(size_t keep_from);

  // The visible text: data()[0, size()). It is the document's text from byte base() on.
  char* data() { return buffer_.data(); }
  size_t size() const { return visible_; }
  std::int64_t base() const { return base_; }
  // The whole document has been read and is visible.
  bool AtEnd() const { return eof_ && raw_ == end_ && visible_ == clean_; }
  int read_error() const { return read_error_; }
  size_t capacity() const { return buffer_.size(); }

 private:
  // Takes comments out of the raw text [raw_, end_); what is kept goes to clean_.
  void Clean();
  // Moves the raw text [raw_, to) to the kept text.
  void Keep(size_t to);
  // After a removal: joins kept text and raw text that form "<!--" (a comment as well).
  // False when the text read so far cannot tell.
  bool Join();
  void Compact(size_t keep_from);

  platform::File& file_;
  size_t limit_;
  std::vector<char> buffer_;
  // [0, clean_): text as the reader sees it, of which [0, visible_) is shown; [raw_, end_):
  // text read and not yet cleaned. clean_ <= raw_ <= end_ <= capacity.
  size_t visible_ = 0;
  size_t clean_ = 0;
  size_t raw_ = 0;
  size_t end_ = 0;
  size_t search_ = 0;  // where the search for the next "<!" goes on (in the raw text)
  std::int64_t base_ = 0;
  bool eof_ = false;
  bool cleaning_;  // comments are removed (until one is found never to close)
  bool join_pending_ = false;
  int read_error_ = 0;
};

}  // namespace zelt::internal

#endif  // STRATUS_MAPPER_DOCUMENT_STREAM_H_
