// reader_driver.h - the load driver of ZeltXML: the state of one load and its routines.
// Internal to the mapper: the scan is in reader.cpp, record completion and table storage
// in reader_record.cpp.
#ifndef STRATUS_MAPPER_READER_DRIVER_H_
#define STRATUS_MAPPER_READER_DRIVER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/zelt_xml.h"
#include "mapper/internal/table_pipeline.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "platform/os.h"
#include "runtime/table.h"

namespace zelt {

namespace internal {
class DocumentStream;
}

// The state of one load: the driver's variables and its routines. Positions are 0-based
// offsets into BinData here; the object's virtual operations take them from 1.
class LoadDriver {
 public:
  explicit LoadDriver(ZeltXML& xml);
  ~LoadDriver();
  LoadDriver(const LoadDriver&) = delete;
  LoadDriver& operator=(const LoadDriver&) = delete;

  // Runs the load; returns its result (Error).
  LONG Run();
  // Frees what the load holds (DisposeAndReturn, apart from the lock held by the caller).
  void Dispose();

  // The slow paths of the object's reading operations, out of line so that their usual
  // paths carry none of their cost (the driver is the object's friend).
  // SetFieldPointer (reader_match.cpp): the tag without its prefix; the search of every
  // field and old name; the field or array element chosen (0 when it has none); the log.
  [[gnu::noinline]] static std::string_view TagWithoutPrefix(ZeltXML& x, std::string_view tag);
  [[gnu::noinline]] static void SearchFields(ZeltXML& x, std::string_view tag,
                                             std::string_view parents, LONG started_from,
                                             LONG last, LONG* chosen, LONG* element);
  [[gnu::noinline]] static bool SearchNameTable(const ZeltXML& x, std::string_view tag,
                                                std::string_view parents, LONG started_from,
                                                LONG last, LONG* chosen, LONG* element);
  // The name table of SetFieldPointer's search: built once the field table is complete,
  // dropped when the load ends.
  static void BuildNameTable(ZeltXML& x);
  static void DropNameTable(ZeltXML& x);
  [[gnu::noinline]] static LONG TakeField(ZeltXML& x, const rt::Group& record, LONG chosen,
                                          LONG element);
  [[gnu::noinline]] static void LogNoMatch(ZeltXML& x, std::string_view tag);
  [[gnu::noinline]] static void LogMatch(ZeltXML& x, std::string_view tag, LONG started_from);
  // _RemovePrefix and _IsBoundary (reader_tags.cpp).
  [[gnu::noinline]] static void EditColons(ZeltXML& x, std::string& name);
  [[gnu::noinline]] static LONG TagNameIs(const ZeltXML& x, const char* data, size_t n,
                                          size_t i, std::string_view name);
  // AssignField (reader_values.cpp).
  [[gnu::noinline]] static LONG DecodeAndAssign(ZeltXML& x, std::string_view text);
  [[gnu::noinline]] static void LogValue(ZeltXML& x, std::string_view value);
  // Element text without CDATA or markup that holds an '&', decoded into the value work
  // buffer as AssignField decodes it: *decoded is the value (valid until the buffer is used
  // again). `readable` bytes from text.data() (its size or more: the end tag after it) may
  // be read. False, with nothing decoded, when the text asks for more than entities and
  // character references (a byte of 128 and above, entities the document declares, decoding
  // turned off) or the buffer cannot grow: AssignField is the one to ask then.
  static bool DecodeEntities(ZeltXML& x, std::string_view text, size_t readable,
                             std::string_view* decoded);

  // The window a streamed load of `x` starts with, in bytes (tests make it tiny to put
  // window edges everywhere).
  static void SetStreamWindow(ZeltXML& x, size_t bytes) { x.stream_window_initial_ = bytes; }

 private:
  // How the scan goes on after a routine.
  enum class Next { kGoOn, kStop };

  // Where the scan stands, which decides the one character it looks for next.
  enum class ScanState {
    // Inside a start tag whose '<' is at tag_open_: its closing '>' is looked for.
    kInStartTag,
    // Inside an element's text, from data_start_: its end tag is looked for.
    kInElementText,
    // Between tags (and at the start): the next '<' is looked for.
    kBetweenTags,
  };

  // Start of a load.
  LONG Start();
  // The start, the scan and the commit of the last batch; the result (Error).
  LONG StartScanAndCommit();
  LONG Exit(const char* method, LONG ret_error);
  bool OpenTableIfClosed();
  LONG GetText();
  void EmptyStructure();
  void ReadEncoding();
  bool FindFileBoundary();
  void BuildFieldTable();
  void NameMemosAndBlobs();

  // Group levels while the field table is built.
  void StartGroup();
  void IncGroup();
  void DecGroup();
  void RebuildParents();
  // Group elements while the document is read.
  void IncGroupTag();
  void DecGroupTag();
  void AppendParent(std::string_view name);

  // The scan and its states.
  Next Scan();
  Next ScanWindow();
  Next BetweenTags();
  Next InStartTag();
  Next InElementText();
  Next RecordStarts();
  Next RecordEnds(size_t end_tag);
  size_t NameEnd(size_t from, size_t to) const;
  // The '>' of the end tag at x, whose name is most likely `name_size` bytes long (its
  // last position when it has none).
  size_t EndTagClose(size_t x, size_t name_size) const {
    const size_t guess = x + 2 + name_size;
    if (guess < n_ && data_[guess] == '>') return guess;
    const char* gt = internal::FindByte(data_ + x + 2, data_ + n_, '>');
    return gt == nullptr ? n_ - 1 : static_cast<size_t>(gt - data_);
  }
  size_t AttributesStart(size_t name_end, size_t to) const;
  // The '>' that closes the tag whose text starts at `from` (npos when none).
  size_t TagClose(size_t from) const;
  // Reads the elements of the form <name>text</name> (a name without ':', text without
  // markup) that follow one another in a record, from the start tag at x, as the states
  // above read them but without the virtual calls: taken only while `plain_elements_` (the
  // object's class replaces none of the tag operations) and the options leave nothing else
  // to do. False when the element at x is not of that form (nothing has been read then);
  // otherwise *next says how the scan goes on, from x_pos_. (reader_tags.cpp)
  bool PlainElements(size_t x, Next* next);
  void NoteUnmatched();
  // Text that the scan passes over between two tags in a record, not blank: counted in
  // the load report's TextDropped under the element that holds it.
  void NoteDroppedText();
  bool CheckStrict();

  // The element's text to its field (reader.cpp).
  Next FoundDataClose();
  // Record completion and table storage (reader_record.cpp).
  Next StoreExtras(bool* matched);
  Next SaveAwayRecord();
  Next StoreInTable();
  Next HandleTransactionError();
  Next FlushRecords();
  Next CommitOpenBatch();
  Next LimitReached(const char* method);
  // Loads of more than one batch into a table hand their records to a pipeline that inserts
  // them on a thread of its own (table_pipeline.h), where the load allows it: records only
  // inserted, no record limit, the object's class ZeltXML itself. Started after the first
  // batch is committed; false when not started (the driver inserts itself).
  bool StartPipeline();
  Next HandToPipeline();
  // Ends the pipeline after the scan: `keep` commits its open batch, otherwise it is rolled
  // back (the complete batches are committed either way, as the driver commits them).
  Next EndPipeline(bool keep);
  // One more record stored: counted, and told to the record observer.
  void CountStored();
  void FindPK();
  void UpdateAddedMeanwhile();
  void SaveRecord();
  void RestoreRecord();
  void ClearRecordBuffer();
  // Whether the document's first bytes are of an encoding the reader reads (Error set
  // when not).
  bool EncodingIsRead(std::string_view head);
  // "line L, column C" of the scan text's byte `at` (of the window, when streaming).
  std::string PlaceOf(size_t at);
  // With StrictValues, a value refused at the scan text's byte `at` (x_.value_fault_ says
  // what): sets kBadValueError, undoes the open batch; returns kStop.
  Next RefuseValue(size_t at);

  bool IsBoundary(size_t pos, std::string_view name) {
    return x_._IsBoundary(static_cast<LONG>(pos + 1), name) == 1;
  }
  bool Fits(size_t pos, size_t count) const { return pos + count <= n_; }
  bool Table() const { return x_._UseFile && x_.F != nullptr; }
  bool Queue() const { return x_._UseQueue && x_.Q != nullptr; }

  ZeltXML& x_;
  const char* data_ = nullptr;
  size_t n_ = 0;
  size_t x_pos_ = 0;  // the scan's position

  // Scan state.
  ScanState state_ = ScanState::kBetweenTags;
  size_t tag_open_ = 0;
  size_t data_start_ = 0;  // the current element's text: [data_start_, data_end_)
  size_t data_end_ = 0;
  LONG nested_ = 0;  // elements of the current element's name open inside its text
  bool in_record_ = false;
  LONG in_data_ = 0;
  std::string grp_tag_;
  size_t last_start_pos_ = 0;  // the '>' of the record's start tag
  size_t record_attr_start_ = 0;  // the record element's attribute text, [start, end)
  size_t record_attr_end_ = 0;
  size_t record_len_ = 0;
  size_t file_len_ = 0;
  size_t scan_start_ = 0;
  std::vector<size_t> parents_stack_;  // Parents' length before each open group element
  bool rewound_ = false;
  bool plain_elements_ = false;  // see PlainElements
  ReplacedOperations replaced_;  // by the object's class, found at the start

  // The streamed load (StreamLoad, reader_stream.cpp). The text is a window that moves
  // along the document: positions are offsets in it, and stream_->base() is the
  // document's byte at its start. The scan stalls when it reaches the window's end before
  // the document's (x_pos_ reaches n_), and whatever it decided since the last settled
  // point (a record completed whose end tag lies wholly in the window) may rest on a cut
  // text: it goes back to that point with more text in the window and reads again.
  struct ScanMark {
    size_t pos = 0;  // where the scan goes on
    LONG in_data = 0;
    std::string grp_tag;
    std::string parents;
    std::vector<size_t> parents_stack;
    LONG group_level = 0;
    LONG last_pointer = 0;
    LONG current_field = 0;  // the field matched last (MatchByNumber goes on from it)
    LONG unmatched = 0;
    size_t unmatched_names = 0;
    // The losses as they stood.
    LoadReport::Losses overwritten, not_numbers, out_of_range, text_dropped, texts_cut;
    LoadReport::Losses unmatched_attributes;
    std::string record_attribute;
    std::string loaded_record_attribute;
    bool record_attribute_loaded = false;
  };
  LONG OpenStream();
  bool CheckStrictStreamed();
  bool FillWindow(size_t keep_from);
  void ShowWindow();
  bool PrepareEncoding();
  bool PrepareFileBoundary();
  void SetMark(size_t pos);
  bool StartWindow();
  Next Settle();
  Next Stall() {
    x_pos_ = n_;
    return Next::kGoOn;
  }
  bool Resume();
  // Whether the tag that closes at `close` lies wholly in the window (and, with
  // `then_tag`, another '<' follows it there), so that what the scan decided up to it
  // holds for the whole document.
  bool Settled(size_t close, bool then_tag) const;
  std::int64_t Base() const;
  std::unique_ptr<internal::DocumentStream> stream_;
  platform::File stream_file_;
  ScanMark mark_;
  size_t low_water_ = 0;  // a record starting with fewer bytes left in the window refills it

  // Table state.
  LONG num_memos_ = 0;
  LONG num_blobs_ = 0;
  bool there_are_memos_ = false;
  bool file_opened_ = false;
  bool pk_found_ = false;
  int primary_key_ = 0;
  bool update_this_record_ = false;
  LONG num_file_records_ = 0;
  bool logout_failed_ = false;
  bool in_transaction_ = false;
  std::vector<std::byte> sav_record_;
  // A table that checks the load's ADDs in batches (rt::DeferAddChecks), asked to check
  // each again when the load ends.
  struct DeferredChecks {
    rt::File* file = nullptr;
    DeferredChecks() = default;
    DeferredChecks(const DeferredChecks&) = delete;
    DeferredChecks& operator=(const DeferredChecks&) = delete;
    ~DeferredChecks();
  };
  DeferredChecks deferred_;
  // Per ADD of the open transaction while checks are deferred: the records stored before
  // it and where its record ended (from the document's start), so that a refusal that shows
  // later is reported at its own record. Only the last ADDs are kept (a table checks a
  // batch before it grows beyond them); added_base_ ADDs came before the first one kept.
  struct AddedRecord {
    LONG stored_before;
    std::int64_t end;
  };
  static constexpr size_t kAddedKept = size_t{1} << 16;
  static_assert(kAddedKept >= static_cast<size_t>(rt::kMostDeferredAdds));
  std::vector<AddedRecord> added_;
  std::int64_t added_base_ = 0;
  bool replacing_ = false;  // update mode: the table merges records by primary key
  void DeferChecks();
  void BeginBatch();
  void NoteAdded();
  void TakeRefusedRecord();
  bool emptied_ = false;
  std::unique_ptr<internal::TablePipeline> pipeline_;
  bool pipeline_tried_ = false;
  LONG stored_before_pipeline_ = 0;  // RecordsStored when the pipeline started
  // Where the record ended that a refusal found after it was read belongs to (by the
  // deferred key checks or the pipeline), from the document's start; -1: none.
  std::int64_t refused_end_ = -1;
  bool borrowed_text_ = false;

  // For the load report.
  LoadReport::Stop stopped_by_ = LoadReport::Stop::kNotRun;
  size_t stopped_at_ = 0;
  bool scanned_ = false;
};

}  // namespace zelt

#endif  // STRATUS_MAPPER_READER_DRIVER_H_
