// zelt_xml.h - ZeltXML, the mapper: XML text to and from groups, queues, tables and views.
//
// Contents
//   1. Limits and helper types
//   2. The object: members and options, in declaration order   (zelt_xml.cpp)
//   3. Construction, destruction and hooks                     (zelt_xml.cpp)
//   4. Binding to a structure                                  (binding.cpp)
//   5. Name editing                                            (names.cpp)
//   6. Reader: tag scanning, decoding, matching, load driver   (reader*.cpp)
//        the load driver and its scan                          (internal/reader_driver.h, reader.cpp)
//        record completion and table storage                   (reader_record.cpp)
//        tag names, comments, group fields                     (reader_tags.cpp)
//        element text: decoding and assignment                 (reader_values.cpp)
//        tag-to-field matching, attributes, old names          (reader_match.cpp)
//        StrictLoad's verdict (libxml2), declared entities     (reader_verdict.cpp)
//        blob values from base64                               (base64.cpp)
//   7. Load entries and record sinks                           (load.cpp)
//   8. Writer: field table, framing, fields, save driver       (writer*.cpp)
//   9. Record-set utilities                                    (recordset.cpp)
//
// One ZeltXML object holds everything one load or save needs: the binding (which group,
// queue, table or view), the options that shape the document, the per-field tables that
// the reader and the writer build, and, through ZeltBinary and ZeltBase, the document text
// (`BinData`, `BinDataLen`), the error state (`Error`, `ErrorStr`), the log and the lock.
//
// Every operation is virtual: a program derives its own class, replaces `Constructor` and
// the tweak hooks to set its options, and calls the base versions by name. Because C++
// cannot reach a derived override from a base constructor, declare objects of a derived
// class as `zelt::Constructed<YourClass>`, which calls the most derived `Constructor()` as
// the last step of construction. An object not built that way runs `Constructor()` at its
// first binding instead (see _EnsureConstructed).
//
// Fast paths are chosen from what a class declares, at compile time: Constructed<YourClass>
// records which of the operations below YourClass (or a class between it and ZeltXML)
// declares again (kReplacedOperations). A ZeltXML object replaces none of them; an object
// of a derived class not declared through Constructed<> counts as replacing all of them and
// always takes the general paths, which call every operation as documented below.
// - Writer: for an object whose class replaces any of SaveCurrentFieldToXML, _WriteStartTag,
//   _WriteCurrentField, _WriteEndTag, ValidateRecord or SaveBinButDontClose, a save calls
//   each of them for every entry of every record; otherwise records are written from a plan
//   made once per save: the same bytes, several times faster (writer_plan.cpp).
// - Reader: an element of the plain form <name>text</name> is read without calling
//   _RemovePrefix, _IsBoundary, IsGroup, SetFieldPointer or AssignField when the class keeps
//   them (a replaced SetFieldPointer or AssignField is still called for every element; a
//   replaced tag operation makes the whole load take the general path).
// What a program would otherwise replace those operations for (progress per record, arrays
// as repeated elements, fields as record attributes, a reading that stores nothing, counts
// of what was not kept) it gets from the program hooks (section 2) and LoadReport, which
// keep both paths.
//
// Field numbers run from 1 in declaration order (a nested group is a field of its own,
// followed by its members). The per-field tables below are indexed by field number:
// entry 0 is unused, entries 1 to kMaxFields are in use. `_GroupFields` and `_GroupName`
// are indexed by group level 1 to kMaxGroupLevels.
//
// Texts: std::string holding at most the width noted beside the member; trailing blanks
// carry no meaning, so "blank" is the empty string.
//
// Positions in BinData passed to the reader's operations (_IsBoundary, AssignField,
// ParseAttr) count from 1, as in the document.
//
// Threads: every public operation takes the family's process-wide lock (ZeltLock) for its
// whole run; one object serves one operation at a time.
#ifndef STRATUS_MAPPER_ZELT_XML_H_
#define STRATUS_MAPPER_ZELT_XML_H_

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/zelt_base.h"
#include "filebuffer/zelt_binary.h"
#include "runtime/any.h"
#include "runtime/group.h"

namespace rt {
class Queue;
class File;
class View;
}  // namespace rt

namespace zelt {

// ============================================================================================
// 1. Limits and helper types
// ============================================================================================

using BYTE = std::uint8_t;

// Entries of every per-field table: a load or save handles at most this many fields
// (memos and blobs of a table included). A structure with more fields is refused by
// _Check with kTooManyFieldsError.
inline constexpr LONG kMaxFields = 1024;
// Open group levels tracked while reading or writing.
inline constexpr LONG kMaxGroupLevels = 100;
// Error number and text of a structure with more than kMaxFields fields.
inline constexpr LONG kTooManyFieldsError = 101;
inline constexpr std::string_view kTooManyFieldsText =
    "The structure has more fields than the 1024 that a load or save can handle. Fields = ";
// Error number of a load with StrictLoad set whose document is not well-formed XML 1.0. Its
// ErrorStr says what was found and where: "Malformed XML: <what> at line L, column C", with
// <what> libxml2's message for the first fault (e.g. "Opening and ending tag mismatch: a
// line 1 and b") and L and C libxml2's position for it (from 1, in the document as given,
// before comments are removed; C counts characters, so a UTF-8 sequence counts once; the
// position is where the parser stood when it found the fault, at or just after it).
inline constexpr LONG kMalformedXmlError = -63;
// Error number of a load with StrictValues set that met a numeric field's text that is not
// a number or is out of the field's range. ErrorStr: "Bad value: field x (name): "text" is
// not a number at line L, column C" (or "is out of range"); L and C as kMalformedXmlError
// gives them, in the text the scan reads (comments removed unless IgnoreComments).
inline constexpr LONG kBadValueError = -65;
// Error number of a load whose document is in an encoding the reader does not read: one
// that does not keep ASCII as ASCII bytes (UTF-16 or UTF-32, with or without a byte-order
// mark, UCS-2, UTF-7, EBCDIC), found from its first bytes or named by its declaration.
// ErrorStr: "Unsupported encoding UTF-16. Filename = ...". Nothing is stored.
inline constexpr LONG kUnsupportedEncodingError = -66;
// Error number of a load with StreamLoad set that cannot go on: a stretch of the document
// that must be read at once is longer than StreamWindowLimit, or StrictLoad is asked of a
// source that can be read only once. ErrorStr says which, and names the file.
inline constexpr LONG kStreamError = -64;

// What the last load did, for the caller to read after it (ZeltXML::LastLoadReport).
struct LoadReport {
  // Why the scan stopped.
  enum class Stop {
    kNotRun,        // the load ended before the scan (an error, or no file element)
    kEndOfText,     // the text ran out
    kEndOfFile,     // the end tag of the file element
    kLimit,         // MaxNumberOfRecords reached
    kValidate,      // ValidateRecord returned 1
    kError,         // an error ended the load (Error holds it)
  };
  LONG RecordsStored = 0;      // queue entries added, table records inserted or updated,
                               // records completed in a group
  LONG UnmatchedElements = 0;  // elements inside records that filled no field
  // The names (as read, load form) of the first kMaxNames distinct unmatched elements.
  static constexpr size_t kMaxNames = 8;
  std::vector<std::string> UnmatchedNames;
  // Where reading stopped: a position from 1 in the text the scan read (comments already
  // removed), 0 when the scan did not run. StoppedAtOffset is the same position without
  // LONG's limit, for documents past 2 GB (StreamLoad); StoppedAt then stops at 2^31 - 1.
  LONG StoppedAt = 0;
  std::int64_t StoppedAtOffset = 0;
  Stop StoppedBy = Stop::kNotRun;
  // Where the markup fault that failed a StrictLoad stands (kMalformedXmlError): line and
  // column from 1, a UTF-8 sequence one column where the document is UTF-8. 0 otherwise.
  std::int64_t FaultLine = 0;
  std::int64_t FaultColumn = 0;
  // Values the layout could not keep as the document gives them: a count, and the names
  // of the first kMaxNames distinct fields (the field's external name, else its label).
  struct Losses {
    LONG Count = 0;
    std::vector<std::string> Names;
  };
  // A value stored into a field (or array element) that already received one in the same
  // record, which it replaces: an element repeated into a field that is not an array, a
  // group element repeated, a value given both as an attribute and as an element.
  Losses ValuesOverwritten;
  // A numeric field's text that is not a number as a whole ("abc", "12 km"), stored as 0
  // or as its leading number. Blank text is no value and is not counted.
  Losses NotNumbers;
  // A number beyond its field's range, stored as the limit (see rt::Any::FitOf).
  Losses OutOfRange;
  // Text that no field receives because it stands beside child elements: the text (and
  // CDATA sections) of a group element between its members (mixed content), and the
  // record element's own text. Each run of text between two tags counts once; blank text
  // is not counted. Names: the element holding the text, the group as Parents names it or
  // the record boundary. Not counted: text outside records (without a record boundary,
  // text outside groups), nor in a record's second reading (UpdateFileOnLoad with memos).
  Losses TextDropped;
  // Attributes that ParseAttr read (of the record element and of elements in records)
  // whose name matched no field: their values are not kept. Names: the attribute's.
  Losses UnmatchedAttributes;
  // A text longer than its STRING field, which keeps only the field's width of it
  // (trailing blanks of the text do not count). Counted once per place in a record.
  Losses TextsCut;
};

// Save failures of the document's own content (besides the numbers of the file buffer,
// the binding and the run time). Each leaves the file that was there before as it was,
// and is logged under "Save".
//   kBadCharacterError: a value holds a character that XML 1.0 cannot carry (a control
//     character other than tab, line feed and carriage return; with KeepUTF8 also a broken
//     UTF-8 sequence, a surrogate, U+FFFE or U+FFFF) and ReplaceBadCharacters is not set.
//     ErrorStr: "Record " n ", field " x " (" name "): the value holds a character that
//     XML cannot carry (code " c ")".
//   kBadNameError: an element name that would be written is not an XML name ("my name",
//     "1st", ".name"), or cannot be written in the document's encoding. ErrorStr names the
//     field ("Field " x " (" name "): ...") or the boundary.
//     Also: an attribute text written as it stands (RootBoundaryAttribute, the file, record
//     and SOAP envelope boundaries' attributes) is not name="value" pairs.
//   kBadDeclarationError: `SaveEncoding` or `Standalone` cannot stand in the declaration,
//     or `SaveEncoding` names an encoding that does not keep ASCII (UTF-16, EBCDIC, ...);
//     or CustomHeader or CustomSectionAfterFileBoundary is not balanced markup.
inline constexpr LONG kBadCharacterError = -60;
inline constexpr LONG kBadNameError = -61;
inline constexpr LONG kBadDeclarationError = -62;

// Widths of the texts of ZeltXML.
inline constexpr size_t kNameSize = 79;       // _pFieldName, _pFieldParent, OldFieldName
inline constexpr size_t kTagSize = 251;       // boundaries, CurrentTag, CurrentTagAttr
inline constexpr size_t kParentsSize = 252;   // Parents
inline constexpr size_t kWriteNameSize = 80;  // _sFieldName, _sFieldNameAttribute
inline constexpr size_t kValueSize = 250;     // ExtractValue's result

// Table of one LONG per field, indexed by field number (entry 0 unused).
using FieldLongs = std::array<LONG, kMaxFields + 1>;
// Table of one text per field, indexed by field number (entry 0 unused).
using FieldTexts = std::array<std::string, kMaxFields + 1>;
// One LONG per open group level, indexed 1..kMaxGroupLevels (entry 0 unused).
using LevelLongs = std::array<LONG, kMaxGroupLevels + 1>;

// The optional timing object of the family (`OurFastTimer`). Nothing in the engine creates
// one; an object disposes of the one it holds when it is destroyed.
class ZeltFastTimer {
 public:
  virtual ~ZeltFastTimer() = default;
};

class ZeltXML;

// Which of the operations that the engine's fast paths do themselves an object's class
// declares again (see the top of this file). true: replaced, the general path calls it.
struct ReplacedOperations {
  bool tags = true;          // _RemovePrefix (or a name editor), _IsBoundary or IsGroup
  bool match = true;         // SetFieldPointer
  bool assign = true;        // either AssignField
  bool writer_slots = true;  // a slot a save calls per record or field (kKeepsWriterSlots)
  bool stores = true;        // InsertFileRecord or UpdateFileRecord
  bool others = true;        // possibly any other operation: the class is not ZeltXML itself
};

class LoadDriver;   // the load driver's one-load state (reader.cpp)
namespace writer {
enum class PlanKind : std::uint8_t;  // how a save's plan writes an entry (writer_plan.cpp)
}  // namespace writer
class LoadEntries;  // the string load entries' common part (load.cpp)
namespace internal {
struct DeclaredEntities;  // the entities a document declares (reader_verdict.h)
}  // namespace internal

// ============================================================================================
// 2. The object
// ============================================================================================

class ZeltXML : public ZeltBinary {
 public:
  // ---- Bound structure (binding.cpp) -------------------------------------------------------
  // An Init never clears the references of an earlier binding; the _Use* flags alone tell
  // what is bound. References are not owned: the structure must outlive the binding's use.
  rt::Queue* Q = nullptr;      // the bound queue
  rt::Group G;                 // the bound group (null group: none)
  rt::File* F = nullptr;       // the bound table
  rt::View* V = nullptr;       // the bound view
  rt::Group R;                 // the record buffer of F (or of a view's table while saving)
  rt::Queue* TempQ = nullptr;  // scratch queue of Q's layout (FastDelete)

  // ---- Options -----------------------------------------------------------------------------
  LONG MaxNumberOfRecords = 0;    // >0: load stops at, save writes at most, truncate trims at
  LONG TruncateAtATime = 0;       // entries TruncateIfNeeded removes; 0: it refuses
  LONG InverseAddOrder = 0;       // AddRecord inserts first instead of last
  LONG InverseTruncateOrder = 0;  // TruncateIfNeeded removes the last entries
  LONG DontSaveBlankStrings = 0;  // a field empty after trimming is not written
  LONG DontLoadBlankStrings = 0;  // an empty element leaves its field unchanged
  // The reader keeps colons; a save does not set _ReplaceColons. A saved name keeps its
  // prefix undeclared: the caller binds it (xmlns:p="..." in an attribute text) for the
  // document to be namespace-well-formed.
  LONG DontReplaceColons = 0;
  LONG RemovePrefix = 0;          // drop the name's prefix (Prefix, or through the first ':')
  LONG LoadFields = 0;            // >0: only fields 1..LoadFields take part in a load
  LONG SaveFields = 0;            // the same for a save
  LONG CopyFields = 0;            // the same for Copy
  LONG AddFields = 0;             // the same for AddRecord
  LONG DontLoadLastFields = 0;    // without LoadFields: this many trailing fields are not loaded
  LONG DontSaveLastFields = 0;    // the same for a save
  LONG DontCopyLastFields = 0;    // the same for Copy
  LONG DontAddLastFields = 0;     // the same for AddRecord
  LONG DontUseMemos = 0;          // a table's memos are neither read nor written
  LONG DontUseBlobs = 0;          // a table's blobs are neither read nor written
  LONG SaveStringsAsCData = 0;    // string fields are written as CDATA
  LONG SaveMemosAsCData = 1;      // memo fields are written as CDATA
  LONG SaveBlobsAsCData = 1;      // blob fields are written as CDATA
  LONG FreeQueueBeforeLoad = 1;   // 1: a load into a queue first empties it
  LONG FreeFileBeforeLoad = 0;    // 1: a load into a table first deletes all its records
  LONG UpdateFileOnLoad = 0;      // a loaded record whose primary key exists updates it
  LONG FreeGroupBeforeLoad = 0;   // 1: a load into a group first clears it
  LONG CommitFileRecords = 1000;  // a table load commits after every this many records
  FieldLongs SaveAsCData{};       // per field: written as CDATA (set by ExtractNames)
  FieldLongs SaveAsBase64{};      // per field: written without escaping
  FieldLongs ColumnDisabled{};    // per field: not written
  std::string CustomHeader;       // (<= 7168) before the file boundary's start tag
  std::string CustomSectionAfterFileBoundary;  // (<= 8192) own line after the header
  std::string CustomFooter;       // (<= 7168) after the file boundary's end tag
  std::string SaveEncoding = "ISO-8859-1";  // (<= 40) "utf-8" or empty: UTF-8 output
  std::string LoadEncoding;       // (<= 40) encoding named by the loaded document
  LONG ForceDecimalEncode128 = 0; // bytes >= 128 are written as "&#n;"
  std::string RSSVersion;         // (<= 10) not empty: an RSS feed; file boundary "channel"
  LONG SOAPEnvelope = 0;          // wrap the saved document in a SOAP envelope and body
  std::string SOAPEnvelopeBoundary = "soap:Envelope";  // (<= 251)
  std::string SOAPEnvelopeBoundaryAttribute =          // (<= 251)
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"";
  std::string SOAPBodyBoundary = "soap:Body";  // (<= 251)
  LONG TagCase = 0;                    // 0 lower case, 1 upper case, other: as named
  std::string RootBoundary;            // (<= 251) outer element of a saved document
  std::string RootBoundaryAttribute;   // (<= 251)
  LONG DontCloseTags = 0;              // the footer holds only the file boundary's end tag
  std::string CurrentTag;              // (<= 251) during a load: the element name just read
  std::string CurrentTagAttr;          // (<= 251) during a load: its attribute text

  // The document text of a string load or save. During a string load it refers to the
  // caller's text (never written through) and is null again afterwards. A save to a string
  // allocates it with std::malloc/std::realloc; the object then owns it (std::free) until
  // the next save to a string or its destruction. XmlDataSize is the size of the text at
  // XmlData (the caller's declared size, or the allocated size).
  char* XmlData = nullptr;
  LONG XmlDataSize = 0;
  LONG XmlDataLen = 0;                 // characters of the document in XmlData

  LONG OmitXMLHeader = 0;              // no XML declaration is written
  std::string Standalone;              // (<= 3) "yes" or "no" in the declaration
  LONG LoadFromString = 0;             // set by the string load entries
  LONG SaveToString = 0;               // set by the string save entries
  std::string Prefix;                  // (<= 20) the prefix RemovePrefix removes
  std::unique_ptr<ZeltFastTimer> OurFastTimer;  // optional; disposed of on destruction
  LONG MatchByNumber = 0;              // >0: elements fill fields in order from this number
  LONG IgnoreComments = 0;             // comments are not removed before reading
  LONG StoreWholeRecord = 0;           // a record's whole text also goes to the field so named
  LONG IndentBy = 2;                   // spaces per nesting level when writing
  // 1: fields hold UTF-8 text. A load keeps UTF-8 text as it is (entities and character
  // references become UTF-8, an ISO-8859-1 document's bytes are converted); a save writes
  // the bytes as they are into a UTF-8 document and a character reference for each
  // character that an ISO-8859-1 (or other) document cannot hold. 0 (default): fields hold
  // ISO-8859-1; a load keeps a character beyond it as its reference "&#n;".
  LONG KeepUTF8 = 0;
  // A character XML cannot carry (see kBadCharacterError) is written as "?" instead of
  // failing the save.
  LONG ReplaceBadCharacters = 0;
  // A table's blobs are written base64-encoded (no CDATA section) and decoded again when
  // loaded, so that any bytes survive; 0: a blob is written as text.
  LONG BlobsAsBase64 = 0;

  // ---- Internal state ----------------------------------------------------------------------
  LONG _InternalFieldCount = 0;   // fields of the bound structure; 0 until counted
  LONG _InternalLoadFields = 0;   // fields that take part in a load
  LONG _InternalSaveFields = 0;   // ... in a save
  LONG _InternalCopyFields = 0;   // ... in Copy
  LONG _InternalAddFields = 0;    // ... in AddRecord
  LONG _NoEncodeDecode = 0;       // no entity encoding on save, no decoding on load
  LONG _MaxRecordSizeXML = 65535; // room kept free in the output buffer per record
  LONG _SaveEncodingIsUTF8 = 0;   // set by the save driver
  LONG _LoadEncodingIsUTF8 = 0;   // set by the load driver
  LONG _DontUTF8Decode = 0;       // UTF-8 text is not decoded on loading
  LONG _LastPointer = 0;          // field of the last name match; the next search starts after
  std::string _pRecordBoundary;           // (<= 251) name of the record element
  std::string _pRecordBoundaryAttribute;  // (<= 251) its attribute text
  std::string _pFileBoundary;             // (<= 251) element enclosing all records
  std::string _pFileBoundaryAttribute;    // (<= 251) its attribute text
  LONG _Indent = 0;               // current indentation while writing
  LONG _SaveOneLinePerItem = 0;   // a record is written on one line
  LONG _ReplaceColons = 0;        // colons in names become points
  LONG _UseGroup = 0;             // the bound structure is a group
  LONG _UseQueue = 0;             // ... a queue
  LONG _UseFile = 0;              // ... a table
  LONG _UseView = 0;              // ... a view
  FieldTexts _pFieldName;         // (<= 79) per field: the load name the reader matches
  FieldLongs _pGroupLen{};        // per field: members of a group field, else 0
  FieldTexts _pFieldParent;       // (<= 79) per field: dotted path of enclosing groups
  FieldLongs _sFieldNameLen{};    // per field: length of the written name
  FieldTexts _sFieldName;         // (<= 80) per field: the written element name
  FieldTexts _sFieldNameAttribute;       // (<= 80) per field: attribute text written
  FieldLongs _sFieldNameAttributeLen{};  // per field: its length
  FieldLongs _sGroupLen{};        // per field: members of a group field when writing
  std::string Parents;            // (<= 252) during a load: path of the open groups
  // Pairs of an old element name and the field number (as text) it loads into; pair z is
  // OldFieldName[z][0] (name) and OldFieldName[z][1] (number), z = 1..OldLoadFields.
  std::array<std::array<std::string, 2>, kMaxFields + 1> OldFieldName;
  LONG OldLoadFields = 0;         // pairs in use
  LONG _WriteBufferSize = 1000000;  // bytes of a save's output buffer
  LONG _NumMemos = 0;             // memo fields of the bound table
  LONG _NumBlobs = 0;             // blob fields of the bound table
  FieldLongs _Dimension{};        // per field: elements of an array field, 0 plain
  FieldLongs _Over{};             // per table field: shares storage with another
  LONG _DimCounter = 0;           // element number of the array field being handled
  rt::ANY CurrentField;           // the field being handled
  LONG CurrentFieldNumber = 0;    // its field number
  LONG CDataUsed = 0;             // the current value came from a CDATA section
  LONG CDataEndTagEscaped = 0;    // that section holds the escaped end marker
  LONG CDataEndTagNotFound = 0;   // a CDATA section had no end marker (yet)
  LONG NoUTF8Before = 0;          // 1 until a byte >= 192 has been met in a value
  LONG _GroupLevel = 0;           // groups open while reading or writing (<= 100)
  LevelLongs _GroupFields{};      // per level: member fields still to come
  LevelLongs _GroupName{};        // per level: the group's field number
  LONG IgnoreGroupTags = 0;       // groups get no element of their own

  // ---- Reading options beyond the classic ones -----------------------------------------------
  // 1: a load fails with kMalformedXmlError when the document is not well-formed XML 1.0,
  // before anything is stored: libxml2's parser reads the document first and gives the
  // verdict (every well-formedness constraint, the XML declaration and the internal subset
  // of a DOCTYPE included; no external DTD or entity is ever fetched, a reference to one is
  // left as written; libxml2's limits against entity-expansion bombs and against a single
  // text, CDATA section, comment or attribute value over 10 MB apply). The internal general
  // entities the internal subset declares are then expanded in element text and attribute
  // values, as the five predefined ones and character references are. 0 (default): the
  // forgiving reading, which takes what it can recognise and keeps a reference to an
  // entity other than the five predefined ones as written.
  LONG StrictLoad = 0;
  // 1: a numeric field's text that is not a number, or a number out of the field's range,
  // fails the load with kBadValueError (records stored before it stay, as after any failed
  // load; a table load rolls back its open batch). 0 (default): such a value is stored as 0
  // or the limit and counted in LastLoadReport().
  LONG StrictValues = 0;
  // 1: a load from a file reads the document through a window of bounded size that moves
  // along it, instead of reading it whole into BinData, so that a document of any size
  // loads in constant memory (a table load of a 10 GB feed, say). The records, the load
  // report, the errors and the transactions are those of the whole-text load, with these
  // differences: BinData and BinDataLen hold the window during the load, and the positions
  // the reader's operations receive (_IsBoundary, AssignField, ParseAttr) are positions in
  // it; comments are removed by the window as it reads (a replaced RemoveComments is not
  // called); the encoding declaration is looked for before the first element; StrictLoad
  // reads the file twice, in pieces (libxml2's verdict on the whole file, then the load, so
  // that a malformed document stores nothing), so it needs a file, not a pipe. Loads
  // from a string, and zip archives (ZipUseZip), are read whole as before.
  LONG StreamLoad = 0;
  // With StreamLoad: the largest the window may grow to, in bytes, to hold a stretch that
  // must be read at once (a record, or a comment or CDATA section). A longer one fails the
  // load with kStreamTooLongError. At most 1 GB.
  LONG StreamWindowLimit = 64 * 1024 * 1024;

  // ---- Program hooks (not virtual: a class that uses them keeps the fast paths) ---------
  // Called after each record a load stores (with LoadReport::RecordsStored so far) and after
  // each record a save writes (with the records written so far), on the calling thread with
  // the lock held; it must not start another operation of this object. An exception it
  // throws ends the load or save where it stands: a table load's open batch is then neither
  // committed nor rolled back (the caller rolls it back), a save's file is not finished.
  std::function<void(std::int64_t records)> record_observer_;
  // A load into a queue or table reads and checks every record, counts what LoadReport
  // counts, and stores none (ValidateRecord is still asked; RecordsStored stays 0).
  bool drop_records_ = false;
  // Arrays as repeated elements. A load puts an element named as an array field (the name
  // without "__k") into the array's next element not yet given in this record; once all
  // are given, a further one matches no field. A save writes each element under the array's
  // own name, and leaves out an element whose text is blank.
  bool repeat_array_elements_ = false;
  // Fields of the bound group, queue or table that a save writes as attributes of each
  // record element, in this order, after _pRecordBoundaryAttribute's text: name="value",
  // the field's name (rt::WHO) in the case TagCase gives element names, its text without
  // trailing blanks, escaped (made UTF-8 when the output is UTF-8 and KeepUTF8 is not set).
  // They are still written as elements unless ColumnDisabled says otherwise. Ignored for a
  // view, and when the record element has no name.
  std::vector<LONG> record_attribute_fields_;

  // ==========================================================================================
  // 3. Construction, destruction and hooks (zelt_xml.cpp)
  // ==========================================================================================

  // Defaults as declared above, then ZeltXML's own Constructor() (empty). A derived
  // class's Constructor() runs through Constructed<T>, or at the first binding.
  ZeltXML();
  // Disposes of OurFastTimer and of an owned XmlData, then ZeltBinary's destruction. A
  // ZeltXML never saves on destruction, DirtyBit or not: what it would write is the bound
  // structure, which may be gone by then (see RemoveDuplicatesAfterSort).
  ~ZeltXML() override;

  // Runs Constructor() once if no one has yet (Constructed<T> does it at construction).
  // Options the caller changed after construction keep the caller's values even where
  // this late Constructor() sets them too (each such option is logged).
  void _EnsureConstructed();

  using ZeltBinary::Init;
  using ZeltBinary::Load;
  using ZeltBinary::Save;

  // ---- Virtual slots, in slot order (slots 0 to 15 are ZeltBase's and ZeltBinary's) ----

  // Slot 16 (writer): ZeltBinary's own Save() with _DontCloseNow set; output stays open.
  virtual LONG SaveBinButDontClose();

  // Slot 17: empty here; called as the last step of construction so that a derived class
  // can change the defaults.
  virtual void Constructor();

  // ==========================================================================================
  // 4. Binding (binding.cpp). Slots 18-20 here, 76, 77, 68-70, 80, 81 below.
  // ==========================================================================================

  // Binds the group / the queue (with TempQ) and counts its fields. p_FileName is the
  // document file (empty for string loads and saves). Each takes the lock.
  virtual void Init(const rt::Group& p_Group, std::string_view p_FileName);
  virtual void Init(rt::Queue& p_Queue, std::string_view p_FileName);
  virtual void Init(rt::Queue& p_Queue, std::string_view p_FileName, rt::Queue& p_TempQueue);

  // ==========================================================================================
  // 7. Load entries (load.cpp), slots 21 to 32. Each returns the load's result (0, or the
  // error number also left in Error). The short forms fill in default boundary names where
  // the properties are blank (group "group"/"data", queue "queue"/"item", table
  // "file"/"item"). String forms read the first p_Length characters of p_String (blanks
  // past its end) and never change it.
  // ==========================================================================================

  virtual LONG Load(const rt::Group& p_Group, std::string_view p_FileName);
  virtual LONG Load(const rt::Group& p_Group, std::string_view p_FileName,
                    std::string_view p_FileBoundary, std::string_view p_RecordBoundary);
  virtual LONG Load(const rt::Group& p_Group, std::string_view p_String, LONG p_Length);
  virtual LONG Load(const rt::Group& p_Group, std::string_view p_String, LONG p_Length,
                    std::string_view p_FileBoundary, std::string_view p_RecordBoundary);
  virtual LONG Load(rt::Queue& p_Queue, std::string_view p_FileName);
  virtual LONG Load(rt::Queue& p_Queue, std::string_view p_FileName,
                    std::string_view p_FileBoundary, std::string_view p_RecordBoundary);
  virtual LONG Load(rt::Queue& p_Queue, std::string_view p_String, LONG p_Length);
  virtual LONG Load(rt::Queue& p_Queue, std::string_view p_String, LONG p_Length,
                    std::string_view p_FileBoundary, std::string_view p_RecordBoundary);
  // The table's file-name forms open a closed table (read-write, others read only) and
  // leave it open; the string forms open it for the load only.
  virtual LONG Load(rt::File& p_File, std::string_view p_FileName);
  virtual LONG Load(rt::File& p_File, std::string_view p_FileName,
                    std::string_view p_FileBoundary, std::string_view p_RecordBoundary);
  virtual LONG Load(rt::File& p_File, std::string_view p_String, LONG p_Length);
  virtual LONG Load(rt::File& p_File, std::string_view p_String, LONG p_Length,
                    std::string_view p_FileBoundary, std::string_view p_RecordBoundary);

  // ==========================================================================================
  // 8. Writer, save entries (writer_entries.cpp), slots 33 to 52. Forms without a file name
  // write to XmlData; the forms with another ZeltXML append to that object's output buffer.
  // ==========================================================================================

  virtual LONG Save(const rt::Group& p_Group, std::string_view p_FileName);
  virtual LONG Save(const rt::Group& p_Group);
  virtual LONG Save(const rt::Group& p_Group, std::string_view p_FileName,
                    std::string_view p_FileBoundary, std::string_view p_RecordBoundary);
  virtual LONG Save(const rt::Group& p_Group, std::string_view p_FileBoundary,
                    std::string_view p_RecordBoundary);
  virtual LONG Save(rt::Queue& p_Queue, std::string_view p_FileName);
  virtual LONG Save(rt::Queue& p_Queue);
  virtual LONG Save(rt::Queue& p_Queue, std::string_view p_FileName,
                    std::string_view p_FileBoundary, std::string_view p_RecordBoundary);
  virtual LONG Save(rt::Queue& p_Queue, std::string_view p_FileBoundary,
                    std::string_view p_RecordBoundary);
  virtual LONG Save(rt::View& p_View, std::string_view p_FileName);
  virtual LONG Save(rt::View& p_View, std::string_view p_FileName,
                    std::string_view p_FileBoundary, std::string_view p_RecordBoundary);
  virtual LONG Save(rt::View& p_View);
  virtual LONG Save(rt::View& p_View, std::string_view p_FileBoundary,
                    std::string_view p_RecordBoundary);
  virtual LONG Save(rt::File& p_File, std::string_view p_FileName);
  virtual LONG Save(rt::File& p_File, std::string_view p_FileName,
                    std::string_view p_FileBoundary, std::string_view p_RecordBoundary);
  virtual LONG Save(rt::File& p_File);
  virtual LONG Save(rt::File& p_File, std::string_view p_FileBoundary,
                    std::string_view p_RecordBoundary);
  virtual LONG Save(rt::Queue& p_Queue, ZeltXML& pXml, std::string_view p_FileBoundary,
                    std::string_view p_RecordBoundary);
  virtual LONG Save(rt::View& p_View, ZeltXML& pXml, std::string_view p_FileBoundary,
                    std::string_view p_RecordBoundary);
  virtual LONG Save(rt::File& p_File, ZeltXML& pXml, std::string_view p_FileBoundary,
                    std::string_view p_RecordBoundary);
  virtual LONG Save(const rt::Group& p_Group, ZeltXML& pXml, std::string_view p_FileBoundary,
                    std::string_view p_RecordBoundary);

  // ==========================================================================================
  // 9. Record-set utilities (recordset*.cpp), slots 53 to 61.
  // ==========================================================================================

  // Operations on the bound structure outside a load or save. Each takes the lock
  // (_Wait(-200)) and gives it back (_Release(-201)) on every way out, resets Error and
  // ErrorStr where it can fail, and returns 0 or the error number also left in Error: 100
  // a missing binding (_Check's message and STOP), -12, -300, -301, -400, -401, -1 as
  // below, or the run time's error code with its text. TruncateIfNeeded, FastDelete and
  // RemoveDuplicatesAfterSort act on Q.

  // p_Direction 0: from the bound structure into the argument; else the other way.
  // The group form copies the record image between p_Group and the bound record (G, or
  // the record buffer of a bound table or queue): the shorter length, the rest of a longer
  // target blank-filled. 100 when nothing with a record is bound.
  virtual LONG Copy(const rt::Group& p_Group, BYTE p_Direction);
  // The queue form replaces the content of the target. Bound queue: record images, entry
  // by entry (a queue copied onto itself is left as it is). Bound table: field copy by
  // field number, for the fields both have; a table that is closed is opened (mode 66) for
  // the copy and closed again; into the table, one warning is logged per entry when the
  // queue has more fields. A copy into the table runs as one transaction (unless the
  // calling thread has one open already, which it then joins): on any failure the table
  // keeps its old records. -12 a table binding without a table; 100 neither bound.
  virtual LONG Copy(rt::Queue& p_Queue, BYTE p_Direction);
  // A reference to the field whose load name is p_Field (any case; element p_Dim of a
  // table's field), an empty value with a view bound, or a detached empty text when no
  // field has that name. The names are those of the last load (_pFieldName); before any
  // load they are made from the bound structure's field names as a load would make them.
  // Error is not touched.
  virtual rt::ANY GetValue(std::string_view p_Field, LONG p_Dim);
  // Assigns p_Value (converted to the field's type) to the field GetValue finds: 0, or -1
  // when no field has that name. Error is not touched.
  virtual LONG SetValue(std::string_view p_Field, std::string_view p_Value, LONG p_Dim);
  // Adds a record from up to 20 values: fields 1, 2, ... up to _InternalAddFields (capped
  // at 20, the member keeps the cap) take the values up to the first null; the other
  // fields are cleared. A queue is trimmed first (TruncateIfNeeded) and the entry goes
  // last, or first with InverseAddOrder; a table gets a new record (InsertFileRecord).
  // -400 with a group bound; the run time's code (logged) when the add fails.
  virtual LONG AddRecord(const rt::ANY* p_F1 = nullptr, const rt::ANY* p_F2 = nullptr,
                         const rt::ANY* p_F3 = nullptr, const rt::ANY* p_F4 = nullptr,
                         const rt::ANY* p_F5 = nullptr, const rt::ANY* p_F6 = nullptr,
                         const rt::ANY* p_F7 = nullptr, const rt::ANY* p_F8 = nullptr,
                         const rt::ANY* p_F9 = nullptr, const rt::ANY* p_F10 = nullptr,
                         const rt::ANY* p_F11 = nullptr, const rt::ANY* p_F12 = nullptr,
                         const rt::ANY* p_F13 = nullptr, const rt::ANY* p_F14 = nullptr,
                         const rt::ANY* p_F15 = nullptr, const rt::ANY* p_F16 = nullptr,
                         const rt::ANY* p_F17 = nullptr, const rt::ANY* p_F18 = nullptr,
                         const rt::ANY* p_F19 = nullptr, const rt::ANY* p_F20 = nullptr);
  // Keeps entries p_KeepStart..p_KeepEnd of Q in order and removes the others in two range
  // deletions (a start of 0 or less means 1, an end of 0 or less the last entry; a start
  // past the end empties Q). TempQ must be bound (-300) and is left empty; -301 when
  // p_KeepEnd is past the last entry (Q unchanged); 100 when no queue is bound (any more).
  // Q's buffer holds the last kept entry.
  virtual LONG FastDelete(LONG p_KeepStart, LONG p_KeepEnd);
  // 1 for a group, the records of a table or the entries of a queue, 0 otherwise.
  virtual LONG RecordCount();
  // Of each run of neighbouring entries of Q whose first p_FieldCount fields (at most 20,
  // texts of 256 characters) are equal, keeps only the last; sets DirtyBit when it removed
  // any. DirtyBit then tells the caller that the queue no longer matches the document it
  // was loaded from; the object does not write the queue out by itself, not even when it
  // is destroyed (the queue may be gone by then): call Save while the queue exists.
  // 0 at once with a table bound or p_FieldCount <= 0; 100 when no queue is bound (any
  // more); -1 when an entry cannot be read or deleted.
  virtual LONG RemoveDuplicatesAfterSort(LONG p_FieldCount);
  // Once Q holds MaxNumberOfRecords (> 0) entries or more, removes TruncateAtATime of
  // them: the first ones, or the last ones with InverseTruncateOrder. Without TempQ one at
  // a time; with TempQ through FastDelete between the STOPs "About to Fast Delete " & n
  // and "End Fast Delete " & n. -400 with a group bound; 100 when no queue is bound (any
  // more); -401 when TruncateAtATime is 0.
  virtual LONG TruncateIfNeeded();

  // ==========================================================================================
  // 8. Writer (writer*.cpp), slots 62, 63, 65 to 67.
  // ==========================================================================================

  // Writes entry p_x (element p_DimCounter of an array, else 0) from CurrentField.
  virtual void SaveCurrentFieldToXML(LONG p_x, LONG p_DimCounter);
  // Builds the writer's field table (_sFieldName and companions) for the binding.
  virtual void ExtractNames();

  // Slot 64 (reader, reader_tags.cpp): the value of attribute p_Attr in tag text p_Text
  // (a blank, the name, '=' and a double quote as one exact run), at most 250 characters,
  // not decoded; blank when not found.
  virtual std::string ExtractValue(std::string_view p_Text, std::string_view p_Attr);

  virtual void _WriteCurrentField(LONG p_x);
  virtual void _WriteStartTag(LONG p_x, LONG p_DimCounter, LONG p_CRLF);
  virtual void _WriteEndTag(LONG p_x, LONG p_DimCounter, LONG p_Indent);

  // ==========================================================================================
  // 4. Binding (binding.cpp), continued: slots 68 to 70.
  // ==========================================================================================

  // Fields of p_Group, nested ones included. No lock, no limit.
  virtual LONG _CountFieldsInGroup(const rt::Group& p_Group);
  // Counts the bound structure's fields once per binding and works out the load, save,
  // copy and add counts from the field-count options.
  virtual void _CountFields();
  // Verifies the binding: a null reference of the bound kind sets Error 100 with its
  // message and STOPs; a structure of more than kMaxFields fields sets kTooManyFieldsError.
  virtual void _Check();

  // Slot 71 (writer): takes and gives back the lock; changes nothing (IndentBy rules).
  virtual void _SetIndentSize(BYTE p_Indent);

  // ==========================================================================================
  // 5. Name editing (names.cpp): slot 72, and 84 below.
  // ==========================================================================================

  // Every ':' in Name becomes '.'.
  virtual void _ReplaceColonsInString(std::string& Name);

  // ==========================================================================================
  // 6. Reader (reader*.cpp): slots 73 to 75.
  // ==========================================================================================

  // Removes every "<!--" ... "-->" from BinData (unless IgnoreComments); a "<!--" without
  // an end leaves the rest of the text as it is, and one inside a CDATA section is text.
  virtual void RemoveComments();
  // Brings Name into its load form: RemovePrefix's rule, or colons read as points.
  virtual void _RemovePrefix(std::string& Name);
  // 1 when the tag starting with '<' at Pos (from 1) carries Name (load form, any case).
  // The name ends at white space (a tab too), '/' or '>'.
  virtual LONG _IsBoundary(LONG Pos, std::string_view Name);

  // Slots 76, 77: binds the table (and R, its record buffer) / the view.
  virtual void Init(rt::File& p_File, std::string_view p_FileName);
  virtual void Init(rt::View& p_View, std::string_view p_FileName);

  // Slots 78, 79 (writer): the document's footer (appended) and header (from the start).
  virtual void CreateFooter();
  virtual void CreateHeader();

  // Slots 80, 81 (binding.cpp): position F / V at its start.
  virtual void SetFile();
  virtual void SetView();

  // Slots 82, 83: hooks, empty here. Run at the start of every save / load.
  virtual void SaveTweakSettings();
  virtual void LoadTweakSettings();

  // Slot 84 (names.cpp): drops Prefix (exact case) from Name's start, or with a blank
  // Prefix everything through the first ':'; then _ReplaceColons; trailing blanks go.
  virtual void RemovePrefixInString(std::string& Name);

  // ==========================================================================================
  // 7. Record sinks and pass-throughs (load.cpp): slots 85 to 92. The sinks report nothing;
  // callers read rt::ERRORCODE() right after.
  // ==========================================================================================

  virtual void FreeFileData();            // deletes every record of F
  virtual void FreeQueueData();           // removes every entry of Q
  virtual void FreeGroupData();           // clears G
  virtual void InsertFileRecord();        // adds F's record buffer as a new record
  virtual void AddQueueRecord(LONG pFirst);  // adds Q's buffer first (pFirst) or last
  virtual void UpdateFileRecord();        // writes F's record buffer over the current record
  // ZeltBinary's own Save() / Load(), or with a name Save(name) / Load(name): raw text only.
  virtual LONG SaveBinData(std::optional<std::string_view> FileName = std::nullopt);
  virtual LONG LoadBinData(std::optional<std::string_view> FileName = std::nullopt);

  // Slot 93: per-record hook of loads and saves. 0 keep, 1 stop (normal end), 2 drop this
  // record, other values keep.
  virtual LONG ValidateRecord();

  // Slot 94 (writer): the writer's entry named p_Field (any case), 0 when none.
  virtual LONG GetFieldNumber(std::string_view p_Field);

  // Slot 95: hook after ExtractNames, empty here.
  virtual void SaveTweakFieldSettings();

  // ==========================================================================================
  // 6. Reader, continued (reader*.cpp): slots 96 to 105.
  // ==========================================================================================

  // Assigns the element text at positions DataStartPos..DataEndPos of BinData (from 1;
  // DataEndPos < DataStartPos: empty) to CurrentField: entities and character references
  // decoded (an unknown entity stays as written), with CDataUsed every CDATA section taken
  // as it is (blanks before the first and after the last left out), and the document's
  // encoding read as LoadEncoding says (UTF-8 when it names none): ISO-8859-1 fields get a
  // character beyond ISO-8859-1 as its reference "&#n;", KeepUTF8 fields UTF-8. Nothing for
  // a group field. 0, or -10 when no work memory could be had.
  virtual LONG AssignField(LONG DataStartPos, LONG DataEndPos);
  // Logs and assigns pString to CurrentField (converted with the field's type).
  virtual void AssignField(std::string_view pString);
  // The attribute value pStr decoded as element text is, except that an '&' that starts no
  // known entity is dropped ("&deg;C" gives "deg;C") and tabs and line ends become blanks.
  // The view is valid until the next Decode on this object.
  virtual std::string_view Decode(std::string_view pStr);
  // Writes Decode's result for pStr into dStr (which it resizes).
  virtual void DecodeAmpersand(std::string_view pStr, std::string& dStr);
  // Points CurrentField at the field named pTag within the open groups (search starting
  // after _LastPointer, then array elements "name__k", then old names), or at the next
  // field by number with MatchByNumber. 0 chosen, 1 none.
  virtual LONG SetFieldPointer(std::string_view pTag);
  // Member count of the first group field whose load name is pTag (any case), else 0.
  virtual LONG IsGroup(std::string_view pTag);
  // Reads the name="value" pairs of BinData's positions DataStartPos..DataEndPos / of pAttr
  // and assigns each to the field it names.
  virtual void ParseAttr(LONG DataStartPos, LONG DataEndPos);
  virtual void ParseAttr(std::string_view pAttr);
  // Empties the old-name table.
  virtual void LoadAllOldFields();
  // Declares p_OldFieldName as an old name of field p_PosInFile. 0 stored, 1 table full.
  virtual LONG AddOldField(std::string_view p_OldFieldName, LONG p_PosInFile);

  // ==========================================================================================
  // 6. Reader: the load driver (reader.cpp), slot 4.
  // ==========================================================================================

  // Reads the current source (XmlData with LoadFromString, else the file named at binding)
  // into the bound group, queue or table. 0 also when the load ends early by MaxNumberOfRecords
  // or ValidateRecord; otherwise the error number, left in Error with ErrorStr.
  // A string source is read in place (BinData is then the caller's text, not owned, never
  // written to) only by a ZeltXML object itself when no comment is to be removed and no
  // blanks are to be added; otherwise, and always for a subclass, whose replaced
  // operations may write into BinData, it is copied first. The caller's text is never
  // written.
  // Every exit frees or lets go of BinData.
  // An element of the plain form <name>text</name> inside a record is read by a shorter path
  // when the object's class declares that it keeps the reader's operations (see the top of
  // this file).
  LONG Load() override;

  // What the last load did (records stored, elements that matched no field, where reading
  // stopped). Valid until the next load on this object.
  const LoadReport& LastLoadReport() const { return load_report_; }

  // ==========================================================================================
  // 8. Writer: the save driver (writer_save.cpp), slot 6.
  // ==========================================================================================

  // Writes the bound structure to the file named at binding, or to XmlData with SaveToString.
  LONG Save() override;

 private:
  friend class LoadDriver;
  friend class LoadEntries;

  // ---- Binding (binding.cpp) -----------------------------------------------------------------
  // What every Init does once the structure's reference is set: the file buffer's own
  // initialisation with p_FileName, `kind` as the one kind flag set, and a fresh field count.
  void BindAs(LONG ZeltXML::*kind, std::string_view p_FileName);

  // ---- Reader work state (reader*.cpp) -----------------------------------------------------
  // Reused between values so that decoding allocates only when a value outgrows them.
  std::string decode_buffer_;   // Decode's result
  std::string name_buffer_;     // SetFieldPointer's work name
  // AssignField's decoded element text: memory from platform::Allocate (so that a test can
  // make it fail), grown when a value outgrows it, released at the end of a load.
  char* value_work_ = nullptr;
  size_t value_work_size_ = 0;
  // During a StrictLoad: the internal general entities the document declares, which its
  // element text and attribute values expand; null otherwise (reader_verdict.cpp).
  std::shared_ptr<const internal::DeclaredEntities> declared_entities_;
  bool ReserveValueWork(size_t bytes);
  void ReleaseValueWork();
  // Set while a table's memo or blob receives its element text (no group test).
  bool assigning_extra_ = false;
  // Set by the load driver when the current element's text holds a processing instruction
  // or a comment (kept by IgnoreComments): AssignField leaves them out of the value.
  bool markup_in_text_ = false;
  // Set by the load driver while BinData is the caller's text, which it has found to hold
  // no comment: RemoveComments then has nothing to look for (and must not write to it).
  bool comments_checked_ = false;
  // Group fields in the load-side field table (IsGroup's fast answer when there are none).
  LONG load_group_fields_ = 0;
  // References to the whole load fields of the record the field table was built on, so
  // that a match does not look its field up again; used while that record is still the
  // bound one (same bytes, layout and first field).
  std::vector<rt::ANY> load_refs_;
  const std::byte* load_refs_record_ = nullptr;
  const rt::Layout* load_refs_layout_ = nullptr;
  int load_refs_first_ = 0;
  // The load names of fields 1 to load_names_count_ by name, for SetFieldPointer's search
  // (reader_match.cpp): built by the load driver once the field table is complete, dropped
  // when the load ends (load_names_count_ 0: no table, every field is compared). Open
  // addressing: each used slot holds the first field of one name; load_name_next_[y] the
  // next field after y with the same name (0: none).
  std::vector<std::uint32_t> load_name_slots_;
  std::vector<std::uint32_t> load_name_next_;
  LONG load_names_count_ = 0;
  // Set once Constructor() has run.
  bool constructor_ran_ = false;
  // What the object's class replaces: as Constructed<T> declared it; for an object not
  // built through Constructed<>, nothing when it is a ZeltXML itself, else everything.
  ReplacedOperations ReplacedByClass() const;
  ReplacedOperations declared_operations_;
  bool operations_declared_ = false;
  // The options as construction left them, until a late Constructor() has run: an option
  // that differs from them then was set by the caller (see _EnsureConstructed).
  void SnapshotOptions();
  std::vector<LONG> constructed_longs_;
  std::vector<std::string> constructed_texts_;
  // The window a streamed load starts with (bytes); tests make it tiny.
  size_t stream_window_initial_ = size_t{1} << 20;
  // The size of the caller's text during a string load entry; -1 when Load() is driven
  // directly (XmlDataLen characters at XmlData are then the text).
  LONG load_text_size_ = -1;
  LoadReport load_report_;
  // The values stored into the record being read (reader_report.cpp): a value was stored
  // at the record's byte k since the record began when stored_at_[k] is stored_record_,
  // which each record changes (so no record clears the table). Off (watch_values_ false)
  // while a record is read a second time.
  // value_fault_: with StrictValues, what was wrong with the value just stored.
  // cut_at_: the same marks for the places whose cut text was counted (LoadReport::TextsCut).
  std::vector<std::uint32_t> stored_at_;
  std::vector<std::uint32_t> cut_at_;
  std::uint32_t stored_record_ = 0;
  bool watch_values_ = true;
  std::string value_fault_;
  void BeginRecordValues();
  // A value just stored in `field` from `text`, which fitted it as `fit` says (what
  // rt::ANY::AssignFit returned): counts an overwrite, a text cut to a STRING's width and a
  // value the field cannot keep.
  void NoteStoredValue(const rt::ANY& field, std::string_view text, rt::ANY::Fit fit);
  void NoteValueLoss(const rt::ANY& field, std::string_view text, rt::ANY::Fit fit);
  void NoteCutText(const rt::FieldInfo& info, std::size_t width, std::string_view text,
                   std::uint32_t* mark);
  // With repeat_array_elements_: per field, the array elements given in the record being
  // read (repeated_given_[y]), and the fields with a count (reset by BeginRecordValues).
  // NextRepeatedElement(y) takes the next element of array field y: 0 when all are given.
  LONG NextRepeatedElement(LONG y);
  std::vector<std::uint32_t> repeated_given_;
  std::vector<LONG> repeated_fields_;
  void NoteDroppedText(std::string_view element);
  void NoteUnmatchedAttribute(std::string_view name);

  // ---- Writer work state and helpers (writer_*.cpp) ----------------------------------------
 public:
  // For the writer and for subclasses that replace its methods: every write appends at
  // BinDataLen. ReserveOutput makes room for `bytes` more bytes (BinData grows, keeping its
  // text, when it is too small) and returns where they go; null, with the save marked as
  // failed, when no memory is left. PutOutput and PutBlanks append text and blanks.
  char* ReserveOutput(std::size_t bytes) {
    if (BinData != nullptr && BinDataLen >= 0 &&
        static_cast<std::size_t>(BinDataLen) + bytes <= static_cast<std::size_t>(BinDataCapacity)) {
      return BinData + BinDataLen;
    }
    return GrowOutput(bytes);
  }
  void PutOutput(std::string_view text);
  void PutBlanks(LONG count);
  // For the nesting save forms: this object's save writes into the document that `outer`
  // is writing (in that one's encoding); a failure of it makes `outer`'s save fail too.
  void BeginNestedSave(const ZeltXML& outer);
  void EndNestedSave(ZeltXML& outer, LONG result);

 private:
  class SaveRun;  // one run of the save driver (writer_save.cpp)
  // ReserveOutput's slow path: grows BinData (at least doubling it).
  char* GrowOutput(std::size_t bytes);
  // References to every value of the bound record (each element of an array), made once
  // per save: the record buffers stay where they are while a save runs.
  void MakeFieldReferences();
  std::vector<rt::ANY> field_refs_;
  std::vector<std::size_t> field_ref_start_;  // [x]: first reference of entry x
  // The value text of a text field as SaveCurrentFieldToXML read it, for _WriteCurrentField
  // while CurrentField still refers to the same field (an override may point it elsewhere).
  std::string_view pending_text_;
  const void* pending_field_ = nullptr;
  const std::byte* pending_bytes_ = nullptr;
  // Per entry: the field is a group (also one with no member written, _sGroupLen 0).
  std::vector<std::uint8_t> group_entry_;
  bool IsGroupEntry(LONG p_x) const {
    return p_x >= 0 && static_cast<std::size_t>(p_x) < group_entry_.size() &&
           group_entry_[static_cast<std::size_t>(p_x)] != 0;
  }
  // Entries from here to the last are blobs written as base64 (0: none).
  LONG first_base64_entry_ = 0;
  LONG last_base64_entry_ = -1;
  bool IsBase64Entry(LONG p_x) const {
    return p_x >= first_base64_entry_ && p_x <= last_base64_entry_;
  }
  // The output's character set for this save (writer::Charset), and the one a nesting
  // form takes over from the document it writes into (-1: none).
  int output_charset_ = 0;
  int outer_charset_ = -1;
  // How values are written in this save (a writer::ValueFormat, made once per save from
  // the options and the charset).
  std::uint32_t value_format_ = 0;
  // The first failure of the document's content met while a record was written (0: none),
  // with its text; the driver fails the save with it. save_record_ is the record number.
  LONG save_fault_ = 0;
  std::string save_fault_text_;
  std::int64_t save_record_ = 0;
  void NoteBadCharacter(LONG p_x, std::uint32_t code);
  // The record element's attribute text as the last load found it: left from a load, it
  // is not written by a save (the caller sets _pRecordBoundaryAttribute to write one).
  std::string loaded_record_attribute_;
  bool record_attribute_loaded_ = false;
  // Start and end tags of the entries as last written (with the indentation and line end
  // they had), reused while the entry's name, attribute text and indentation stay the same.
  struct TagText {
    std::string open;            // blanks, "<", name, blank and attribute text, ">", line end
    std::string open_name;       // the name and attribute text `open` was made from
    std::string open_attribute;
    LONG open_indent = -1;
    LONG open_crlf = -1;
    std::string close;           // blanks, "</", name, ">", line end
    std::string close_name;
    LONG close_indent = -1;
    LONG close_line = -1;
  };
  std::vector<TagText> tag_texts_;
  // The first _sFieldNameLen[p_x] characters of _sFieldName[p_x].
  std::string_view WrittenName(LONG p_x) const;
  // The first _sFieldNameAttributeLen[p_x] characters of _sFieldNameAttribute[p_x].
  std::string_view AttributeText(LONG p_x) const;
  // Counts one entry down at every open group level and closes the groups that are done.
  void CloseFinishedGroups();
  // SaveCurrentFieldToXML's part for an entry that is a value: its start tag, its text and
  // its end tag (DontSaveBlankStrings leaves out an empty text's).
  void WriteFieldElement(LONG p_x, LONG p_DimCounter);
  // With record_attribute_fields_: the text of those attributes for the current record,
  // made by MakeRecordAttributes (empty when there are none).
  void MakeRecordAttributes();
  std::string record_attributes_;
  // The table's and the view's halves of ExtractNames.
  void ExtractTableName(LONG p_x);
  void ExtractViewName(LONG p_x);
  void ExtractExtraNames();
  void FinishName(LONG p_x);
  // Points CurrentField at entry p_x's value (element p_Element) in the current record.
  void PointAtField(LONG p_x, LONG p_Element);
  // Writes the current record: record element, entries, memos and blobs.
  void WriteRecord(LONG p_RecordBoundaryLen, LONG p_RecordBoundaryLenAttr);
  // Whether `p_x` is a group that IgnoreGroupTags leaves out of the record.
  bool SkipsGroupEntry(LONG p_x);
  // A table's memos and blobs of the current record (detached values; the record's fields
  // are never touched).
  void WriteTableExtras();
  // Appends BinData's text to XmlData (which grows geometrically); false when no memory.
  bool AppendToXmlData();

  // ---- The record plan (writer_plan.cpp) ----------------------------------------------------
  // When no class between ZeltXML and the object's own replaces the slots a save calls for
  // every record or field (WriterSlotsKept), a save writes its records from a plan made once
  // after the header: per entry the bytes of its start and end tags and where its value lies
  // in the record. It writes exactly the bytes those slots would.
  struct PlanEntry {
    writer::PlanKind kind{};         // how the entry is written (writer_plan.cpp)
    LONG x = 0;                      // entry number
    const std::byte* bytes = nullptr;  // the value's bytes in the record buffer
    std::uint32_t size = 0;
    std::uint32_t open_at = 0, open_size = 0;    // start tag in plan_tags_
    std::uint32_t close_at = 0, close_size = 0;  // end tag in plan_tags_
  };
  bool WriterSlotsKept() const { return !ReplacedByClass().writer_slots; }
  // Makes the plan for the bound record as the header left _Indent; false when the save
  // must go through the slots (a replaced slot, groups, an open group level).
  bool MakeRecordPlan(LONG p_RecordBoundaryLen, LONG p_RecordBoundaryLenAttr);
  // Writes the current record from the plan, as WriteRecord would.
  void WriteRecordFromPlan();
  // After the last record written from the plan: CurrentField (and a view's F and R) as
  // WriteRecord would have left them.
  void FinishPlannedRecords();
  std::vector<PlanEntry> plan_;
  std::string plan_tags_;               // every tag's bytes, then kPlanSlack blanks
  std::uint32_t plan_record_open_ = 0;  // the record element's start tag: at 0, this long
  std::uint32_t plan_record_open_head_ = 0;  // its bytes before the '>'
  std::uint32_t plan_record_close_at_ = 0, plan_record_close_size_ = 0;
  std::size_t plan_record_bytes_ = 0;   // room a record can need, slack included
  LONG plan_last_pointed_ = 0;          // the last entry WriteRecord points CurrentField at,
  LONG plan_last_element_ = 0;          // and the element
  bool plan_extras_ = false;            // a table's memos and blobs follow the fields
  // Set when the output buffer could not grow during a save; the driver then fails.
  bool output_failed_ = false;

  // ---- Record-set utilities' work state and helpers (recordset*.cpp) ------------------------

  template <class T>
  friend class Constructed;
};

// Whether T keeps every writer slot that a save calls per record or per field as ZeltXML
// declares it (no class from ZeltXML down to T declares one of them again): such an object
// may have its records written from the save's plan (see WriterSlotsKept).
template <class T>
inline constexpr bool kKeepsWriterSlots = requires {
  { &T::SaveCurrentFieldToXML } -> std::same_as<void (ZeltXML::*)(LONG, LONG)>;
  { &T::_WriteStartTag } -> std::same_as<void (ZeltXML::*)(LONG, LONG, LONG)>;
  { &T::_WriteEndTag } -> std::same_as<void (ZeltXML::*)(LONG, LONG, LONG)>;
  { &T::_WriteCurrentField } -> std::same_as<void (ZeltXML::*)(LONG)>;
  { &T::ValidateRecord } -> std::same_as<LONG (ZeltXML::*)()>;
  { &T::SaveBinButDontClose } -> std::same_as<LONG (ZeltXML::*)()>;
};

namespace declared {
// A pointer to a member function of ZeltXML with the signature F. `ZeltMember<F>{&T::Op}`
// is well-formed only when T::Op (of that signature) is ZeltXML's own declaration: one that
// a class between ZeltXML and T declares again has that class's pointer type, which does
// not convert to ZeltXML's.
template <class F>
using ZeltMember = F ZeltXML::*;
}  // namespace declared

// Whether T keeps ZeltXML's own tag operations (_RemovePrefix and the name editors it
// calls, _IsBoundary, IsGroup), its SetFieldPointer, and both of its AssignField.
template <class T>
inline constexpr bool kKeepsReaderTags = requires {
  declared::ZeltMember<void(std::string&)>{&T::_RemovePrefix};
  declared::ZeltMember<void(std::string&)>{&T::RemovePrefixInString};
  declared::ZeltMember<void(std::string&)>{&T::_ReplaceColonsInString};
  declared::ZeltMember<LONG(LONG, std::string_view)>{&T::_IsBoundary};
  declared::ZeltMember<LONG(std::string_view)>{&T::IsGroup};
};
template <class T>
inline constexpr bool kKeepsFieldMatch = requires {
  declared::ZeltMember<LONG(std::string_view)>{&T::SetFieldPointer};
};
template <class T>
inline constexpr bool kKeepsFieldAssign = requires {
  declared::ZeltMember<LONG(LONG, LONG)>{&T::AssignField};
  declared::ZeltMember<void(std::string_view)>{&T::AssignField};
};

// Whether T keeps ZeltXML's own InsertFileRecord and UpdateFileRecord: a load in update mode
// may then store its records in batches that the table merges by primary key.
template <class T>
inline constexpr bool kKeepsStores = requires {
  declared::ZeltMember<void()>{&T::InsertFileRecord};
  declared::ZeltMember<void()>{&T::UpdateFileRecord};
};

// What an object of class T replaces, computed from T's declarations alone.
template <class T>
inline constexpr ReplacedOperations kReplacedOperations = {
    .tags = !kKeepsReaderTags<T>,
    .match = !kKeepsFieldMatch<T>,
    .assign = !kKeepsFieldAssign<T>,
    .writer_slots = !kKeepsWriterSlots<T>,
    .stores = !kKeepsStores<T>,
    .others = !std::is_same_v<T, ZeltXML>,
};

// Declares an object of a class derived from ZeltXML so that its own Constructor() runs as
// the last step of construction, and its fast paths are those its class declares:
//   zelt::Constructed<MyXml> xml;
template <class T>
class Constructed final : public T {
 public:
  template <class... Args>
  explicit Constructed(Args&&... args) : T(std::forward<Args>(args)...) {
    this->declared_operations_ = kReplacedOperations<T>;
    this->operations_declared_ = true;
    this->constructor_ran_ = true;
    this->Constructor();
    this->constructed_longs_.clear();
    this->constructed_texts_.clear();
  }
};

}  // namespace zelt

#endif  // STRATUS_MAPPER_ZELT_XML_H_
