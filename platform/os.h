// The operating system, behind one small interface.
//
// This module is the only place in the project that includes system headers. Every call
// returns a small result value whose `error` is the system's error number (errno), 0 on
// success; the same number is also kept per thread and read back with LastSystemError(),
// which is the number messages quote as the system error.
//
// Tests inject faults here: a process-wide hook may fail any operation with an errno of
// its choice, and a write limit makes writes fail with ENOSPC once that many bytes have been
// written (a full disk). Injected failures look exactly like real ones to the caller.
//
// Thread safety: all functions may be called from any thread. The fault hook and the write
// limit are process-wide; set them only while no other thread uses this module.
#ifndef STRATUS_PLATFORM_OS_H_
#define STRATUS_PLATFORM_OS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// ---- Results ------------------------------------------------------------------------------

// Success or the errno of the failure.
struct [[nodiscard]] Status {
  int error = 0;
  bool ok() const { return error == 0; }
};

// A value, valid when `error` is 0.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  int error = 0;
  bool ok() const { return error == 0; }
};

// errno of the last failed call of this module on the calling thread (0 if none failed).
int LastSystemError();

// The errno values callers test for, so that no one above needs <cerrno> spellings that
// differ between systems.
extern const int kErrNoEntry;      // ENOENT
extern const int kErrNoSpace;      // ENOSPC
extern const int kErrIo;           // EIO
extern const int kErrAccess;       // EACCES
extern const int kErrNoMemory;     // ENOMEM
extern const int kErrExists;       // EEXIST
extern const int kErrInvalid;      // EINVAL
extern const int kErrWouldBlock;   // EAGAIN: a lock is held by someone else
extern const int kErrReadOnlyFs;   // EROFS
extern const int kErrInterrupted;  // EINTR: Interrupted() ended a wait

// The system's text for an errno ("No such file or directory").
std::string SystemErrorText(int error);

// ---- Fault injection ----------------------------------------------------------------------

enum class Op { Open, Read, Write, Seek, Size, Fsync, Close, Rename, Unlink, Stat, MakeDir,
                CurrentDir, Alloc, DlOpen, DlSym, Lock };

// Called before each operation with the path it concerns (for Rename the source; for the
// calls on an open File the path it was opened with; empty for Alloc). Returns 0 to let the operation run, or an errno to fail it with that number
// (nothing is done then, except that a failed Close still closes the descriptor).
using FaultHook = std::function<int(Op op, std::string_view path)>;

// Installs `hook` (an empty function removes it).
void SetFaultHook(FaultHook hook);

// After `bytes` more bytes have been written by File::Write, writes fail with ENOSPC; a
// write that crosses the limit writes the bytes that fit and then fails. -1 removes it.
void SetWriteLimit(std::int64_t bytes);

// Installs a hook and/or write limit for a scope and removes both at its end.
class FaultScope {
 public:
  explicit FaultScope(FaultHook hook, std::int64_t write_limit = -1);
  ~FaultScope();
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

// ---- Files --------------------------------------------------------------------------------

// Open flags, combined with |.
enum OpenFlags : unsigned {
  kRead = 1u,         // open for reading
  kWrite = 2u,        // open for writing
  kReadWrite = 3u,
  kCreate = 4u,       // create when missing (mode 0644 less the umask)
  kTruncate = 8u,     // empty an existing file
  kAppend = 16u,      // every write goes to the end
  kExclusive = 32u,   // with kCreate: fail with EEXIST when the file exists
};

enum class Whence { Begin, Current, End };

// An open file descriptor, closed when the object dies. Move-only.
class File {
 public:
  File() = default;
  explicit File(int fd, std::string path = {}) : fd_(fd), path_(std::move(path)) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` with `flags` (OpenFlags).
  static Result<File> Open(std::string_view path, unsigned flags);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The path given to Open (empty for a File made from a descriptor).
  const std::string& path() const { return path_; }

  // Reads up to `size` bytes at the current position; value = bytes read, 0 at the end.
  // Retries on EINTR; a short count only at the end of the file.
  Result<std::size_t> Read(void* buffer, std::size_t size);

  // Reads up to `size` bytes at `offset` without moving the position.
  Result<std::size_t> ReadAt(void* buffer, std::size_t size, std::int64_t offset);

  // Writes all `size` bytes (loops over partial writes). On failure value = bytes written.
  Result<std::size_t> Write(const void* data, std::size_t size);

  // Size of the file in bytes.
  Result<std::int64_t> Size() const;

  // Moves the position; value = the new position from the start.
  Result<std::int64_t> Seek(std::int64_t offset, Whence whence);

  // Flushes the file's data and metadata to the disk (fsync).
  Status Sync();

  // Closes now and reports the close's error; the object is then closed either way.
  Status Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// ---- Byte-range locks -----------------------------------------------------------------------
//
// Advisory locks on byte ranges of an open file, owned by the open file description (the
// Linux "OFD" locks): two File objects opened separately conflict even inside one process,
// a lock survives the closing of other descriptors of the same file, and every lock goes
// away when its File is closed or its process dies. They do not interact with the classic
// POSIX locks of other ranges, so a range far from the ones another user locks is private.
// Ranges may lie beyond the end of the file. Fault hook: Op::Lock.

enum class LockKind { kShared, kExclusive };

// Locks `length` bytes at `offset` (a lock already held by `file` on them is converted).
// Without `wait`, fails at once with kErrWouldBlock when another holder conflicts; with it,
// waits for the range.
Status LockRange(const File& file, std::int64_t offset, std::int64_t length, LockKind kind,
                 bool wait = false);

// Drops the locks `file` holds on `length` bytes at `offset`.
Status UnlockRange(const File& file, std::int64_t offset, std::int64_t length);

// Whether a lock of `kind` on the range would conflict with a lock held through another
// open file description (this process's included); nothing is locked.
Result<bool> RangeLockedByOthers(const File& file, std::int64_t offset, std::int64_t length,
                                 LockKind kind);

// Whether `path` names the very file `file` has open (same device and inode); false when
// nothing is at `path`. Fault hook: Op::Stat.
Result<bool> SameFile(const File& file, std::string_view path);

// Gives `file` the permission bits of the file at `from`, and its owner and group as far as
// this process may set them (an owner or group it may not give is left as it is). Nothing
// happens when nothing is at `from`. Fault hook: Op::Stat.
Status CopyModeAndOwner(const File& file, std::string_view from);

// Sets the permission bits of `file` to `mode` (e.g. 0600).
Status SetMode(const File& file, unsigned mode);

// Flushes a directory's entries to the disk (after a rename into it).
Status SyncDirectory(std::string_view directory);

// Renames `from` to `to`, replacing `to` atomically when it exists.
Status Rename(std::string_view from, std::string_view to);

// Removes a file.
Status Unlink(std::string_view path);

// Cuts (or extends with zeros) the file at `path` to `size` bytes. Fault hook: Op::Write.
Status Truncate(std::string_view path, std::int64_t size);

// Whether something exists at `path` (file or directory).
bool Exists(std::string_view path);

// Whether `path` is a directory.
bool IsDirectory(std::string_view path);

// Size of the file at `path`.
Result<std::int64_t> FileSize(std::string_view path);

// Creates one directory (mode 0755 less the umask).
Status MakeDirectory(std::string_view path);

// The current working directory, without a trailing "/" (except the root "/").
Result<std::string> CurrentDirectory();

// The calling process's id (a child made by fork has its own).
int ProcessId();

// ---- Interrupts ---------------------------------------------------------------------------

// From now on SIGINT and SIGTERM no longer end the process: they set a flag that long loops
// poll with Interrupted() and then wind down (roll back, close) and exit. Blocking reads and
// writes carry on after the signal (SA_RESTART). Calling it again does nothing more.
void CatchInterrupts();

// Whether SIGINT or SIGTERM arrived since CatchInterrupts(); false before it. Safe and cheap
// to call from any thread, as often as wanted.
bool Interrupted();

// Reads what is there, up to `size` bytes, from descriptor `fd` (0 for standard input); value
// 0 at the end. A wait for data (a pipe, a FIFO, a terminal) ends when Interrupted() is set
// (looked at every kInterruptPollMilliseconds): value 0 with error kErrInterrupted.
inline constexpr int kInterruptPollMilliseconds = 100;
Result<std::size_t> ReadUnlessInterrupted(int fd, void* buffer, std::size_t size);

// Writes text to standard error in one write (no buffering, lines never interleave).
void WriteStandardError(std::string_view text);

// ---- Memory -------------------------------------------------------------------------------

// malloc(size); nullptr when no memory is left (or when the hook fails Op::Alloc). Never 0
// bytes: a request for 0 gets 1 byte.
void* Allocate(std::size_t size);

// free(p); nullptr is fine.
void Release(void* p);

// ---- Shared libraries ---------------------------------------------------------------------

// dlopen(path, RTLD_NOW | RTLD_LOCAL); value nullptr on failure, with DlError() telling why
// (error is EINVAL then, or the hook's errno).
Result<void*> DlOpen(std::string_view path);

// dlsym(handle, name); nullptr when the symbol is missing (DlError() tells why).
void* DlSym(void* handle, const char* name);

// dlclose(handle); nullptr is fine.
void DlClose(void* handle);

// The text of the last dynamic-loading failure on this thread, empty when none.
std::string DlError();

}  // namespace platform

#endif  // STRATUS_PLATFORM_OS_H_
