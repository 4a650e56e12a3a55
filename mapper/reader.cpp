// reader.cpp - the load driver of ZeltXML: one pass over the document text, records and
// groups followed by position, values handed to matching and assignment, records stored
// in the bound group, queue or table.
//
// The document is never copied beyond the one buffer, no tree is built, and nothing is
// allocated per element: names are compared where they stand (_IsBoundary), element text
// is assigned from its place in the buffer (AssignField), and the scan jumps from one
// character that matters to the next with memchr.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/internal/document_stream.h"
#include "mapper/internal/reader_driver.h"
#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "platform/error.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/transaction.h"

namespace zelt {

namespace {

constexpr std::string_view kCDataOpen = "<![CDATA[";

using internal::FindFrom;
using internal::IsSpace;
using internal::StartsWith;

// The '>' that closes the tag whose text starts at `from`: a '>' inside a quoted attribute
// value does not. A quote that is not closed before the next '<' is no quote (the forgiving
// reading of a broken tag): the first '>' after it counts. npos when there is none.
size_t FindTagClose(const char* data, size_t n, size_t from) {
  size_t p = from;
  for (;;) {
    const char* gt = internal::FindByte(data + p, data + n, '>');
    if (gt == nullptr) return std::string_view::npos;
    const size_t close = static_cast<size_t>(gt - data);
    size_t q = p;
    while (q < close && data[q] != '"' && data[q] != '\'') ++q;
    if (q == close) return close;
    const char* end = internal::FindByte(data + q + 1, data + n, data[q]);
    const char* lt = internal::FindByte(data + q + 1, data + n, '<');
    if (end == nullptr || (lt != nullptr && lt < end)) return close;
    p = static_cast<size_t>(end - data) + 1;
  }
}

// Markup that is no element, starting with "<?" or "<!" at `at`: the position of its last
// character (its '>'), or n - 1 when it is not closed.
size_t SkipMarkup(const char* data, size_t n, size_t at) {
  auto through = [&](std::string_view open, std::string_view close) {
    const size_t end = FindFrom(data, n, at + open.size(), close);
    return end == std::string_view::npos ? n - 1 : end + close.size() - 1;
  };
  if (data[at + 1] == '?') return through("<?", "?>");
  if (StartsWith(data, n, at, "<!--")) return through("<!--", "-->");
  if (StartsWith(data, n, at, kCDataOpen)) return through(kCDataOpen, "]]>");
  // A declaration such as <!DOCTYPE ...>.
  const size_t end = internal::DeclarationEnd(data, n, at);
  return end == std::string_view::npos ? n - 1 : end;
}

}  // namespace

// ---- Start of a load -----------------------------------------------------------------------

LONG LoadDriver::Run() {
  x_.load_report_ = LoadReport();
  x_.watch_values_ = true;
  x_.value_fault_.clear();
  x_.BeginRecordValues();
  const LONG result = StartScanAndCommit();
  LoadReport& report = x_.load_report_;
  if (scanned_) {
    if (stream_ != nullptr && x_.Error != 0 && stopped_by_ == LoadReport::Stop::kNotRun) {
      stopped_at_ = x_pos_;  // where the error came: the text's end is not known
    } else if (stopped_by_ == LoadReport::Stop::kNotRun) {
      stopped_by_ = LoadReport::Stop::kEndOfText;
      stopped_at_ = n_ > 0 ? n_ - 1 : 0;
    }
    if (x_.Error != 0) stopped_by_ = LoadReport::Stop::kError;
    report.StoppedBy = stopped_by_;
    report.StoppedAtOffset =
        Base() + static_cast<std::int64_t>(std::min(stopped_at_, n_) + (n_ > 0 ? 1 : 0));
    // A streamed load stops where the refused record ended, though the refusal showed later.
    if (stream_ != nullptr && refused_end_ >= 0) report.StoppedAtOffset = refused_end_ + 1;
    report.StoppedAt = static_cast<LONG>(
        std::min<std::int64_t>(report.StoppedAtOffset, std::numeric_limits<LONG>::max()));
  } else if (x_.Error != 0) {
    report.StoppedBy = LoadReport::Stop::kError;
  }
  return result;
}

LONG LoadDriver::StartScanAndCommit() {
  if (Start() != 1) return x_.Error;  // an exit already set the outcome
  scanned_ = true;
  if (Scan() == Next::kStop) {
    // Stopped by an error of the reader's own: the pipeline's open batch is undone too.
    if (pipeline_ != nullptr) (void)EndPipeline(false);
    return x_.Error;
  }
  if (Table() && (in_transaction_ || pipeline_ != nullptr)) {
    if (CommitOpenBatch() == Next::kStop) return x_.Error;
  }
  if (emptied_) x_.DirtyBit = 0;
  return x_.Error;
}

// Logs an exit of the start of a load. Returns 0: the load ends.
LONG LoadDriver::Exit(const char* method, LONG ret_error) {
  if (x_.LoggingOn) {
    std::string text = ret_error == 0 && std::string_view(method) == "ZeltXML.Load 1 "
                           ? std::string()
                           : std::to_string(ret_error) + " ";
    text.append(x_.ErrorStr);
    x_.Log(method, text);
  }
  return 0;
}

// Returns 1 when the scan is to run, 0 when the load has ended (result in Error).
LONG LoadDriver::Start() {
  if (x_.LoggingOn) {
    std::string message;
    if (x_.LoadFromString) {
      message = "Starting Load Method. from string = ";
      if (x_.XmlData != nullptr && x_.XmlDataLen > 0) {
        const size_t have = static_cast<size_t>(std::max<LONG>(0, x_.XmlDataSize));
        message.append(x_.XmlData, std::min<size_t>({250, have,
                                                     static_cast<size_t>(x_.XmlDataLen)}));
      }
    } else {
      message = "Starting Load Method. Filename = " + x_._cFileName;
    }
    x_.Log("ZeltXML.Load", message);
  }
  x_._ClearError();
  x_.LoadTweakSettings();
  if (Table() && !OpenTableIfClosed()) return Exit("ZeltXML.Load 1 ", 0);
  x_.NoUTF8Before = 1;
  last_start_pos_ = 0;
  x_._Check();
  if (x_.Error != 0) return Exit("ZeltXML.Load 2 ", 0);
  BuildFieldTable();
  if (Table()) {
    FindPK();
    NameMemosAndBlobs();
    if (x_.Error != 0) return Exit("ZeltXML.Load 2 ", 0);
  }
  x_.LoadAllOldFields();
  replaced_ = x_.ReplacedByClass();
  plain_elements_ = !replaced_.tags;
  BuildNameTable(x_);
  // A document refused for its encoding names none.
  x_.LoadEncoding.clear();
  const bool streamed = x_.StreamLoad != 0 && !x_.LoadFromString && x_.ZipUseZip == 0;
  if (const LONG got = streamed ? OpenStream() : GetText(); got != 0) {
    return got == 4 ? Exit("ZeltXML.Load 4 ", 0) : Exit("ZeltXML.Load 3 ", x_.Error);
  }
  if (!streamed &&
      !EncodingIsRead(std::string_view(
          x_.BinData != nullptr ? x_.BinData : "",
          x_.BinData != nullptr ? static_cast<size_t>(std::max<LONG>(0, x_.BinDataLen)) : 0))) {
    return Exit("ZeltXML.Load 13 ", 0);
  }
  if (x_.StrictLoad && !(streamed ? CheckStrictStreamed() : CheckStrict())) {
    return Exit("ZeltXML.Load 12 ", 0);
  }
  if (!streamed) x_.RemoveComments();  // a window removes them as it reads
  x_.comments_checked_ = false;
  data_ = x_.BinData;
  n_ = x_.BinData != nullptr ? static_cast<size_t>(std::max<LONG>(0, x_.BinDataLen)) : 0;
  EmptyStructure();
  if (!TrimRight(x_.RSSVersion).empty()) x_._pFileBoundary = "channel";
  grp_tag_.clear();
  x_.LoadEncoding.clear();
  x_._LoadEncodingIsUTF8 = 0;
  if (streamed && !PrepareEncoding()) return Exit("ZeltXML.Load 4 ", 0);
  if (streamed && !EncodingIsRead(std::string_view(data_, n_))) return Exit("ZeltXML.Load 13 ", 0);
  ReadEncoding();
  if (streamed && !PrepareFileBoundary()) return Exit("ZeltXML.Load 4 ", 0);
  if (!FindFileBoundary()) {
    if (x_.Error != 0) return Exit("ZeltXML.Load 5 ", 0);
    if (emptied_) x_.DirtyBit = 0;
    return 0;  // no file element: nothing to read
  }
  if (Table()) {
    BeginBatch();
    if (rt::LOGOUT(1, *x_.F) == 0) {
      in_transaction_ = true;
    } else {
      logout_failed_ = true;
    }
    DeferChecks();
  }
  StartGroup();
  if (streamed && !StartWindow()) return Exit("ZeltXML.Load 4 ", 0);
  return 1;
}

bool LoadDriver::OpenTableIfClosed() {
  if (rt::STATUS(*x_.F) != 0) return true;
  if (rt::OPEN(*x_.F, rt::kOpenShared) != 0) {
    const int code = rt::ERRORCODE();
    x_._SetError(code, "Failed to open the Table (File) to add to (" +
                           std::string(rt::ERROR()) + ")");
    return false;
  }
  file_opened_ = true;
  return true;
}

// 0: the text is in BinData; 3: a bad string source; 4: the file could not be read.
LONG LoadDriver::GetText() {
  if (!x_.LoadFromString) {
    return x_.ZeltBinary::Load() != 0 ? 4 : 0;
  }
  x_._Free();
  if (x_.XmlDataLen <= 0) {
    x_._SetError(-10, "Invalid: Data String Length=" + std::to_string(x_.XmlDataLen));
    return 3;
  }
  if (x_.XmlData == nullptr) {
    x_._SetError(-11, "Invalid: Data String = NULL");
    return 3;
  }
  const size_t want = static_cast<size_t>(x_.XmlDataLen);
  // A load entry knows the size of the caller's string; a caller that drives Load() itself
  // vouches for XmlDataLen characters at XmlData.
  const size_t have = x_.load_text_size_ >= 0 ? static_cast<size_t>(x_.load_text_size_) : want;
  const std::string_view text(x_.XmlData, std::min(want, have));
  // The caller's text is read in place when nothing would change it: no comments to remove,
  // no blanks to add, and no subclass whose replaced operations might write into BinData.
  // It is only ever read then.
  if (want <= have && !x_.ReplacedByClass().others &&
      (x_.IgnoreComments || internal::FindCommentOpen(text) == std::string_view::npos)) {
    x_.BinData = x_.XmlData;
    x_.BinDataCapacity = x_.XmlDataLen;
    x_.BinDataLen = x_.XmlDataLen;
    x_._MemoryAllocated = 0;
    borrowed_text_ = true;
    x_.comments_checked_ = true;
    return 0;
  }
  if (!x_._NewBinData(x_.XmlDataLen)) {
    x_._SetError(-10, "Could not allocate memory. Filename = " + x_._cFileName);
    return 3;
  }
  std::memcpy(x_.BinData, text.data(), text.size());
  std::memset(x_.BinData + text.size(), ' ', want - text.size());
  x_.BinDataLen = x_.XmlDataLen;
  return 0;
}

void LoadDriver::EmptyStructure() {
  if (x_._UseGroup && x_.FreeGroupBeforeLoad == 1) {
    x_.FreeGroupData();
    emptied_ = true;
  } else if (Table() && x_.FreeFileBeforeLoad == 1) {
    x_.FreeFileData();
    emptied_ = true;
  } else if (Queue() && x_.FreeQueueBeforeLoad == 1) {
    x_.FreeQueueData();
    emptied_ = true;
  }
}

// The encoding named (in either quotes) by the first "<?" declaration of `text`; empty
// when none is named.
static std::string_view DeclaredEncodingOf(std::string_view text) {
  const size_t open = text.find("<?");
  if (open == std::string_view::npos) return {};
  const size_t close = text.find('>', open);
  if (close == std::string_view::npos) return {};
  const std::string_view declaration = text.substr(open, close - open);
  size_t at = std::string_view::npos;
  for (size_t i = 0; i + 8 <= declaration.size(); ++i) {
    if (internal::EqualsLower(declaration.substr(i, 8), "encoding")) {
      at = i;
      break;
    }
  }
  if (at == std::string_view::npos) return {};
  const size_t equals = declaration.find('=', at);
  if (equals == std::string_view::npos) return {};
  size_t first = equals + 1;
  while (first < declaration.size() && IsSpace(declaration[first])) ++first;
  if (first >= declaration.size() || (declaration[first] != '"' && declaration[first] != '\'')) {
    return {};
  }
  const size_t second = declaration.find(declaration[first], first + 1);
  if (second == std::string_view::npos) return {};
  return declaration.substr(first + 1, second - first - 1);
}

void LoadDriver::ReadEncoding() {
  const std::string_view name = DeclaredEncodingOf(std::string_view(data_, n_));
  x_.LoadEncoding.assign(internal::Cut(name, 40));
  if (name.empty()) return;
  x_._LoadEncodingIsUTF8 = internal::EqualsNoCase(x_.LoadEncoding, "utf-8") ? 1 : 0;
}

// Whether the reader can read a document that starts with `head`: false (Error set) for
// one in UTF-16, UTF-32 or EBCDIC, whose bytes would be read as other text.
bool LoadDriver::EncodingIsRead(std::string_view head) {
  std::string_view encoding = internal::UnreadableEncodingOf(head);
  if (encoding.empty()) {
    const std::string_view declared = TrimRight(DeclaredEncodingOf(head));
    if (internal::KeepsAscii(declared)) return true;
    encoding = internal::Cut(declared, 40);
  }
  x_._SetError(kUnsupportedEncodingError,
               "Unsupported encoding " + std::string(encoding) + ". Filename = " + x_._cFileName);
  return false;
}

// Finds the file element and where the scan starts. False when there is nothing to read
// (Error set when its start tag is not closed).
bool LoadDriver::FindFileBoundary() {
  x_._RemovePrefix(x_._pFileBoundary);
  file_len_ = x_._pFileBoundary.size();
  scan_start_ = 0;
  if (file_len_ > 0) {
    size_t p = 0;
    bool found = false;
    while (p < n_) {
      const void* lt = std::memchr(data_ + p, '<', n_ - p);
      if (lt == nullptr) break;
      p = static_cast<size_t>(static_cast<const char*>(lt) - data_);
      if (IsBoundary(p, x_._pFileBoundary)) {
        found = true;
        break;
      }
      ++p;
    }
    if (!found) return false;
    const size_t close = FindTagClose(data_, n_, p + 1);
    if (close == std::string_view::npos) {
      x_._SetError(-1,
                   "Invalid XML file. The File Boundary tag was not closed. Cannot process "
                   "this file! Boundary=" + x_._pFileBoundary);
      return false;
    }
    scan_start_ = close + 1;
    // The attribute text follows the element's name (with any prefix) and white space.
    const size_t tag_end = close > p + 1 && data_[close - 1] == '/' ? close - 1 : close;
    const size_t attr = AttributesStart(NameEnd(p + 1, tag_end), tag_end);
    if (attr < tag_end && attr > p + 1 && IsSpace(data_[attr - 1])) {
      x_._pFileBoundaryAttribute.assign(
          internal::Cut(std::string_view(data_ + attr, close - attr), kTagSize));
    }
  }
  x_._RemovePrefix(x_._pRecordBoundary);
  record_len_ = x_._pRecordBoundary.size();
  state_ = ScanState::kBetweenTags;
  return true;
}

// ---- Field table -------------------------------------------------------------------------

void LoadDriver::BuildFieldTable() {
  StartGroup();
  std::fill(x_._pGroupLen.begin(), x_._pGroupLen.end(), 0);
  for (auto& parent : x_._pFieldParent) parent.clear();
  const rt::Group& record = internal::BoundRecord(x_);
  const LONG last = std::min(x_._InternalLoadFields, kMaxFields);
  x_.load_group_fields_ = 0;
  x_.load_refs_.assign(static_cast<size_t>(std::max<LONG>(last, 0)) + 1, rt::ANY());
  x_.load_refs_record_ = record.record();
  x_.load_refs_layout_ = record.layout();
  x_.load_refs_first_ = record.first();
  for (LONG field = 1; field <= last; ++field) {
    x_.load_refs_[static_cast<size_t>(field)] = rt::WHAT(record, field);
    x_.CurrentFieldNumber = field;
    std::string& name = x_._pFieldName[field];
    internal::AssignLower(name, TrimRight(rt::WHO(record, field)));
    x_._RemovePrefix(name);
    if (name.size() > kNameSize) name.resize(kNameSize);
    x_._pFieldParent[field].assign(internal::Cut(TrimRight(x_.Parents), kNameSize));
    if (Table()) {
      x_._Dimension[field] = x_.F->FieldDimension(field);
    } else {
      const int count = rt::HOWMANY(record, field);
      x_._Dimension[field] = count == 1 ? 0 : count;
    }
    if (rt::ISGROUP(record, field)) {
      x_._pGroupLen[field] = x_._CountFieldsInGroup(rt::GETGROUP(record, field));
      ++x_.load_group_fields_;
      // A group without members opens no level: the fields after it are not its own.
      if (x_._pGroupLen[field] > 0) {
        IncGroup();
      } else {
        DecGroup();
      }
    } else {
      DecGroup();
    }
    if (x_._UseGroup && x_.LoggingOn) {
      std::string message = "At Start, FieldNum= " + std::to_string(field) + " " + name;
      if (x_._pGroupLen[field] != 0) {
        message += " is a group. Count Fields = " + std::to_string(x_._pGroupLen[field]);
      }
      message += ". Parents = " + x_._pFieldParent[field];
      x_.Log("Load", message);
    }
  }
  x_.CurrentFieldNumber = 0;
}

void LoadDriver::NameMemosAndBlobs() {
  num_memos_ = x_.F->MemoCount();
  num_blobs_ = x_.F->BlobCount();
  const LONG base = x_._InternalLoadFields;
  if (base + num_memos_ + num_blobs_ > kMaxFields) {
    x_._SetError(kTooManyFieldsError, std::string(kTooManyFieldsText) +
                                          std::to_string(base + num_memos_ + num_blobs_));
    return;
  }
  auto name_entry = [&](LONG entry, int field) {
    std::string& name = x_._pFieldName[entry];
    internal::AssignLower(name, TrimRight(x_.F->FieldLabel(field)));
    x_._RemovePrefix(name);
    if (name.size() > kNameSize) name.resize(kNameSize);
  };
  if (x_.DontUseMemos == 0 && num_memos_ > 0) {
    there_are_memos_ = true;
    for (LONG m = 1; m <= num_memos_; ++m) name_entry(base + m, -m);
  }
  if (x_.DontUseBlobs == 0 && num_blobs_ > 0) {
    there_are_memos_ = true;
    for (LONG b = 1; b <= num_blobs_; ++b) name_entry(base + num_memos_ + b, -(num_memos_ + b));
  }
}

void LoadDriver::StartGroup() {
  x_._GroupLevel = 0;
  x_.Parents.clear();
  parents_stack_.clear();
}

void LoadDriver::IncGroup() {
  if (x_.IgnoreGroupTags) return;
  if (x_._GroupLevel >= kMaxGroupLevels) {
    // A group beyond the tracked levels never closes, so its own entry is counted now;
    // otherwise the levels around it would never close either.
    DecGroup();
    return;
  }
  ++x_._GroupLevel;
  x_._GroupFields[x_._GroupLevel] = x_._pGroupLen[x_.CurrentFieldNumber];
  x_._GroupName[x_._GroupLevel] = x_.CurrentFieldNumber;
  AppendParent(x_._pFieldName[x_.CurrentFieldNumber]);
}

void LoadDriver::DecGroup() {
  if (x_.IgnoreGroupTags) return;
  x_._GroupLevel = std::min(x_._GroupLevel, kMaxGroupLevels);
  bool closed = false;
  for (LONG level = x_._GroupLevel; level >= 1; --level) {
    if (x_._GroupFields[level] > 0) --x_._GroupFields[level];
    if (x_._GroupFields[level] == 0) {
      --x_._GroupLevel;
      closed = true;
      for (LONG outer = level - 1; outer >= 1; --outer) {
        if (x_._GroupFields[outer] > 0) --x_._GroupFields[outer];
      }
    }
  }
  if (closed) RebuildParents();
}

void LoadDriver::RebuildParents() {
  x_.Parents.clear();
  for (LONG level = 1; level <= x_._GroupLevel; ++level) {
    AppendParent(x_._pFieldName[x_._GroupName[level]]);
  }
}

void LoadDriver::AppendParent(std::string_view name) {
  std::string& parents = x_.Parents;
  parents.resize(TrimRight(parents).size());
  parents_stack_.push_back(parents.size());
  parents.push_back('.');
  parents.append(name);
  if (parents.size() > kParentsSize) parents.resize(kParentsSize);
}

void LoadDriver::IncGroupTag() {
  if (x_.IgnoreGroupTags) return;
  grp_tag_.assign(TrimRight(x_.CurrentTag));
  AppendParent(x_._pFieldName[x_.CurrentFieldNumber]);
}

// Takes back exactly what IncGroupTag appended; the innermost open group element is then
// named by the last component left.
void LoadDriver::DecGroupTag() {
  if (x_.IgnoreGroupTags) return;
  if (!parents_stack_.empty()) {
    x_.Parents.resize(std::min(parents_stack_.back(), x_.Parents.size()));
    parents_stack_.pop_back();
  } else {
    x_.Parents.clear();
  }
  if (TrimRight(x_.Parents).empty()) {
    grp_tag_.clear();
  } else if (!parents_stack_.empty()) {
    grp_tag_.assign(std::string_view(x_.Parents).substr(parents_stack_.back() + 1));
  } else {
    const size_t dot = x_.Parents.rfind('.');
    grp_tag_.assign(x_.Parents.substr(dot == std::string::npos ? 0 : dot + 1));
  }
}

// ---- The scan --------------------------------------------------------------------------------

LoadDriver::Next LoadDriver::Scan() {
  x_pos_ = scan_start_;
  for (;;) {
    if (ScanWindow() == Next::kStop) return Next::kStop;
    if (stream_ == nullptr || stream_->AtEnd()) return Next::kGoOn;
    if (!Resume()) return Next::kStop;  // the window ended before the document
  }
}

LoadDriver::Next LoadDriver::ScanWindow() {
  while (x_pos_ < n_) {
    Next next;
    switch (state_) {
      case ScanState::kInStartTag:
        next = InStartTag();
        break;
      case ScanState::kInElementText:
        next = InElementText();
        break;
      case ScanState::kBetweenTags:
      default:
        next = BetweenTags();
        break;
    }
    if (next == Next::kStop) return Next::kStop;
    if (rewound_) {
      rewound_ = false;
    }
    ++x_pos_;
  }
  return Next::kGoOn;
}

// ScanState::kBetweenTags: only "<" matters.
LoadDriver::Next LoadDriver::BetweenTags() {
  bool text = false;
  const char* lt = internal::NextTag(data_ + x_pos_, data_ + n_, &text);
  if (text && in_record_) NoteDroppedText();
  if (lt == nullptr || lt == data_ + n_ - 1) {
    x_pos_ = n_;
    return Next::kGoOn;
  }
  const size_t x = static_cast<size_t>(lt - data_);
  x_pos_ = x;
  const char next = data_[x + 1];
  if (next == '?' || next == '!') {
    // A declaration, processing instruction, comment (kept by IgnoreComments) or CDATA
    // section between elements carries no field: it is passed over, in a record or not.
    x_pos_ = SkipMarkup(data_, n_, x);
    if (in_record_ && StartsWith(data_, n_, x, kCDataOpen) && x_pos_ >= x + 11 &&
        data_[x_pos_] == '>') {
      if (!internal::IsBlank(data_ + x + kCDataOpen.size(), data_ + x_pos_ - 2)) {
        NoteDroppedText();  // the section's text
      }
    }
    return Next::kGoOn;
  }
  if (next == '/') {
    const size_t tag_end = EndTagClose(x, grp_tag_.empty() ? record_len_ : grp_tag_.size());
    if (!grp_tag_.empty() && IsBoundary(x, grp_tag_)) {
      DecGroupTag();
      --in_data_;
    } else if (record_len_ > 0 && in_record_ && in_data_ == 0 &&
               IsBoundary(x, x_._pRecordBoundary)) {
      if (stream_ != nullptr && !Settled(tag_end, false)) return Stall();
      // Only an open record ends: a stray end tag is no record of its own.
      const Next next_step = RecordEnds(x);
      if (next_step == Next::kStop) return next_step;
      state_ = ScanState::kBetweenTags;
      if (rewound_) return Next::kGoOn;
      x_pos_ = tag_end;
      return stream_ != nullptr ? Settle() : Next::kGoOn;
    } else if (file_len_ > 0 && in_data_ == 0 && IsBoundary(x, x_._pFileBoundary)) {
      if (stream_ != nullptr && !Settled(tag_end, false)) return Stall();
      x_pos_ = n_;  // the end of the file element ends the scan
      stopped_by_ = LoadReport::Stop::kEndOfFile;
      stopped_at_ = x;
      return Next::kGoOn;
    }
    x_pos_ = tag_end;
    return Next::kGoOn;
  }
  if (!in_record_) {
    if (record_len_ > 0) {
      if (IsBoundary(x, x_._pRecordBoundary)) return RecordStarts();
      return Next::kGoOn;  // any other start tag outside a record is skipped
    }
    in_record_ = true;
    StartGroup();
    ClearRecordBuffer();
  }
  if (Next next_step; plain_elements_ && PlainElements(x, &next_step)) return next_step;
  tag_open_ = x;
  state_ = ScanState::kInStartTag;
  return Next::kGoOn;
}

// The element name of the tag text [from, to): up to the first blank, tab, line end or '/'.
size_t LoadDriver::NameEnd(size_t from, size_t to) const {
  size_t p = from;
  while (p < to && !internal::IsNameEnd(data_[p])) ++p;
  return p;
}

// Where the attribute text of a tag starts: after the name and the white space after it.
size_t LoadDriver::AttributesStart(size_t name_end, size_t to) const {
  size_t p = name_end;
  while (p < to && IsSpace(data_[p])) ++p;
  return p;
}

size_t LoadDriver::TagClose(size_t from) const { return FindTagClose(data_, n_, from); }

// A record element's start tag at x_pos_.
LoadDriver::Next LoadDriver::RecordStarts() {
  const size_t x = x_pos_;
  in_record_ = true;
  StartGroup();
  ClearRecordBuffer();
  x_.BeginRecordValues();
  const size_t close = FindTagClose(data_, n_, x + 1);
  if (close == std::string_view::npos) {  // the tag never closes: nothing more can be read
    x_pos_ = n_;
    return Next::kGoOn;
  }
  const bool self_closing = close > x + 1 && data_[close - 1] == '/';
  const size_t xc = self_closing ? close - 1 : close;
  const size_t name_end = NameEnd(x + 1, xc);
  const size_t attributes = AttributesStart(name_end, xc);
  record_attr_start_ = record_attr_end_ = 0;
  if (name_end < xc && attributes < xc) {
    record_attr_start_ = attributes;
    record_attr_end_ = xc;
    x_._pRecordBoundaryAttribute.assign(
        internal::Cut(std::string_view(data_ + attributes, xc - attributes), kTagSize));
    x_.loaded_record_attribute_ = x_._pRecordBoundaryAttribute;
    x_.record_attribute_loaded_ = true;
    x_.ParseAttr(static_cast<LONG>(attributes + 1), static_cast<LONG>(xc));
    if (!x_.value_fault_.empty()) return RefuseValue(attributes);
  }
  x_pos_ = xc;
  last_start_pos_ = xc;
  if (!self_closing) return Next::kGoOn;
  if (stream_ != nullptr && !Settled(close, true)) return Stall();
  // A self-closing record element is a record of its own, with only its attributes.
  Next next = Next::kGoOn;
  for (int reading = 0; reading < 2; ++reading) {
    next = RecordEnds(xc + 1);
    if (next == Next::kStop || !rewound_) break;
    rewound_ = false;  // update mode reads the record a second time: the attributes again
  }
  rewound_ = false;
  if (next == Next::kStop) return next;  // refused, or the load is to end here
  x_pos_ = close;
  state_ = ScanState::kBetweenTags;
  return stream_ != nullptr ? Settle() : Next::kGoOn;
}

// ScanState::kInStartTag, inside a start tag: only its closing ">" matters.
LoadDriver::Next LoadDriver::InStartTag() {
  // The name first: a tag that is only a name ends right after it, the usual case.
  const size_t name_end = NameEnd(tag_open_ + 1, n_);
  const size_t close = name_end < n_ && data_[name_end] == '>'
                           ? name_end
                           : FindTagClose(data_, n_, name_end);
  if (close == std::string_view::npos) {
    x_pos_ = n_;
    return Next::kGoOn;
  }
  x_pos_ = close;
  const bool self_closing = close > tag_open_ + 1 && data_[close - 1] == '/';
  const size_t tag_end = self_closing ? close - 1 : close;
  const size_t attributes = AttributesStart(name_end, tag_end);
  internal::AssignShort(x_.CurrentTag, internal::Cut(std::string_view(data_ + tag_open_ + 1,
                                                                      name_end - tag_open_ - 1),
                                                     kTagSize));
  x_._RemovePrefix(x_.CurrentTag);
  if (attributes < tag_end) {
    // The attributes are read in full, however long the tag; CurrentTagAttr keeps its width.
    const std::string_view attr(data_ + attributes, tag_end - attributes);
    x_.CurrentTagAttr.assign(internal::Cut(attr, kTagSize));
    // A group element's attributes fill fields inside that group.
    if (x_.IsGroup(x_.CurrentTag) > 0) {
      if (x_.SetFieldPointer(x_.CurrentTag) == 0) {
        IncGroupTag();
        x_.ParseAttr(attr);
        DecGroupTag();
      }
    } else {
      x_.ParseAttr(attr);
    }
    if (!x_.value_fault_.empty()) return RefuseValue(attributes);
  } else if (!x_.CurrentTagAttr.empty()) {
    x_.CurrentTagAttr.clear();
  }
  if (self_closing) {
    state_ = ScanState::kBetweenTags;  // an empty element: its fields keep their values
    return Next::kGoOn;
  }
  if (x_.IsGroup(x_.CurrentTag) < 1) {
    ++in_data_;
    state_ = ScanState::kInElementText;
    data_start_ = close + 1;
    nested_ = 0;
  } else {
    state_ = ScanState::kBetweenTags;
    // With IgnoreGroupTags a group element is not open content: its end tag is never
    // looked for, so counting it would keep the record from ending.
    if (x_.SetFieldPointer(x_.CurrentTag) != 0) {
      NoteUnmatched();
    } else if (!x_.IgnoreGroupTags) {
      IncGroupTag();
      ++in_data_;
    }
  }
  x_.CDataUsed = 0;
  x_.CDataEndTagNotFound = 0;
  x_.CDataEndTagEscaped = 0;
  x_.markup_in_text_ = false;
  return Next::kGoOn;
}

// ScanState::kInElementText, inside an element's text: only its end tag matters. CDATA
// sections are passed over whole (whatever they hold is text); an element of the same name
// inside the text must close before the element itself does.
LoadDriver::Next LoadDriver::InElementText() {
  const char* hit = internal::FindByte(data_ + x_pos_, data_ + n_, '<');
  if (hit == nullptr || hit == data_ + n_ - 1) {
    x_pos_ = n_;
    return Next::kGoOn;
  }
  const size_t x = static_cast<size_t>(hit - data_);
  x_pos_ = x;
  const char next = data_[x + 1];
  if (next == '!') {
    if (StartsWith(data_, n_, x, kCDataOpen)) {
      x_.CDataUsed = 1;
      x_.CDataEndTagNotFound = 1;
      const size_t end = FindFrom(data_, n_, x + kCDataOpen.size(), "]]>");
      if (end == std::string_view::npos) {
        x_pos_ = n_;  // the section never ends: neither does the element
        return Next::kGoOn;
      }
      x_.CDataEndTagNotFound = 0;
      if (StartsWith(data_, n_, end + 3, kCDataOpen)) x_.CDataEndTagEscaped = 1;
      x_pos_ = end + 2;
    } else if (StartsWith(data_, n_, x, "<!--")) {
      x_.markup_in_text_ = true;
      x_pos_ = SkipMarkup(data_, n_, x);
    }
    return Next::kGoOn;
  }
  if (next == '?') {
    x_.markup_in_text_ = true;
    x_pos_ = SkipMarkup(data_, n_, x);
    return Next::kGoOn;
  }
  if (next != '/') {
    // Markup inside a value is part of its text; only an element of the same name counts.
    if (IsBoundary(x, x_.CurrentTag)) {
      const size_t close = FindTagClose(data_, n_, x + 1);
      if (close == std::string_view::npos) {
        x_pos_ = n_;
        return Next::kGoOn;
      }
      if (data_[close - 1] != '/') ++nested_;
      x_pos_ = close;
    }
    return Next::kGoOn;
  }
  if (!IsBoundary(x, x_.CurrentTag)) return Next::kGoOn;
  if (nested_ > 0) {
    --nested_;
    return Next::kGoOn;
  }
  // Without a record element each value is a record: stored only once its end is certain.
  if (stream_ != nullptr && record_len_ == 0 &&
      !Settled(EndTagClose(x, x_.CurrentTag.size()), false)) {
    return Stall();
  }
  const bool empty = x <= data_start_;
  data_end_ = x;
  if (!(x_.DontLoadBlankStrings && empty)) {
    bool matched = false;
    if (x_.SetFieldPointer(x_.CurrentTag) == 0) {
      matched = true;
      if (FoundDataClose() == Next::kStop) return Next::kStop;
    }
    if (Table() && there_are_memos_) {
      if (StoreExtras(&matched) == Next::kStop) return Next::kStop;
    }
    if (!matched) NoteUnmatched();
  }
  x_pos_ = EndTagClose(x, x_.CurrentTag.size());
  state_ = ScanState::kBetweenTags;
  --in_data_;
  if (stream_ != nullptr && !in_record_) return Settle();
  return Next::kGoOn;
}

// The element text [data_start_, data_end_) goes to the field that SetFieldPointer chose.
LoadDriver::Next LoadDriver::FoundDataClose() {
  const LONG result = x_.AssignField(static_cast<LONG>(data_start_ + 1),
                                     static_cast<LONG>(data_end_));
  if (result != 0) {
    x_.Log("ZeltXML.Load 10 ", "AssignField failed");
    // The batch in progress is undone, as after a failed insert.
    if (in_transaction_) {
      rt::ROLLBACK();
      in_transaction_ = false;
    }
    return Next::kStop;
  }
  if (!x_.value_fault_.empty()) return RefuseValue(data_start_);
  if (record_len_ == 0) return SaveAwayRecord();
  return Next::kGoOn;
}

LoadDriver::Next LoadDriver::RefuseValue(size_t at) {
  x_._SetError(kBadValueError, "Bad value: " + x_.value_fault_ + " at " + PlaceOf(at));
  x_.Log("Load", x_.ErrorStr);
  if (in_transaction_) {
    rt::ROLLBACK();
    in_transaction_ = false;
  }
  return Next::kStop;
}

// An element inside a record that filled no field, for the load report.
void LoadDriver::NoteUnmatched() {
  if (update_this_record_) return;  // counted at the record's first reading
  LoadReport& report = x_.load_report_;
  ++report.UnmatchedElements;
  if (report.UnmatchedNames.size() >= LoadReport::kMaxNames) return;
  const std::string_view name = TrimRight(x_.CurrentTag);
  for (const std::string& known : report.UnmatchedNames) {
    if (known == name) return;
  }
  report.UnmatchedNames.emplace_back(name);
}

void LoadDriver::NoteDroppedText() {
  if (!x_.watch_values_) return;
  // The innermost open group element holds it (Parents' last component), else the record.
  const std::string_view parents = x_.Parents;
  if (!parents_stack_.empty() && parents_stack_.back() < parents.size()) {
    x_.NoteDroppedText(TrimRight(parents.substr(parents_stack_.back() + 1)));
  } else if (record_len_ > 0) {
    x_.NoteDroppedText(x_._pRecordBoundary);
  }
}

// DisposeAndReturn: the text is not kept after a load.
void LoadDriver::Dispose() {
  if (pipeline_ != nullptr) (void)EndPipeline(false);  // before the table may be closed
  if (in_transaction_) {  // only an exit that left a batch open gets here with one
    rt::ROLLBACK();
    in_transaction_ = false;
  }
  if (borrowed_text_) {
    x_.BinData = nullptr;
    x_.BinDataCapacity = 0;
    x_.BinDataLen = 0;
    x_._MemoryAllocated = 0;
  } else if (x_._MemoryAllocated) {
    x_._Free();
  }
  x_.ReleaseValueWork();
  x_.declared_entities_.reset();
  DropNameTable(x_);
  x_.markup_in_text_ = false;
  if (file_opened_) rt::CLOSE(*x_.F);
}

LONG ZeltXML::Load() {
  ZeltLock lock(*this);
  LoadDriver driver(*this);
  driver.Run();
  driver.Dispose();
  return Error;
}

}  // namespace zelt
