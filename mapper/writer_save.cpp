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
// _Indent and the open-group stack are back where they were when the save started.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mapper/zelt_xml.h"
#include "mapper/zelt_xml_internal.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/os.h"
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
  std::int64_t RecordCount() const;
  bool Fetch(std::int64_t position);
  LONG EmptyBuffer();
  LONG WriteRecords(LONG boundary_len, LONG boundary_len_attr);
  LONG FinishOutput();
  void TakeBackAppend();

  ZeltXML& xml_;
  bool output_opened_ = false;
  bool append_recorded_ = false;
  bool append_file_existed_ = false;
  std::int64_t append_length_ = 0;
  std::vector<char> table_opened_;  // [t]: view table t (or the bound table, 1) opened here
  bool view_opened_ = false;
  bool bind_pushed_ = false;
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
  x._SaveEncodingIsUTF8 = IsUtf8Encoding(x.SaveEncoding) ? 1 : 0;
  x.ExtractNames();
  x.SaveTweakFieldSettings();
  const LONG boundary_len = static_cast<LONG>(TrimRight(x._pRecordBoundary).size());
  const LONG attribute_len = static_cast<LONG>(TrimRight(x._pRecordBoundaryAttribute).size());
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
    const auto size = rt::os::FileSize(x._cFileName);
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
    return Fail(code, "Failed to open the Table (" + std::string(TrimRight(rt::NAME(file))) +
                          ") to read from(" + error + ")");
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
        return Fail(code, "Failed to open the Table (" +
                              std::string(TrimRight(rt::NAME(file))) + ") to read from (" +
                              error + ")");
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
  if (first.find(':') != std::string_view::npos) x._ReplaceColons = 1;
}

std::int64_t ZeltXML::SaveRun::RecordCount() const {
  const ZeltXML& x = xml_;
  std::int64_t count = 0;
  if (x._UseGroup) {
    count = 1;
  } else if (x._UseFile && x.F != nullptr) {
    count = rt::RECORDS(*x.F);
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
  if (x._UseFile) x.SetFile();
  if (x._UseView) x.SetView();
  x.CreateHeader();
  if (const std::string_view section = TrimRight(x.CustomSectionAfterFileBoundary);
      !section.empty()) {
    x.PutOutput(section);
    x.PutOutput("\r\n");
  }
  for (std::int64_t y = 1; y <= count; ++y) {
    if (!Fetch(y)) break;
    const LONG verdict = x.ValidateRecord();
    if (verdict == 1) break;
    if (verdict == 2) continue;
    if (std::int64_t{x.BinDataLen} + x._MaxRecordSizeXML > x._WriteBufferSize) {
      if (const LONG r = EmptyBuffer(); r != 0) return r;
    }
    if (std::int64_t{x._WriteBufferSize} < std::int64_t{x.BinDataLen} + boundary_len_attr + 4) {
      return Fail(-1, kTooSmallText);
    }
    x.WriteRecord(boundary_len, boundary_len_attr);
    if (x.output_failed_) break;
  }
  x.CreateFooter();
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
    (void)rt::os::Truncate(name, append_length_);
  } else if (rt::os::Exists(name)) {
    (void)rt::os::Unlink(name);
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
    PutOutput(_SaveOneLinePerItem ? ">" : ">\r\n");
  }
  _Indent += IndentBy;
  const LONG count = std::min(_InternalSaveFields, kMaxFields);
  for (LONG x = 1; x <= count; ++x) {
    if (IgnoreGroupTags) {
      bool group = false;
      if (_UseGroup) {
        group = rt::ISGROUP(G, x);
      } else if (_UseQueue) {
        group = rt::ISGROUP(*Q, x);
      } else if (_UseFile) {
        group = rt::ISGROUP(*F, x);
      } else if (_UseView && V->FieldTable(x) >= 1) {
        group = rt::ISGROUP(V->Table(V->FieldTable(x)).record(), V->FieldNumber(x));
      }
      if (group) continue;
    }
    const LONG dimension = _Dimension[x];
    if (dimension > 0 && _sGroupLen[x] == 0) {
      for (_DimCounter = 1; _DimCounter <= dimension; ++_DimCounter) {
        PointAtField(x, _DimCounter);
        SaveCurrentFieldToXML(x, _DimCounter);
      }
    } else {
      PointAtField(x, 0);
      SaveCurrentFieldToXML(x, 0);
    }
  }
  if (_UseFile && F != nullptr) {
    // Memos, then blobs: detached values, so the record's fields are never touched.
    const auto write_extra = [this](LONG entry, int field) {
      if (entry > kMaxFields) return;
      if (!CurrentField.IsDetached()) CurrentField = rt::Any::Value({});
      CurrentField.Assign(TrimRight(F->Value(field)));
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
  _Indent -= IndentBy;
  if (p_RecordBoundaryLen > 0) {
    PutBlanks(_Indent);
    PutOutput("</");
    PutOutput(boundary);
    PutOutput(">\r\n");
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
