// reader_stream.cpp - the streamed load (StreamLoad): the load driver reads its document
// through a window of bounded size instead of whole, so memory does not grow with the
// document. The scan itself is the whole-text scan; this file gives it its text, moves the
// window on between records and takes the scan back to the last record it completed when
// the window ended under it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/internal/document_stream.h"
#include "mapper/internal/reader_driver.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "mapper/zelt_xml.h"

namespace zelt {

namespace {

constexpr size_t kMaxWindow = size_t{1} << 30;

size_t WindowLimit(const ZeltXML& x) {
  return std::min(static_cast<size_t>(std::max<LONG>(x.StreamWindowLimit, 1)), kMaxWindow);
}

bool IsElementStart(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':' || b >= 0x80;
}

// The line and column of the document's byte `offset`, counted as the whole-text check
// counts them, reading the file from its start.
internal::TextPosition LineAndColumnInFile(platform::File& file, std::int64_t offset, bool utf8) {
  std::vector<char> chunk(size_t{1} << 16);
  std::int64_t line = 1;
  std::int64_t column = 1;
  for (std::int64_t at = 0; at < offset;) {
    const size_t want = static_cast<size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), offset - at));
    const auto got = file.ReadAt(chunk.data(), want, at);
    if (!got.ok() || got.value == 0) break;
    for (size_t k = 0; k < got.value; ++k) {
      const auto b = static_cast<unsigned char>(chunk[k]);
      if (b == '\n') {
        ++line;
        column = 1;
      } else if (!utf8 || (b & 0xC0) != 0x80) {
        ++column;
      }
    }
    at += static_cast<std::int64_t>(got.value);
  }
  return {line, column};
}

// Whether columns count UTF-8 sequences, as the whole-text check decides it: a document that
// names no encoding in its declaration, or UTF-8; `text` is the document's start.
bool CountsUtf8(std::string_view text) {
  if (text.substr(0, 5) != "<?xml") return true;
  const std::string_view declaration = text.substr(0, text.find("?>"));
  const size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  const size_t quote = declaration.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return true;
  const std::string_view name = declaration.substr(quote + 1, 5);
  return internal::EqualsNoCase(name, "utf-8") || internal::EqualsNoCase(name.substr(0, 4), "utf8");
}

// The same for the document in `file`.
bool CountsUtf8(platform::File& file) {
  std::string head(size_t{1} << 16, '\0');
  const auto got = file.ReadAt(head.data(), head.size(), 0);
  head.resize(got.ok() ? got.value : 0);
  return CountsUtf8(std::string_view(head));
}

}  // namespace

std::string LoadDriver::PlaceOf(size_t at) {
  if (stream_ == nullptr) {
    const std::string_view text(data_, n_);
    return internal::PositionText(internal::LineAndColumn(text, std::min(at, n_), CountsUtf8(text)));
  }
  const std::int64_t offset = Base() + static_cast<std::int64_t>(at);
  if (!stream_file_.Seek(0, platform::Whence::Current).ok()) {  // read once: no lines to count
    return "byte " + std::to_string(offset + 1);
  }
  return internal::PositionText(LineAndColumnInFile(stream_file_, offset, CountsUtf8(stream_file_)));
}

LoadDriver::LoadDriver(ZeltXML& xml) : x_(xml) {}
LoadDriver::~LoadDriver() = default;

std::int64_t LoadDriver::Base() const {
  return stream_ != nullptr ? stream_->base() : 0;
}

// GetText's streamed form: the file is opened and the first window read. 0, or 4 when the
// file cannot be opened or read (Error set as a whole-text load sets it).
LONG LoadDriver::OpenStream() {
  if (x_._FindLoadFile() != 0 || x_._OpenLoadFile(stream_file_) != 0) return 4;
  const size_t limit = WindowLimit(x_);
  stream_ = std::make_unique<internal::DocumentStream>(
      stream_file_, std::min(x_.stream_window_initial_, limit), limit, x_.IgnoreComments == 0);
  borrowed_text_ = true;  // the window is the stream's, never BinData's own memory
  return FillWindow(0) ? 0 : 4;
}

void LoadDriver::ShowWindow() {
  data_ = stream_->data();
  n_ = stream_->size();
  x_.BinData = stream_->data();
  x_.BinDataLen = static_cast<LONG>(n_);
  x_._MemoryAllocated = 0;
  low_water_ = stream_->capacity() / 2;
}

// Moves the window on, keeping the text from `keep_from` on. False, with Error set, when it
// cannot.
bool LoadDriver::FillWindow(size_t keep_from) {
  const internal::DocumentStream::Fill got = stream_->Refill(keep_from);
  ShowWindow();
  switch (got) {
    case internal::DocumentStream::Fill::kOk:
      return true;
    case internal::DocumentStream::Fill::kTooLong:
      x_._SetError(kStreamError,
                   "The document holds a stretch longer than StreamWindowLimit (" +
                       std::to_string(stream_->capacity()) +
                       " bytes) that must be read at once, a record, a comment or a CDATA "
                       "section, from byte " +
                       std::to_string(stream_->base() + 1) + " on. Filename = " + x_._cFileName);
      x_.Log("Load", x_.ErrorStr);
      return false;
    case internal::DocumentStream::Fill::kReadError:
    default:
      x_._ReadFailure(stream_->read_error());
      return false;
  }
}

// The encoding declaration is read from the window: it must show the first "<?" with its
// '>', or an element's start tag before any "<?" (a declaration stands before the first
// element).
bool LoadDriver::PrepareEncoding() {
  for (;;) {
    const std::string_view text(data_, n_);
    size_t at = 0;
    bool decided = false;
    while (!decided) {
      const size_t lt = text.find('<', at);
      if (lt == std::string_view::npos || lt + 1 >= text.size()) break;
      if (text[lt + 1] == '?') {
        decided = text.find('>', lt) != std::string_view::npos;
        break;
      }
      if (IsElementStart(text[lt + 1])) decided = true;
      at = lt + 1;
    }
    if (decided || stream_->AtEnd()) return true;
    if (!FillWindow(0)) return false;
  }
}

// The file element's start tag is found as FindFileBoundary finds it, then: the window is
// moved on until it shows that tag whole, or the document has ended.
bool LoadDriver::PrepareFileBoundary() {
  std::string name = x_._pFileBoundary;
  x_._RemovePrefix(name);
  if (name.empty()) return true;
  size_t from = 0;
  for (;;) {
    size_t keep = n_;  // nothing of the window is needed any more
    bool ready = false;
    while (from < n_) {
      const char* lt = internal::FindByte(data_ + from, data_ + n_, '<');
      if (lt == nullptr) break;
      const size_t p = static_cast<size_t>(lt - data_);
      // _IsBoundary takes an end tag's name too: its name starts after the '/'.
      const size_t name_at = p + 1 < n_ && data_[p + 1] == '/' ? p + 2 : p + 1;
      if (NameEnd(name_at, n_) >= n_ && !stream_->AtEnd()) {  // the name goes on past the window
        keep = p;
        break;
      }
      if (IsBoundary(p, name)) {
        keep = p;
        const size_t close = TagClose(p + 1);
        ready = close != std::string_view::npos && Settled(close, true);
        break;
      }
      from = p + 1;
    }
    if (ready || stream_->AtEnd()) return true;
    if (!FillWindow(keep)) return false;
    from = 0;
  }
}

// The scan starts with the window moved on to where it starts (when little is left), and
// its first mark there.
bool LoadDriver::StartWindow() {
  if (n_ - scan_start_ < low_water_ && !stream_->AtEnd()) {
    if (!FillWindow(scan_start_)) return false;
    scan_start_ = 0;
  }
  SetMark(scan_start_);
  return true;
}

void LoadDriver::SetMark(size_t pos) {
  mark_.pos = pos;
  mark_.in_data = in_data_;
  mark_.grp_tag = grp_tag_;
  mark_.parents = x_.Parents;
  mark_.parents_stack = parents_stack_;
  mark_.group_level = x_._GroupLevel;
  mark_.last_pointer = x_._LastPointer;
  mark_.current_field = x_.CurrentFieldNumber;
  mark_.unmatched = x_.load_report_.UnmatchedElements;
  mark_.unmatched_names = x_.load_report_.UnmatchedNames.size();
  mark_.overwritten = x_.load_report_.ValuesOverwritten;
  mark_.not_numbers = x_.load_report_.NotNumbers;
  mark_.out_of_range = x_.load_report_.OutOfRange;
  mark_.text_dropped = x_.load_report_.TextDropped;
  mark_.texts_cut = x_.load_report_.TextsCut;
  mark_.unmatched_attributes = x_.load_report_.UnmatchedAttributes;
  mark_.record_attribute = x_._pRecordBoundaryAttribute;
  mark_.loaded_record_attribute = x_.loaded_record_attribute_;
  mark_.record_attribute_loaded = x_.record_attribute_loaded_;
}

// A record has been completed and x_pos_ is its last character: the scan goes on from the
// next with nothing before it needed again. A window with little left is moved on now,
// so that a record shorter than half the window is always read whole.
LoadDriver::Next LoadDriver::Settle() {
  SetMark(x_pos_ + 1);
  if (n_ - mark_.pos >= low_water_ || stream_->AtEnd()) return Next::kGoOn;
  const size_t keep = x_pos_;
  if (!FillWindow(keep)) return Next::kStop;
  x_pos_ -= keep;
  mark_.pos -= keep;
  return Next::kGoOn;
}

// The scan stalled at the window's end: back to the mark, with more text.
bool LoadDriver::Resume() {
  state_ = ScanState::kBetweenTags;
  in_record_ = false;
  update_this_record_ = false;
  rewound_ = false;
  in_data_ = mark_.in_data;
  grp_tag_ = mark_.grp_tag;
  x_.Parents = mark_.parents;
  parents_stack_ = mark_.parents_stack;
  x_._GroupLevel = mark_.group_level;
  x_._LastPointer = mark_.last_pointer;
  x_.CurrentFieldNumber = mark_.current_field;
  x_.CurrentTag.clear();
  LoadReport& report = x_.load_report_;
  report.UnmatchedElements = mark_.unmatched;
  report.UnmatchedNames.resize(std::min(report.UnmatchedNames.size(), mark_.unmatched_names));
  report.ValuesOverwritten = mark_.overwritten;
  report.NotNumbers = mark_.not_numbers;
  report.OutOfRange = mark_.out_of_range;
  report.TextDropped = mark_.text_dropped;
  report.TextsCut = mark_.texts_cut;
  report.UnmatchedAttributes = mark_.unmatched_attributes;
  x_.watch_values_ = true;
  x_._pRecordBoundaryAttribute = mark_.record_attribute;
  x_.loaded_record_attribute_ = mark_.loaded_record_attribute;
  x_.record_attribute_loaded_ = mark_.record_attribute_loaded;
  const size_t keep = mark_.pos;
  if (!FillWindow(keep)) return false;
  mark_.pos -= keep;
  x_pos_ = mark_.pos;
  return true;
}

bool LoadDriver::Settled(size_t close, bool then_tag) const {
  if (stream_->AtEnd()) return true;
  if (close >= n_ || data_[close] != '>') return false;
  return !then_tag || internal::FindByte(data_ + close + 1, data_ + n_, '<') != nullptr;
}

}  // namespace zelt
