// document_stream.cpp - the window of a streamed load: the document read on as the scan
// needs it, comments taken out as it comes in.
#include "mapper/internal/document_stream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "mapper/internal/zelt_xml_internal.h"

namespace zelt::internal {

namespace {

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";
constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";

}  // namespace

DocumentStream::DocumentStream(platform::File& file, size_t initial, size_t limit,
                               bool remove_comments)
    : file_(file),
      limit_(std::max<size_t>(limit, 1)),
      buffer_(std::clamp<size_t>(initial, 1, std::max<size_t>(limit, 1))),
      cleaning_(remove_comments) {}

DocumentStream::Fill DocumentStream::Refill(size_t keep_from) {
  Compact(std::min(keep_from, visible_));
  const size_t shown = visible_;
  for (;;) {
    if (AtEnd()) return Fill::kOk;
    if (end_ == buffer_.size()) {
      Compact(0);  // closes the gap that removed comments left
      if (end_ == buffer_.size()) {
        if (buffer_.size() >= limit_) return Fill::kTooLong;
        buffer_.resize(std::min(limit_, buffer_.size() * 2));
      }
    }
    if (!eof_) {
      const size_t want = buffer_.size() - end_;
      const auto got = file_.Read(buffer_.data() + end_, want);
      if (!got.ok()) {
        read_error_ = got.error;
        return Fill::kReadError;
      }
      end_ += got.value;
      eof_ = got.value < want;  // a short read only at the end
    }
    Clean();
    if (visible_ > shown || AtEnd()) return Fill::kOk;
  }
}

void DocumentStream::Compact(size_t keep_from) {
  char* d = buffer_.data();
  const size_t kept = clean_ - keep_from;
  const size_t raw = end_ - raw_;
  if (keep_from > 0) std::memmove(d, d + keep_from, kept);
  if (raw_ != kept && raw > 0) std::memmove(d + kept, d + raw_, raw);
  search_ = search_ - raw_ + kept;
  raw_ = kept;
  end_ = kept + raw;
  clean_ = kept;
  visible_ -= keep_from;
  base_ += static_cast<std::int64_t>(keep_from);
}

void DocumentStream::Keep(size_t to) {
  if (to <= raw_) return;
  if (clean_ != raw_) std::memmove(buffer_.data() + clean_, buffer_.data() + raw_, to - raw_);
  clean_ += to - raw_;
  raw_ = to;
}

// The same steps as RemoveComments over a whole text; where that would look past the text
// read so far, the text from there on waits (unless the document has ended).
void DocumentStream::Clean() {
  const bool final = eof_;
  if (!cleaning_) {
    Keep(end_);
    search_ = end_;
    visible_ = clean_;
    return;
  }
  const char* d = buffer_.data();
  for (;;) {
    if (join_pending_ && !Join()) break;
    const size_t open = FindFrom(d, end_, search_, "<!");
    if (open == std::string_view::npos) {
      // A '<' at the very end may start "<!".
      const size_t hold = !final && end_ > search_ && d[end_ - 1] == '<' ? end_ - 1 : end_;
      Keep(hold);
      search_ = hold;
      break;
    }
    if (!final && open + kCDataOpen.size() > end_) {  // not yet known what it opens
      Keep(open);
      search_ = open;
      break;
    }
    const bool comment = StartsWith(d, end_, open, kCommentOpen);
    if (comment || StartsWith(d, end_, open, kCDataOpen)) {
      const size_t close = comment ? FindFrom(d, end_, open + 2, kCommentClose)
                                   : FindFrom(d, end_, open + kCDataOpen.size(), kCDataClose);
      // The join after a removal looks at up to three characters after the comment.
      if (close == std::string_view::npos || (!final && comment && close + 6 > end_)) {
        if (final) {  // never closed: the rest of the text stays as it is
          cleaning_ = false;
          Keep(end_);
          search_ = end_;
          break;
        }
        Keep(open);
        search_ = open;
        break;
      }
      if (!comment) {
        search_ = close + kCDataClose.size();
        continue;
      }
      Keep(open);
      raw_ = search_ = close + kCommentClose.size();
      join_pending_ = true;
      continue;
    }
    search_ = open + 2;
  }
  visible_ = clean_;
  if (!final && cleaning_) {
    // Kept text that ends like the start of "<!--" may yet join a comment: not shown.
    for (size_t k = 3; k >= 1; --k) {
      if (clean_ >= k && std::memcmp(d + clean_ - k, kCommentOpen.data(), k) == 0) {
        visible_ = clean_ - k;
        break;
      }
    }
  }
}

bool DocumentStream::Join() {
  const bool final = eof_;
  const char* d = buffer_.data();
  for (size_t k = 3; k >= 1; --k) {
    // Kept text that ends like the start of "<!--" is never dropped (see Clean), so fewer
    // than k kept characters mean none that could join.
    if (clean_ < k) continue;
    if (raw_ + (kCommentOpen.size() - k) > end_) {
      if (final) continue;
      return false;
    }
    if (std::memcmp(d + clean_ - k, kCommentOpen.data(), k) != 0 ||
        std::memcmp(d + raw_, kCommentOpen.data() + k, kCommentOpen.size() - k) != 0) {
      continue;
    }
    const size_t joined_close = FindFrom(d, end_, raw_, kCommentClose);
    if (joined_close == std::string_view::npos) {
      if (final) break;
      return false;
    }
    clean_ -= k;
    raw_ = search_ = joined_close + kCommentClose.size();
    k = 4;  // and again, for what this removal brings together
  }
  join_pending_ = false;
  return true;
}

}  // namespace zelt::internal
