// Tables (FILE): records of one layout stored in a table of an SQLite database file, or of
// a database on a PostgreSQL server.
//
// A table is declared in code: a record layout, the database file (NAME), the table's name
// inside the database, its keys, MEMO fields and BLOB fields.
//
//   rt::File customers(layout, "customers", "/data/shop.db");
//   customers.AddKey("BY_ID", {1}, rt::kKeyUnique | rt::kKeyPrimary);
//   customers.AddKey("BY_NAME", {2, 3});             // not unique
//   customers.AddMemo("NOTES", 4000);
//   customers.AddBlob("PHOTO");
//   rt::CREATE(customers);                            // makes the table if missing
//   rt::OPEN(customers, rt::kOpenShared);
//   rt::WHAT(customers.record(), 1).Assign("17");
//   rt::ADD(customers);
//
// The program works on the record buffer (record()) plus the memo and blob values: ADD
// stores them as a new record, GET / NEXT load a stored record into them, PUT writes them
// over the current record, DELETE removes the current record.
//
// Storage: one column per stored field, named after the field's label without its prefix
// (characters other than letters, digits and '_' become '_'; a name met twice gets '_' and
// the field number, and should that be taken too, a further '_' and a counter), plus
// ROWNO__, an INTEGER PRIMARY KEY AUTOINCREMENT that keeps the file order, and one index
// per key, named <table>_<key>. Order numbers are never given twice, not even after the
// highest record was deleted or an ADD rolled back, so a number names one record for good:
// PUT and DELETE reach the current record or, when it is gone, answer 33 and touch nothing.
// (Tables made before AUTOINCREMENT was used keep their numbers from reuse through the side
// table ROWNO__SEQ, made at their first ADD.) Plain fields map to
// INTEGER (BYTE .. ULONG), REAL (REAL, SREAL; a NaN or -0, which SQLite would not keep, is
// stored as a BLOB of its bytes), TEXT (STRING without its trailing blanks,
// CSTRING up to its zero byte, PSTRING its counted bytes, DECIMAL its exact decimal
// text) and BLOB (arrays: the bytes of all elements). A group has no column of its own
// (its members have), nor has a field declared OVER another (its bytes are the other
// field's). Memos are TEXT, blobs BLOB (every byte, zero bytes included). Values read
// back exactly: a STRING gets its blanks back, a CSTRING / PSTRING its zero bytes.
// "File order" (SET / NEXT) is the order in which the records were added.
//
// Names: the table, key, memo and blob names must be identifiers (a letter or '_', then
// letters, digits, '_'; at most 64 characters); memo and blob names must differ from the
// field columns. All SQL text is made from these names, quoted; every value travels as a
// bound parameter. NAME is only ever opened as a file (never as an SQLite URI).
//
// Server: a NAME that starts with "postgresql://" or "postgres://" is a connection URI as
// libpq takes it ("postgresql://user:password@host:port/database?param=value"); the table
// is then kept in that database, with the same services, codes and columns (internal
// pg_table.h tells the column types and how loads are batched). What differs: opens are
// announced to other sessions by advisory locks of the server; writers lock rows, not the
// database, so LOGOUT waits for nothing itself and its seconds are the longest any statement
// of the transaction waits for a row another session holds (1 second outside a
// transaction; then 32); inside a transaction the ADDs to a table without unique keys (and,
// with DeferAddChecks, to one with them) are sent in one stream, and a row the server
// refuses fails the call that ends the stream and the transaction; a STRING holding a zero byte, or
// bytes that are not text in the database's encoding, is refused (90). The password of the URI is
// never shown: messages and DisplayName() show the URI with "****" in its place (NAME() returns it
// as given).
//
// Connections: the tables of one database file opened by one thread share one SQLite
// connection, so that one transaction (transaction.h) covers them and a view (view.h) can
// join them; NAMEs that spell one file differently ("db/b.db", "db/./b.db") name one
// database. A database where it cannot be written (a folder or file without write
// permission, read-only media) is opened for reading only: OPEN with mode 0 reads it, other
// modes get 5. Each thread has its own connections; a table object is used by one thread at
// a time. Two threads or processes may use one database at once: a writer waits for
// another's lock up to the wait given to LOGOUT, else 1 second, then fails with 32.
//
// Errors: every operation sets the calling thread's error state (error.h) and returns the
// same code: 0, or
//   2  kFileNotFound       the database file or the table does not exist (OPEN)
//   5  kAccessDenied       writing to a table opened read only, a database file that can
//                          only be read, or an OPEN that the sharing of another OPEN of
//                          the same table, in this or another process, forbids
//  32  kFileLocked         another connection held its lock beyond the wait
//  33  kRecordNotAvailable NEXT past the last record; PUT / DELETE with no current record
//  35  kRecordNotFound     GET found no record with the buffer's key values
//  37  kFileNotOpen        the operation needs an open table
//  40  kDuplicateKey       ADD / PUT would give a unique key a second record
//  47  kInvalidRecordDeclaration  a mistake in the declaration, or a stored table whose
//                          columns do not match it
//  52  kAlreadyOpen        OPEN of an open table; declaring while open
//  90  kFileSystemError    the database file is damaged, or SQLite failed otherwise (the
//                          server refused a statement, the connection was lost); ERROR()
//                          then carries the database's message
// A failing operation leaves the record buffer as it was.
#ifndef STRATUS_RUNTIME_TABLE_H_
#define STRATUS_RUNTIME_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/any.h"
#include "runtime/group.h"
#include "runtime/layout.h"

namespace rt {

// OPEN modes: the low nibble is the access (0 read, 1 write, 2 read and write), the high
// nibble what other opens of the same table, in this or any other process, may do (0 or 4
// anything, 1 nothing, 2 only read, 3 only write). Between processes the open tables are
// announced by locks on the file "<NAME>-lock" next to the database, created on the first
// OPEN; the locks go with CLOSE or the death of the process.
inline constexpr int kOpenReadOnly = 0x00;   // 0: read only
inline constexpr int kOpenDenyWrite = 0x22;  // 34: read-write, others may only read
inline constexpr int kOpenShared = 0x42;     // 66: read-write, shared

// STATUS of a table opened with mode 0 (0 itself means closed).
inline constexpr int kStatusReadOnly = 0x40;

// Key flags for File::AddKey.
inline constexpr int kKeyUnique = 1;
inline constexpr int kKeyPrimary = 2;  // implies unique; at most one key per table

struct KeyInfo {
  std::string label;        // upper case
  std::vector<int> fields;  // field numbers of the record, in key order
  bool unique = false;
  bool primary = false;
};

class File {
 public:
  // A closed table of `layout` (not null) named `table_name` inside the database file
  // `name`. A bad table name is a declaration mistake (see declaration_error()).
  File(std::shared_ptr<const Layout> layout, std::string_view table_name,
       std::string_view name = {});
  ~File();  // closes the table
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // ---- Declaration (while closed) ------------------------------------------------------
  // Each returns 0 or sets and returns an error: 52 while open, 47 for a mistake (an
  // unknown field, a group, array or OVER field in a key, a second primary key, a bad or
  // repeated name, a memo of size 0). After a mistake the table cannot be created or
  // opened (47) until the declaration is fixed by a new File.

  // The database file (the NAME attribute). Any path; it is only ever opened as a file.
  int SetName(std::string_view name);
  // A key over the record fields `fields` (numbers, 1 = first), with kKey* flags.
  int AddKey(std::string_view label, std::vector<int> fields, int flags = 0);
  // A MEMO: text of at most `max_size` bytes (longer values are cut).
  int AddMemo(std::string_view label, std::uint32_t max_size);
  // A BLOB: bytes of any length.
  int AddBlob(std::string_view label);
  // What was wrong with the declaration; empty when nothing.
  const std::string& declaration_error() const { return declaration_error_; }

  // ---- Record buffer --------------------------------------------------------------------
  const Group& record() const { return record_.group(); }
  const Layout& layout() const { return *record_.layout(); }
  const std::shared_ptr<const Layout>& shared_layout() const { return record_.layout(); }
  const std::string& name() const { return name_; }
  const std::string& table_name() const { return table_name_; }
  bool is_open() const { return open_; }

  // ---- Properties -----------------------------------------------------------------------
  // Fields of the record (groups and their members counted), as Layout::field_count().
  int FieldCount() const;
  // Field n's label with prefix ("CUS:NAME"); -k: the label of the k-th memo (k <= memo
  // count) or of blob k - memo count. Empty for any other n.
  std::string_view FieldLabel(int n) const;
  // Field n's element count, 0 for a plain field. 0 for any n out of range.
  int FieldDimension(int n) const;
  // Bytes of one element of field n; memos: the declared maximum; blobs: 0.
  std::uint32_t FieldSize(int n) const;
  // "STRING", "CSTRING", "PSTRING", "BYTE", …, "GROUP"; "MEMO" / "BLOB" for -k; empty out
  // of range.
  std::string_view FieldTypeName(int n) const;
  // Whether field n is declared OVER another.
  bool FieldIsOver(int n) const;

  int MemoCount() const { return static_cast<int>(memos_.size()); }
  int BlobCount() const { return static_cast<int>(blobs_.size()); }
  // The value of memo or blob -k (k from 1; memos first, then blobs); empty otherwise.
  // Valid until the value changes.
  std::string_view Value(int n) const;
  // Sets memo or blob -k (a memo is cut to its maximum). Returns false when n names none.
  bool SetValue(int n, std::string_view value);

  int KeyCount() const { return static_cast<int>(keys_.size()); }
  // Key n (1 <= n <= KeyCount()).
  const KeyInfo& Key(int n) const { return keys_[static_cast<std::size_t>(n - 1)]; }
  bool KeyIsPrimary(int n) const { return n >= 1 && n <= KeyCount() && Key(n).primary; }
  // Number of the primary key, 0 when there is none.
  int PrimaryKey() const;

  // The storage driver's columns and open state (internal to the table layer; null while
  // closed).
  struct Column;
  struct Driver;
  Driver* driver() const { return driver_.get(); }

 private:
  friend int CREATE(File&);
  friend int OPEN(File&, int);
  friend int CLOSE(File&);
  friend int STATUS(const File&);
  friend std::int64_t RECORDS(File&);
  friend int ADD(File&);
  friend int PUT(File&);
  friend int GET(File&, int);
  friend int SET(File&);
  friend int NEXT(File&);
  friend int DELETE(File&);
  friend int EMPTY(File&);
  friend int CLEAR(File&);
  friend int LOGOUT(int, File&);
  friend class View;

  struct Extra {  // a memo or a blob
    std::string label;
    std::uint32_t max_size = 0;  // 0 for a blob
    std::string value;
  };
  int Mistake(std::string text);
  int CheckDeclarable();
  bool NameTaken(std::string_view label) const;
  const Extra* ExtraAt(int n) const;

  Record record_;
  std::string name_;
  std::string table_name_;
  std::vector<KeyInfo> keys_;
  std::vector<Extra> memos_;
  std::vector<Extra> blobs_;
  std::string declaration_error_;
  bool open_ = false;
  int mode_ = 0;
  std::unique_ptr<Driver> driver_;  // the connection and statements while open
};

// ---- Services (each sets ERRORCODE() and returns it) ------------------------------------

// Creates the database file when missing, the table and its key indexes when missing. An
// existing table is kept as it is, records and all. The table need not be open.
int CREATE(File& file);

// Opens the table with `mode` (above). 2 when the database file or the table is missing;
// 52 when already open.
int OPEN(File& file, int mode = kOpenDenyWrite);

// Closes the table (a closed one stays closed, no error). Ends a pending SET / NEXT.
int CLOSE(File& file);

// The mode the table was opened with, kStatusReadOnly for mode 0; 0 when closed.
int STATUS(const File& file);

// The number of records; 0 (and 37) when closed. The count is kept on the connection and
// counted again only after another connection has committed changes to the database. When
// the count fails (a lost connection, a statement timeout) the result is 0 and ERRORCODE()
// says why: a caller that takes 0 for "empty" checks ERRORCODE() first.
std::int64_t RECORDS(File& file);

// Adds the buffer, memos and blobs as a new record, which becomes the current record.
int ADD(File& file);

// Adds `count` records whose images (each the record's size) lie one after another at
// `images`, in that order, with the memos and blobs as they are: what `count` ADDs of them
// would store, the last one becoming the current record. The record buffer is left as it
// was. Returns 0, or the error of the first record refused, as its ADD would have failed;
// `*added` (when not null) is then the number of records stored before it, which stay as
// after so many ADDs, and the records from the refused one on are not added. A driver may
// store them with fewer statements than records (SQLite: several rows an INSERT).
int AddRecords(File& file, const std::byte* images, std::size_t count, std::size_t* added);

// Writes the buffer, memos and blobs over the current record (from GET, NEXT or ADD). 33
// when there is none, or when it has been deleted since (afterwards there is none). The
// current record added inside a transaction is forgotten when that transaction is rolled
// back.
int PUT(File& file);

// Loads the first record (in file order) whose fields of key `key` (1..KeyCount()) equal
// the buffer's and makes it current. 35 when there is none: buffer and current record
// are then unchanged. Strings compare without trailing blanks.
int GET(File& file, int key);

// Positions before the first record in file order; the next NEXT loads the first record.
int SET(File& file);

// Loads the next record in file order and makes it current; 33 past the last record (or
// without a SET). Records added after the SET may or may not be seen; a deleted current
// record does not disturb the sequence.
int NEXT(File& file);

// Deletes the current record; afterwards there is no current record (NEXT goes on).
int DELETE(File& file);

// Deletes every record of the table.
int EMPTY(File& file);

// Clears the record buffer (strings blank, numbers zero), memos and blobs.
int CLEAR(File& file);

// The database file's name (the NAME attribute).
std::string_view NAME(const File& file);

// The name as messages and logs may show it: NAME, but for a server URI without its password.
std::string DisplayName(const File& file);

// ---- Loads that stop at their first failure -------------------------------------------
// A loader that stores records inside its own transactions, and rolls a transaction back at
// its first failure, may let a table check the unique keys of its ADDs a batch at a time
// instead of one ADD at a time: the rows then go to the database in one stream.
enum class AddChecks : std::uint8_t {
  kEach,               // every ADD is checked before it returns (the default)
  kDeferred,           // inside a transaction an ADD may return 0 before its keys are checked
  kDeferredReplacing,  // as kDeferred, and an ADD whose primary key a record has (stored, or
                       // added earlier in the same transaction) writes its values over that
                       // record, which keeps its place in file order: what GET by the primary
                       // key, then PUT (or ADD when there is none) would do. The current
                       // record is then none.
};
// Asks `file` (open) to check its ADDs as `checks` says, from the next ADD on. Returns
// whether the table does (kEach always; the deferred forms only where the driver batches
// them: a server table, kDeferredReplacing only when its primary key is its one unique key).
// With a deferred form, a duplicate shows at a later call on the table's connection (an ADD,
// any other operation that must see the rows, COMMIT) as 40, ADDs of the table fail with it
// until the transaction ends, and COMMIT fails and rolls back. FailedAdd then says which ADD
// it was. Outside a transaction every ADD is checked at once.
[[nodiscard]] bool DeferAddChecks(File& file, AddChecks checks);
// After a deferred ADD failed (40): which ADD of `file` in the transaction it was, from 1
// for the transaction's first ADD to `file`; 0 when no deferred ADD failed in it. It is
// always one of the last kMostDeferredAdds ADDs: no more wait for their check.
std::int64_t FailedAdd(const File& file);
inline constexpr std::int64_t kMostDeferredAdds = 10000;
// Has the database take and check the ADDs to `file` that its driver still holds back (a
// batch streamed to a server, deferred checks), without ending the transaction, so that
// COMMIT has little left to do. A row refused fails this call as it would fail COMMIT, and
// the transaction with it (FailedAdd tells which ADD, for a duplicate). 0 when nothing is
// held back, as always in an SQLite file.
int SendAdds(File& file);

// Whether NEXT, from the first record to the last, reads `file` as it stood when the scan
// began, for as long as nothing else runs on the table's connection in between (an SQLite
// file: one statement reads the whole scan; not a server's table, read a page at a time).
// Such a scan ends where a count taken just before it would. False when the table is closed.
bool ScanSeesOneState(const File& file);

// Field reflection on the table's record (record_services.h).
std::string_view WHO(const File& file, int n);
Any WHAT(const File& file, int n, int k = 0);
bool ISGROUP(const File& file, int n);
int HOWMANY(const File& file, int n);
Group GETGROUP(const File& file, int n);

}  // namespace rt

#endif  // STRATUS_RUNTIME_TABLE_H_
