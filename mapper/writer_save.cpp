// writer_save.cpp - ZeltXML: the save driver.
//
// Save() writes the bound group, queue, table or view as one document, to the file named
// at binding or (SaveToString) to XmlData. Records are written into one output buffer of
// _WriteBufferSize bytes, which is emptied into the open output whenever less than
// _MaxRecordSizeXML bytes are free, so a save to a file needs the same memory whatever the
// number of records. A record that needs more than the free room grows the buffer.
//
// Every way out of a save closes what that save opened, and only that: the output file
// (dropping the temporary file when the save failed, and cutting an appended file back to
// its length before the save), the tables and the view it opened, the binding stack.
// _Indent and the open-group stack are back where they were when the save started, and a
// failed save to a string leaves XmlData as it was before.
//
// A saved document is well-formed or the save fails: element names, the declaration's
// values and every value's characters are checked (see kBadNameError and its neighbours
// in zelt_xml.h), and no byte goes out that the document's encoding does not allow.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mapper/internal/writer_escape.h"
#include "mapper/internal/writer_markup.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "mapper/zelt_xml.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/os.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/view.h"

namespace zelt {
namespace {

constexpr std::string_view kNoMemoryText = "Could not allocate memory in ZeltXML.Save().";
constexpr std::string_view kTooSmallText =
    "The buffer allocated was too small to store the required data.";

bool IsUtf8Encoding(std::string_view encoding) {
  const std::string_view trimmed = TrimRight(encoding);
  return trimmed.empty() || internal::EqualsLower(trimmed, "utf-8");
}

// What the document's bytes may be: UTF-8 where the declaration names it, names no
// encoding, or is left out (no declaration means UTF-8); ISO-8859-1 by its names; for any
// other encoding only ASCII, the rest going out as character references.
writer::Charset OutputCharset(const ZeltXML& x) {
  if (x.OmitXMLHeader != 0 || IsUtf8Encoding(x.SaveEncoding)) return writer::Charset::kUtf8;
  const std::string_view name = TrimRight(x.SaveEncoding);
  for (const std::string_view latin1 :
       {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1", "cp819"}) {
    if (internal::EqualsLower(name, latin1)) return writer::Charset::kLatin1;
  }
  return writer::Charset::kAscii;
}

// Whether `name` may stand as the encoding's name in the declaration.
bool IsEncodingName(std::string_view name) {
  if (name.empty()) return true;  // no encoding attribute at all
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0])) return false;
  for (const char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

// One run of the driver: the steps of a save and what they opened.
class ZeltXML::SaveRun {
 public:
  explicit SaveRun(ZeltXML& xml) : xml_(xml) {}
  SaveRun(const SaveRun&) = delete;
  SaveRun& operator=(const SaveRun&) = delete;

  // The steps of the save; 0 or the error number (also in Error).
  LONG Run();
  // The exit steps: closes what this run opened (the output only when it failed).
  void Finish(bool failed);

 private:
  LONG Fail(LONG number, std::string_view text);
  LONG OpenOutput();
  LONG OpenSource();
  LONG OpenTable();
  LONG OpenView();
  void ColonTest();
  bool ReadsTableToItsEnd() const;
  std::int64_t RecordCount() const;
  bool Fetch(std::int64_t position);
  LONG EmptyBuffer();
  LONG WriteRecords(LONG boundary_len, LONG boundary_len_attr);
  LONG FinishOutput();
  void TakeBackAppend();
  LONG CheckFieldLimit();
  LONG CheckNames();
  LONG CheckName(LONG entry);
  LONG CheckBoundary(std::string_view what, std::string_view name);
  LONG CheckAttributes(std::string_view what, std::string_view attributes);
  LONG CheckMarkup();

  ZeltXML& xml_;
  bool output_opened_ = false;
  bool append_recorded_ = false;
  bool append_file_existed_ = false;
  std::int64_t append_length_ = 0;
  std::vector<char> table_opened_;  // [t]: view table t (or the bound table, 1) opened here
  bool view_opened_ = false;
  bool bind_pushed_ = false;
  // A view save's colon rule holds for that save only.
  bool restore_colons_ = false;
  LONG colons_before_ = 0;
  // XmlData's length before a save to a string, given back when the save fails.
  LONG xml_data_start_ = -1;
};

// ---- the driver -----------------------------------------------------------------------------

LONG ZeltXML::Save() {
  ZeltLock lock(*this);
  _ClearError();
  const LONG start_indent = _Indent;
  const LONG start_level = _GroupLevel;
  SaveRun run(*this);
  const LONG result = run.Run();
  run.Finish(result != 0);
  _Indent = start_indent;
  _GroupLevel = start_level;
  return result;
}

LONG ZeltXML::SaveBinButDontClose() {
  ZeltLock lock(*this);
  const LONG dont_close = _DontCloseNow;
  _DontCloseNow = 1;
  const LONG result = ZeltBinary::Save();
  _DontCloseNow = dont_close;
  return result;
}

LONG ZeltXML::SaveRun::Fail(LONG number, std::string_view text) {
  xml_._SetError(number, text);
  xml_.Log("Save", xml_.ErrorStr);
  return number;
}

LONG ZeltXML::SaveRun::Run() {
  ZeltXML& x = xml_;
  x.SaveTweakSettings();
  x._Check();
  if (x.Error != 0) return x.Error;
  if (TrimRight(x._cFileName).empty() && x.SaveToString == 0) {
    return Fail(-3, "No filename specified");
  }
  if (x._MemoryAllocated) x._Free();
  x.BinDataLen = 0;
  x.output_failed_ = false;
  if (x.SaveToString == 0) {
    if (const LONG r = OpenOutput(); r != 0) return r;
  }
  if (const LONG r = OpenSource(); r != 0) return r;
  ColonTest();
  if (x.SaveToString && x.Append == 0) {
    std::free(x.XmlData);
    x.XmlData = nullptr;
    x.XmlDataSize = 0;
    x.XmlDataLen = 0;
  }
  if (x.SaveToString) xml_data_start_ = x.XmlDataLen;
  const writer::Charset charset =
      x.outer_charset_ >= 0 ? static_cast<writer::Charset>(x.outer_charset_) : OutputCharset(x);
  x.output_charset_ = static_cast<int>(charset);
  x._SaveEncodingIsUTF8 = charset == writer::Charset::kUtf8 ? 1 : 0;
  x.save_fault_ = 0;
  x.save_fault_text_.clear();
  x.save_record_ = 0;
  if (const LONG r = CheckFieldLimit(); r != 0) return r;
  x.ExtractNames();
  x.SaveTweakFieldSettings();
  if (const LONG r = CheckNames(); r != 0) return r;
  writer::ValueFormat format;
  format.out = charset;
  format.keep_utf8 = x.KeepUTF8 != 0;
  format.decimal = x.ForceDecimalEncode128 != 0;
  format.replace_bad = x.ReplaceBadCharacters != 0;
  x.value_format_ = std::bit_cast<std::uint32_t>(format);
  const LONG boundary_len = static_cast<LONG>(TrimRight(x._pRecordBoundary).size());
  // Attribute text a load left behind is the loaded document's, not this one's.
  const bool left_by_load =
      x.record_attribute_loaded_ && x._pRecordBoundaryAttribute == x.loaded_record_attribute_;
  const LONG attribute_len =
      left_by_load ? 0 : static_cast<LONG>(TrimRight(x._pRecordBoundaryAttribute).size());
  const LONG boundary_len_attr =
      attribute_len > 0 ? boundary_len + attribute_len + 1 : boundary_len;
  if (x._WriteBufferSize <= 0 || !x._NewBinData(x._WriteBufferSize)) {
    return Fail(-1, "Could not allocate memory in ZeltXML.Save(). Filename = " + x._cFileName);
  }
  x.field_ref_start_.clear();
  x.MakeFieldReferences();
  const LONG result = WriteRecords(boundary_len, boundary_len_attr);
  x.field_refs_.clear();
  x.field_ref_start_.clear();
  if (result != 0) return result;
  if (const LONG r = FinishOutput(); r != 0) return r;
  x._ClearError();
  if (x._MemoryAllocated) x._Free();
  return 0;
}

// Creates the output file (or opens it at its end with Append) before anything is read.
LONG ZeltXML::SaveRun::OpenOutput() {
  ZeltXML& x = xml_;
  if (x.Append && x.ZipUseZip == 0) {
    const auto size = platform::FileSize(x._cFileName);
    append_recorded_ = true;
    append_file_existed_ = size.ok();
    append_length_ = size.ok() ? size.value : 0;
  }
  if (x.SaveBinButDontClose() != 0) {
    x._Close();
    TakeBackAppend();
    return x.Error;
  }
  output_opened_ = true;
  return 0;
}

LONG ZeltXML::SaveRun::OpenSource() {
  if (xml_._UseFile && xml_.F != nullptr) return OpenTable();
  if (xml_._UseView && xml_.V != nullptr) return OpenView();
  return 0;
}

LONG ZeltXML::SaveRun::OpenTable() {
  rt::File& file = *xml_.F;
  if (rt::STATUS(file) != 0) return 0;
  if (rt::OPEN(file, rt::kOpenReadOnly) != 0) {
    const int code = rt::ERRORCODE();
    const std::string error(rt::ERROR());
    return Fail(code, "Failed to open the Table (" + rt::DisplayName(file) + ") to read from(" +
                          error + ")");
  }
  table_opened_.assign(2, 0);
  table_opened_[1] = 1;
  return 0;
}

LONG ZeltXML::SaveRun::OpenView() {
  rt::View& view = *xml_.V;
  rt::PUSHBIND();
  bind_pushed_ = true;
  const int tables = view.TableCount();
  table_opened_.assign(static_cast<std::size_t>(tables) + 1, 0);
  for (int t = 1; t <= tables; ++t) {
    rt::File& file = view.Table(t);
    if (rt::STATUS(file) == 0) {
      if (rt::OPEN(file, rt::kOpenReadOnly) != 0) {
        const int code = rt::ERRORCODE();
        const std::string error(TrimRight(rt::ERROR()));
        return Fail(code, "Failed to open the Table (" + rt::DisplayName(file) +
                              ") to read from (" + error + ")");
      }
      table_opened_[static_cast<std::size_t>(t)] = 1;
    }
    rt::BIND(file);
  }
  const int code = rt::OPEN(view);
  if (code == 0) {
    view_opened_ = true;
  } else if (code != rt::kAlreadyOpen) {
    return Fail(code, "Failed to open the View to read from (" + std::string(rt::ERROR()) + ")");
  }
  return 0;
}

void ZeltXML::SaveRun::ColonTest() {
  ZeltXML& x = xml_;
  if (x.DontReplaceColons) return;
  std::string_view first;
  if (x._UseGroup) {
    first = rt::WHO(x.G, 1);
  } else if (x._UseFile && x.F != nullptr) {
    first = rt::WHO(*x.F, 1);
  } else if (x._UseQueue && x.Q != nullptr) {
    first = rt::WHO(*x.Q, 1);
  }
  if (x._UseView && x.V != nullptr && x.V->FieldCount() >= 1) {
    // A view is named as a table is, by its first field; the rule holds for this save.
    const int t = x.V->FieldTable(1);
    if (t >= 1) first = rt::WHO(x.V->Table(t), x.V->FieldNumber(1));
    restore_colons_ = true;
    colons_before_ = x._ReplaceColons;
  }
  if (first.find(':') != std::string_view::npos) x._ReplaceColons = 1;
}

// Whether the bound table is read to its end without counting its records first. When the
// table's scan sees one state of it (rt::ScanSeesOneState: a table of an SQLite file) and
// nothing but the engine runs during the save (an object of ZeltXML itself, no record
// observer), the scan ends where a count taken just before it would end the loop, and the
// count, which reads every page of the table once more, is left out. Anything else (a
// derived class's hooks, a server's table read page by page) keeps the count.
bool ZeltXML::SaveRun::ReadsTableToItsEnd() const {
  const ZeltXML& x = xml_;
  return !x.ReplacedByClass().others && !x.record_observer_ && rt::ScanSeesOneState(*x.F);
}

std::int64_t ZeltXML::SaveRun::RecordCount() const {
  const ZeltXML& x = xml_;
  std::int64_t count = 0;
  if (x._UseGroup) {
    count = 1;
  } else if (x._UseFile && x.F != nullptr) {
    count = ReadsTableToItsEnd() ? std::numeric_limits<std::int64_t>::max() : rt::RECORDS(*x.F);
  } else if (x._UseQueue && x.Q != nullptr) {
    count = rt::RECORDS(*x.Q);
  } else if (x._UseView && x.V != nullptr) {
    count = INT32_MAX;
  }
  if (x.MaxNumberOfRecords > 0 && x.MaxNumberOfRecords < count) count = x.MaxNumberOfRecords;
  return count;
}

// Brings record `position` into the structure's buffer; false ends the record loop.
bool ZeltXML::SaveRun::Fetch(std::int64_t position) {
  ZeltXML& x = xml_;
  if (x._UseGroup) return true;
  if (x._UseFile) return rt::NEXT(*x.F) == 0;
  if (x._UseQueue) return rt::GET(*x.Q, position) == 0;
  if (x._UseView) return rt::NEXT(*x.V) == 0;
  return false;
}

// A table or view that stops before its end for another reason than the end of its
// records must not pass for a complete document: 0, or the failure.
static LONG ReadFailure(ZeltXML& x) {
  if (!x._UseFile && !x._UseView) return 0;
  const int code = rt::ERRORCODE();
  if (code == 0 || code == rt::kRecordNotAvailable) return 0;
  const std::string error(TrimRight(rt::ERROR()));
  std::string text;
  if (x._UseFile && x.F != nullptr) {
    text = "Failed to read the next record of the Table (" + rt::DisplayName(*x.F) + ") (" + error +
           ")";
  } else {
    text = "Failed to read the next record of the View (" + error + ")";
  }
  x._SetError(code, text);
  x.Log("Save", x.ErrorStr);
  return code;
}

// A table's memos and blobs take entries of the field table too.
LONG ZeltXML::SaveRun::CheckFieldLimit() {
  ZeltXML& x = xml_;
  if (!x._UseFile || x.F == nullptr) return 0;
  const std::int64_t entries =
      std::int64_t{x._InternalSaveFields} + x.F->MemoCount() + x.F->BlobCount();
  if (entries <= kMaxFields) return 0;
  return Fail(kTooManyFieldsError, std::string(kTooManyFieldsText) + std::to_string(entries));
}

// Whether a name read as `utf8` or as ISO-8859-1 can be written as it is into a document
// of `charset`; a Latin-1 name in a UTF-8 document is converted (`convert`).
static bool NameFits(std::string_view name, bool utf8, writer::Charset charset, bool* convert) {
  *convert = false;
  if (!writer::HasHighBytes(name)) return true;
  if (charset == writer::Charset::kUtf8) {
    *convert = !utf8;
    return true;
  }
  return charset == writer::Charset::kLatin1 && !utf8;
}

LONG ZeltXML::SaveRun::CheckBoundary(std::string_view what, std::string_view name) {
  ZeltXML& x = xml_;
  name = TrimRight(name);
  if (name.empty()) return 0;
  const bool utf8 = x.KeepUTF8 != 0;
  bool convert = false;
  if (!writer::IsXmlName(name, utf8)) {
    return Fail(kBadNameError,
                "The " + std::string(what) + " (" + std::string(name) + ") is not an XML name");
  }
  if (!NameFits(name, utf8, static_cast<writer::Charset>(x.output_charset_), &convert) || convert) {
    return Fail(kBadNameError, "The " + std::string(what) + " (" + std::string(name) +
                                   ") cannot be written in the document's encoding");
  }
  return 0;
}

LONG ZeltXML::SaveRun::CheckName(LONG entry) {
  ZeltXML& x = xml_;
  const std::string_view name = x.WrittenName(entry);
  const bool utf8 = x.KeepUTF8 != 0;
  bool convert = false;
  const auto fail = [&](std::string_view why) {
    return Fail(kBadNameError, "Field " + std::to_string(entry) + " (" + std::string(name) +
                                   "): the element name " + std::string(why));
  };
  if (!writer::IsXmlName(name, utf8)) return fail("is not an XML name");
  if (!NameFits(name, utf8, static_cast<writer::Charset>(x.output_charset_), &convert)) {
    return fail("cannot be written in the document's encoding");
  }
  if (convert) {
    const std::string converted = writer::Latin1ToUtf8(name);
    x._sFieldName[entry] = converted;
    x._sFieldNameLen[entry] = static_cast<LONG>(converted.size());
  }
  return 0;
}

LONG ZeltXML::SaveRun::CheckAttributes(std::string_view what, std::string_view attributes) {
  attributes = TrimRight(attributes);
  if (writer::IsAttributeList(attributes, xml_.KeepUTF8 != 0)) return 0;
  return Fail(kBadNameError, "The attributes of the " + std::string(what) + " (" +
                                 std::string(attributes) + ") are not name=\"value\" pairs");
}

// The markup that is copied as it stands must be well-formed of its kind: attribute texts
// name="value" pairs, the custom header and section balanced markup. Only what this save
// writes is checked.
LONG ZeltXML::SaveRun::CheckMarkup() {
  ZeltXML& x = xml_;
  const bool frame = x.Append == 0;
  if (frame && x.SOAPEnvelope != 0) {
    if (const LONG r = CheckAttributes("SOAP envelope", x.SOAPEnvelopeBoundaryAttribute); r != 0)
      return r;
  }
  if (frame && !TrimRight(x.RootBoundary).empty()) {
    if (const LONG r = CheckAttributes("root boundary", x.RootBoundaryAttribute); r != 0) return r;
  }
  if (!TrimRight(x._pFileBoundary).empty() || !TrimRight(x.RSSVersion).empty()) {
    if (const LONG r = CheckAttributes("file boundary", x._pFileBoundaryAttribute); r != 0)
      return r;
    if (!writer::IsBalancedMarkup(TrimRight(x.CustomHeader), x.KeepUTF8 != 0)) {
      return Fail(kBadDeclarationError, "The custom header is not balanced markup");
    }
  }
  const bool left_by_load =
      x.record_attribute_loaded_ && x._pRecordBoundaryAttribute == x.loaded_record_attribute_;
  if (!left_by_load && !TrimRight(x._pRecordBoundary).empty()) {
    if (const LONG r = CheckAttributes("record boundary", x._pRecordBoundaryAttribute); r != 0)
      return r;
  }
  if (!writer::IsBalancedMarkup(TrimRight(x.CustomSectionAfterFileBoundary), x.KeepUTF8 != 0)) {
    return Fail(kBadDeclarationError,
                "The custom section after the file boundary is not balanced markup");
  }
  return 0;
}

// Everything named in the document must be an XML name, and the declaration's values
// must be such as a declaration holds.
LONG ZeltXML::SaveRun::CheckNames() {
  ZeltXML& x = xml_;
  if (x.OmitXMLHeader == 0 && x.Append == 0) {
    const std::string_view encoding = TrimRight(x.SaveEncoding);
    if (!IsEncodingName(encoding)) {
      return Fail(kBadDeclarationError, "The encoding (" + std::string(encoding) +
                                            ") cannot be named in the XML declaration");
    }
    if (!internal::KeepsAscii(encoding)) {
      return Fail(kBadDeclarationError, "The encoding (" + std::string(encoding) +
                                            ") cannot be written: it does not keep ASCII");
    }
    if (!x.Standalone.empty() && x.Standalone != "yes" && x.Standalone != "no") {
      return Fail(kBadDeclarationError, "The standalone value (" + x.Standalone +
                                            ") of the XML declaration is not yes or no");
    }
  }
  const bool frame = x.Append == 0;
  if (frame && x.SOAPEnvelope != 0) {
    if (const LONG r = CheckBoundary("SOAP envelope", x.SOAPEnvelopeBoundary); r != 0) return r;
    if (const LONG r = CheckBoundary("SOAP body", x.SOAPBodyBoundary); r != 0) return r;
  }
  if (frame) {
    if (const LONG r = CheckBoundary("root boundary", x.RootBoundary); r != 0) return r;
  }
  const std::string_view rss = TrimRight(x.RSSVersion);
  if (frame && !rss.empty()) {
    for (const char c : rss) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b >= 0x80 || c == '"' || c == '<' || c == '&') {
        return Fail(kBadDeclarationError,
                    "The RSS version (" + std::string(rss) + ") cannot be written");
      }
    }
  } else if (const LONG r = CheckBoundary("file boundary", x._pFileBoundary); r != 0) {
    return r;
  }
  if (const LONG r = CheckBoundary("record boundary", x._pRecordBoundary); r != 0) return r;
  if (const LONG r = CheckMarkup(); r != 0) return r;
  const bool table = x._UseFile && x.F != nullptr;
  const LONG fields = x._InternalSaveFields;
  const LONG memos_end = fields + (table ? x._NumMemos : 0);
  const LONG entries = std::min(memos_end + (table ? x._NumBlobs : 0), kMaxFields);
  for (LONG e = 1; e <= entries; ++e) {
    if (e > fields && e <= memos_end && x.DontUseMemos != 0) continue;
    if (e > memos_end && x.DontUseBlobs != 0) continue;
    if (x.ColumnDisabled[e] != 0 || x._Over[e] != 0 || x._sFieldNameLen[e] < 1) continue;
    if (x.IgnoreGroupTags && e <= x._InternalSaveFields &&
        (x._sGroupLen[e] != 0 || x.IsGroupEntry(e))) {
      continue;
    }
    if (const LONG r = CheckName(e); r != 0) return r;
  }
  return 0;
}

// Moves the buffer's text into the output; the buffer is empty afterwards.
LONG ZeltXML::SaveRun::EmptyBuffer() {
  ZeltXML& x = xml_;
  if (x.SaveToString) {
    if (!x.AppendToXmlData()) {
      x.BinDataLen = 0;
      return Fail(-1, kNoMemoryText);
    }
  } else if (x.SaveBinButDontClose() != 0) {
    x._Close();
    x.BinDataLen = 0;
    return x.Error;
  }
  x.BinDataLen = 0;
  return 0;
}

LONG ZeltXML::SaveRun::WriteRecords(LONG boundary_len, LONG boundary_len_attr) {
  ZeltXML& x = xml_;
  const std::int64_t count = RecordCount();
  // A count that failed is not an empty table.
  if (x._UseFile && x.F != nullptr && count == 0) {
    if (const LONG r = ReadFailure(x); r != 0) return r;
  }
  if (x._UseFile) x.SetFile();
  if (x._UseView) x.SetView();
  x.CreateHeader();
  if (const std::string_view section = TrimRight(x.CustomSectionAfterFileBoundary);
      !section.empty()) {
    x.PutOutput(section);
    x.PutOutput("\r\n");
  }
  // Records are written from a plan when the object's class keeps the slots a record goes
  // through (see MakeRecordPlan), else through them one entry at a time.
  const bool planned = x.MakeRecordPlan(boundary_len, boundary_len_attr);
  bool written = false;
  std::int64_t records_written = 0;
  x.record_attributes_.clear();
  for (std::int64_t y = 1; y <= count; ++y) {
    if (!Fetch(y)) {
      if (const LONG r = ReadFailure(x); r != 0) return r;
      break;
    }
    const LONG verdict = x.ValidateRecord();
    if (verdict == 1) break;
    if (verdict == 2) continue;
    if (!x.record_attribute_fields_.empty()) x.MakeRecordAttributes();
    if (std::int64_t{x.BinDataLen} + x._MaxRecordSizeXML > x._WriteBufferSize) {
      if (const LONG r = EmptyBuffer(); r != 0) return r;
    }
    if (std::int64_t{x._WriteBufferSize} < std::int64_t{x.BinDataLen} + boundary_len_attr + 4) {
      return Fail(-1, kTooSmallText);
    }
    x.save_record_ = y;
    if (planned) {
      x.WriteRecordFromPlan();
      written = true;
    } else {
      x.WriteRecord(boundary_len, boundary_len_attr);
    }
    if (x.output_failed_) break;
    if (x.save_fault_ != 0) return Fail(x.save_fault_, x.save_fault_text_);
    if (x.record_observer_) x.record_observer_(++records_written);
  }
  if (written) x.FinishPlannedRecords();
  x.CreateFooter();
  if (x.save_fault_ != 0) return Fail(x.save_fault_, x.save_fault_text_);
  if (x.output_failed_) {
    return Fail(-1, "Could not allocate memory in ZeltXML.Save(). Filename = " + x._cFileName);
  }
  return 0;
}

// Moves the rest of the document into the string, or writes it and finishes the file.
LONG ZeltXML::SaveRun::FinishOutput() {
  ZeltXML& x = xml_;
  if (x.SaveToString) {
    const bool appended = x.AppendToXmlData();
    x.BinDataLen = 0;
    return appended ? 0 : Fail(-1, kNoMemoryText);
  }
  if (x.ZeltBinary::Save() != 0) {
    x._Close();
    return x.Error;
  }
  output_opened_ = false;
  return 0;
}

void ZeltXML::SaveRun::Finish(bool failed) {
  ZeltXML& x = xml_;
  if (restore_colons_) x._ReplaceColons = colons_before_;
  if (failed && xml_data_start_ >= 0 && x.XmlData != nullptr) {
    x.XmlDataLen = std::min(x.XmlDataLen, xml_data_start_);
    x.XmlData[x.XmlDataLen] = '\0';
  }
  if (failed && output_opened_) {
    // Closing while Error is set drops the temporary file: the old file stays as it was.
    if (x._OpenWriteFlag) x._Close();
    TakeBackAppend();
  }
  if (x._UseFile && x.F != nullptr && table_opened_.size() > 1 && table_opened_[1]) {
    rt::CLOSE(*x.F);
  }
  if (x._UseView && x.V != nullptr) {
    if (view_opened_) rt::CLOSE(*x.V);
    for (std::size_t t = 1; t < table_opened_.size(); ++t) {
      if (table_opened_[t]) rt::CLOSE(x.V->Table(static_cast<int>(t)));
    }
  }
  if (bind_pushed_) rt::POPBIND();
}

// An append that failed is taken back: the file gets its length before the save again
// (or is removed when the save made it).
void ZeltXML::SaveRun::TakeBackAppend() {
  if (!append_recorded_) return;
  append_recorded_ = false;
  const std::string& name = xml_._cFileName;
  if (append_file_existed_) {
    (void)platform::Truncate(name, append_length_);
  } else if (platform::Exists(name)) {
    (void)platform::Unlink(name);
  }
}

// ---- one record -------------------------------------------------------------------------------

void ZeltXML::MakeFieldReferences() {
  const LONG count = std::min(_InternalSaveFields, kMaxFields);
  field_refs_.clear();
  field_ref_start_.assign(static_cast<std::size_t>(count) + 2, 0);
  for (LONG x = 1; x <= count; ++x) {
    field_ref_start_[static_cast<std::size_t>(x)] = field_refs_.size();
    const LONG elements = _sGroupLen[x] == 0 && _Dimension[x] > 0 ? _Dimension[x] : 0;
    for (LONG k = 0; k <= elements; ++k) {
      field_refs_.push_back(rt::Any());
      std::swap(field_refs_.back(), CurrentField);
      PointAtField(x, k);  // no references yet: asks the run time
      std::swap(field_refs_.back(), CurrentField);
    }
  }
  field_ref_start_[static_cast<std::size_t>(count) + 1] = field_refs_.size();
  const LONG entries = std::min(kMaxFields, count + (_UseFile ? _NumMemos + _NumBlobs : 0));
  if (tag_texts_.size() < static_cast<std::size_t>(entries) + 1) {
    tag_texts_.resize(static_cast<std::size_t>(entries) + 1);
  }
}

void ZeltXML::PointAtField(LONG p_x, LONG p_Element) {
  if (_UseView) {
    const int t = V->FieldTable(p_x);
    if (t < 1) {
      CurrentField.Release();
      return;
    }
    F = &V->Table(t);
    R = F->record();
  }
  const auto x = static_cast<std::size_t>(p_x);
  if (x + 1 < field_ref_start_.size()) {
    const std::size_t at = field_ref_start_[x] + static_cast<std::size_t>(p_Element);
    if (p_Element >= 0 && at < field_ref_start_[x + 1]) {
      CurrentField = field_refs_[at];
      return;
    }
  }
  if (_UseGroup) {
    CurrentField = rt::WHAT(G, p_x, p_Element);
  } else if (_UseQueue) {
    CurrentField = rt::WHAT(*Q, p_x, p_Element);
  } else if (_UseFile) {
    CurrentField = rt::WHAT(*F, p_x, p_Element);
  } else if (_UseView) {
    CurrentField = rt::WHAT(R, V->FieldNumber(p_x), p_Element);
  }
}

bool ZeltXML::SkipsGroupEntry(LONG p_x) {
  if (_UseGroup) return rt::ISGROUP(G, p_x);
  if (_UseQueue) return rt::ISGROUP(*Q, p_x);
  if (_UseFile) return rt::ISGROUP(*F, p_x);
  if (_UseView && V->FieldTable(p_x) >= 1) {
    return rt::ISGROUP(V->Table(V->FieldTable(p_x)).record(), V->FieldNumber(p_x));
  }
  return false;
}

namespace {

// Appends `text` as attribute value content; bytes of 128 and above (ISO-8859-1) become
// UTF-8 when `to_utf8`.
void AppendAttributeValue(std::string& out, std::string_view text, bool to_utf8) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (to_utf8 && byte >= 0x80) {
          out += static_cast<char>(0xC0 | (byte >> 6));
          out += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
          out += c;
        }
      }
    }
  }
}

// The name from `from` on as TagCase spells element names: 0 lower case, 1 upper case,
// else as it is.
void ApplyTagCase(std::string& text, std::size_t from, LONG tag_case) {
  for (std::size_t i = from; i < text.size() && (tag_case == 0 || tag_case == 1); ++i) {
    const char c = text[i];
    if (tag_case == 0) text[i] = internal::ToLower(c);
    if (tag_case == 1 && c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - ('a' - 'A'));
  }
}

}  // namespace

void ZeltXML::MakeRecordAttributes() {
  record_attributes_.clear();
  if (_UseView) return;
  const rt::Group& record = internal::BoundRecord(*this);
  const bool to_utf8 = _SaveEncodingIsUTF8 != 0 && KeepUTF8 == 0;
  for (const LONG field : record_attribute_fields_) {
    const int number = static_cast<int>(field);
    if (!record_attributes_.empty()) record_attributes_ += ' ';
    const std::size_t name_at = record_attributes_.size();
    record_attributes_ += rt::WHO(record, number);
    ApplyTagCase(record_attributes_, name_at, TagCase);
    record_attributes_ += "=\"";
    AppendAttributeValue(record_attributes_, TrimRight(rt::WHAT(record, number).Text()), to_utf8);
    record_attributes_ += '"';
  }
}

void ZeltXML::WriteRecord(LONG p_RecordBoundaryLen, LONG p_RecordBoundaryLenAttr) {
  const std::string_view boundary = TrimRight(_pRecordBoundary);
  if (p_RecordBoundaryLen > 0) {
    PutBlanks(_Indent);
    PutOutput("<");
    PutOutput(boundary);
    if (p_RecordBoundaryLenAttr != p_RecordBoundaryLen) {
      PutOutput(" ");
      PutOutput(TrimRight(_pRecordBoundaryAttribute));
    }
    if (!record_attributes_.empty()) {
      PutOutput(" ");
      PutOutput(record_attributes_);
    }
    PutOutput(_SaveOneLinePerItem ? ">" : ">\r\n");
  }
  _Indent += IndentBy;
  const LONG count = std::min(_InternalSaveFields, kMaxFields);
  for (LONG x = 1; x <= count; ++x) {
    if (IgnoreGroupTags && SkipsGroupEntry(x)) continue;
    const LONG dimension = _Dimension[x];
    if (dimension > 0 && _sGroupLen[x] == 0 && !IsGroupEntry(x)) {
      for (_DimCounter = 1; _DimCounter <= dimension; ++_DimCounter) {
        PointAtField(x, _DimCounter);
        SaveCurrentFieldToXML(x, _DimCounter);
      }
    } else {
      PointAtField(x, 0);
      SaveCurrentFieldToXML(x, 0);
    }
  }
  if (_UseFile && F != nullptr) WriteTableExtras();
  _Indent -= IndentBy;
  if (p_RecordBoundaryLen > 0) {
    PutBlanks(_Indent);
    PutOutput("</");
    PutOutput(boundary);
    PutOutput(">\r\n");
  }
}

// Memos, then blobs: detached values, so the record's fields are never touched.
void ZeltXML::WriteTableExtras() {
  const auto write_extra = [this](LONG entry, int field) {
    if (entry > kMaxFields) return;
    if (!CurrentField.IsDetached()) CurrentField = rt::Any::Value({});
    // A blob written as base64 keeps all its bytes, trailing blanks included.
    CurrentField.Assign(IsBase64Entry(entry) ? F->Value(field) : TrimRight(F->Value(field)));
    SaveCurrentFieldToXML(entry, 0);
  };
  if (DontUseMemos == 0) {
    for (LONG m = 1; m <= _NumMemos; ++m) write_extra(_InternalSaveFields + m, -m);
  }
  if (DontUseBlobs == 0) {
    for (LONG b = 1; b <= _NumBlobs; ++b) {
      write_extra(_InternalSaveFields + _NumMemos + b, -(_NumMemos + b));
    }
  }
}

bool ZeltXML::AppendToXmlData() {
  const std::int64_t needed = std::int64_t{XmlDataLen} + BinDataLen;
  if (needed + 1 > INT32_MAX) return false;
  if (XmlData == nullptr || needed + 1 > XmlDataSize) {
    // Geometric growth: the text is copied a bounded number of times in all.
    std::int64_t capacity = std::max<std::int64_t>(std::int64_t{XmlDataSize} * 2, needed + 1);
    capacity = std::min<std::int64_t>(std::max<std::int64_t>(capacity, 4096), INT32_MAX);
    // realloc moves large blocks by remapping their pages instead of copying them.
    auto* grown = static_cast<char*>(
        XmlData == nullptr ? rt::Allocate(static_cast<std::size_t>(capacity))
                           : std::realloc(XmlData, static_cast<std::size_t>(capacity)));
    if (grown == nullptr) return false;  // XmlData keeps the text written so far
    XmlData = grown;
    XmlDataSize = static_cast<LONG>(capacity);
  }
  if (BinDataLen > 0) {
    std::memcpy(XmlData + XmlDataLen, BinData, static_cast<std::size_t>(BinDataLen));
  }
  XmlDataLen = static_cast<LONG>(needed);
  XmlData[XmlDataLen] = '\0';
  BinDataLen = 0;
  return true;
}

}  // namespace zelt
