// The only file of the project that includes system headers.
#include "platform/os.h"
#include "platform/access.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

const int kErrNoEntry = ENOENT;
const int kErrNoSpace = ENOSPC;
const int kErrIo = EIO;
const int kErrAccess = EACCES;
const int kErrNoMemory = ENOMEM;
const int kErrExists = EEXIST;
const int kErrInvalid = EINVAL;
const int kErrWouldBlock = EAGAIN;
const int kErrInterrupted = EINTR;
const int kErrReadOnlyFs = EROFS;

namespace {

// Written only through Failed(), so a successful call leaves the previous number standing; as with
// errno, read it only after a failure.
thread_local int tls_last_error = 0;
thread_local std::string tls_dl_error;

// The hook is read on every call, so its presence is a lock-free flag; the function itself
// is copied out under the mutex only when one is installed.
std::atomic<bool> g_has_hook{false};
std::mutex g_hook_mutex;
std::shared_ptr<const FaultHook> g_hook;
// Bytes that File::Write may still write, counted over all files together; -1 means no limit.
std::atomic<std::int64_t> g_write_limit{-1};

// Hands its argument back, so that a failure can be recorded and returned in one expression.
int Failed(int error) {
  tls_last_error = error;
  return error;
}

// The errno the hook wants `op` to fail with, 0 to go on.
int InjectedFault(Op op, std::string_view path) {
  // This acquire pairs with the release store in SetFaultHook: a thread that sees the flag set
  // also sees what was written before it.
  if (!g_has_hook.load(std::memory_order_acquire)) return 0;
  std::shared_ptr<const FaultHook> hook;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    hook = g_hook;
  }
  // Called outside the mutex, so a hook may itself call SetFaultHook without deadlock. The local
  // shared_ptr keeps the function alive if another thread replaces it meanwhile.
  return hook && *hook ? (*hook)(op, path) : 0;
}

// Bytes a write of `size` may write before the limit; sets *full when it is cut short.
std::size_t TakeFromWriteLimit(std::size_t size, bool* full) {
  *full = false;
  std::int64_t left = g_write_limit.load(std::memory_order_relaxed);
  // With 10 bytes left, a write of 6 takes 6 and leaves 4; the next write of 6 takes 4, leaves 0
  // and sets *full. A negative value skips the loop and allows the whole size.
  while (left >= 0) {
    const auto want = static_cast<std::int64_t>(size);
    const std::int64_t take = want < left ? want : left;
    // When another thread changed the limit first, the exchange fails and reloads `left`, so the
    // share is worked out again from the current value. No byte of the limit is given out twice.
    if (g_write_limit.compare_exchange_weak(left, left - take)) {
      *full = take < want;
      return static_cast<std::size_t>(take);
    }
  }
  return size;
}

int ToOpenFlags(unsigned flags) {
  int result = 0;
  // Compared with the whole mask, so a value holding just some of its bits falls through to the
  // tests below.
  if ((flags & kReadWrite) == kReadWrite) {
    result = O_RDWR;
  } else if (flags & kWrite) {
    result = O_WRONLY;
  } else {
    result = O_RDONLY;
  }
  if (flags & kCreate) result |= O_CREAT;
  if (flags & kTruncate) result |= O_TRUNC;
  if (flags & kAppend) result |= O_APPEND;
  if (flags & kExclusive) result |= O_EXCL;
  // Close-on-exec keeps descriptors out of programs started by exec. An inherited one would share
  // the open file description and so keep its range locks alive.
  return result | O_CLOEXEC;
}

}  // namespace

int LastSystemError() { return tls_last_error; }

std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text;
}

void SetFaultHook(FaultHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  // Must be taken before the move below, which may leave `hook` empty.
  const bool has = static_cast<bool>(hook);
  // A call that has already copied the old hook may still run it after this function has returned.
  g_hook = has ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
  g_has_hook.store(has, std::memory_order_release);
}

void SetWriteLimit(std::int64_t bytes) { g_write_limit.store(bytes < 0 ? -1 : bytes); }

FaultScope::FaultScope(FaultHook hook, std::int64_t write_limit) {
  SetFaultHook(std::move(hook));
  SetWriteLimit(write_limit);
}

// Removes the hook and the limit instead of restoring earlier ones, so scopes do not nest: the end
// of an inner scope also ends the faults of the outer one.
FaultScope::~FaultScope() {
  SetFaultHook(nullptr);
  SetWriteLimit(-1);
}

// ---- File -----------------------------------------------------------------------------------

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The result of this close is dropped; call Close() first where a late write error matters.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<File> File::Open(std::string_view path, unsigned flags) {
  Result<File> result;
  if (int fault = InjectedFault(Op::Open, path)) {
    result.error = Failed(fault);
    return result;
  }
  const std::string name(path);
  int fd;
  do {
    // The mode counts only when the call creates the file, and the process's umask then takes bits
    // away from it.
    fd = ::open(name.c_str(), ToOpenFlags(flags), 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = Failed(errno);
  } else {
    // The path goes along with the descriptor because later calls on the File name it to the fault
    // hook.
    result.value = File(fd, name);
  }
  return result;
}

// Reads `size` bytes into `buffer` by calls of read_some(out, count, done) (one read(2) or
// pread(2) of `count` bytes into `out`, `done` bytes in), until all are there, the end of the
// file or an error; interrupted calls are retried.
namespace {

// For 100 bytes, reads of 60 and 40 give {100, 0}; 60 followed by end of file gives {60, 0}. A
// short count without an error therefore means end of file, and an error still comes with the
// bytes read before it.
template <typename ReadSome>
Result<std::size_t> ReadFully(void* buffer, std::size_t size, ReadSome read_some) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read_some(out + done, size - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, Failed(errno)};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {done, 0};
}

}  // namespace

Result<std::size_t> File::Read(void* buffer, std::size_t size) {
  if (int fault = InjectedFault(Op::Read, path_)) return {0, Failed(fault)};
  return ReadFully(buffer, size, [&](char* out, std::size_t count, std::size_t) {
    return ::read(fd_, out, count);
  });
}

Result<std::size_t> File::ReadAt(void* buffer, std::size_t size, std::int64_t offset) {
  if (int fault = InjectedFault(Op::Read, path_)) return {0, Failed(fault)};
  return ReadFully(buffer, size, [&](char* out, std::size_t count, std::size_t done) {
    // pread leaves the file position alone, so `done` has to be added by hand: at offset 4096 with
    // 60 bytes in, the next call reads from 4156.
    return ::pread(fd_, out, count, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
  });
}

Result<std::size_t> File::Write(const void* data, std::size_t size) {
  if (int fault = InjectedFault(Op::Write, path_)) return {0, Failed(fault)};
  bool full = false;
  // The share is deducted before anything is written and is not given back if the system's own
  // write fails later.
  const std::size_t allowed = TakeFromWriteLimit(size, &full);
  const auto* in = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < allowed) {
    const ssize_t n = ::write(fd_, in + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, Failed(errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  // Behaves like a disk filling up: with 30 bytes left, a write of 100 puts 30 in the file and
  // returns {30, ENOSPC}.
  if (full) return {done, Failed(ENOSPC)};
  return {done, 0};
}

Result<std::int64_t> File::Size() const {
  if (int fault = InjectedFault(Op::Size, path_)) return {0, Failed(fault)};
  struct stat info;
  if (::fstat(fd_, &info) != 0) return {0, Failed(errno)};
  return {static_cast<std::int64_t>(info.st_size), 0};
}

// Returns the new position counted from the start of the file, so Seek(0, Whence::Current) just
// tells where it is.
Result<std::int64_t> File::Seek(std::int64_t offset, Whence whence) {
  if (int fault = InjectedFault(Op::Seek, path_)) return {0, Failed(fault)};
  const int how = whence == Whence::Begin ? SEEK_SET : whence == Whence::Current ? SEEK_CUR
                                                                                 : SEEK_END;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), how);
  if (at < 0) return {0, Failed(errno)};
  return {static_cast<std::int64_t>(at), 0};
}

Status File::Sync() {
  if (int fault = InjectedFault(Op::Fsync, path_)) return {Failed(fault)};
  if (::fsync(fd_) != 0) return {Failed(errno)};
  return {};
}

Status File::Close() {
  if (fd_ < 0) return {};
  // Given up before anything can fail, so a second Close() or the destructor cannot close a number
  // the system has since handed to another file.
  const int fd = std::exchange(fd_, -1);
  const int fault = InjectedFault(Op::Close, path_);
  // close() is never retried: on Linux the descriptor is gone even when it fails.
  const int rc = ::close(fd);
  // Looked at only after the real close, so an injected failure does not leak the descriptor.
  if (fault) return {Failed(fault)};
  if (rc != 0 && errno != EINTR) return {Failed(errno)};
  return {};
}

// ---- Byte-range locks -----------------------------------------------------------------------

namespace {

// Offsets count from the start of the file. For fcntl a length of 0 means up to the end of the
// file, however far it grows.
struct flock RangeOf(std::int64_t offset, std::int64_t length, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;  // required by the OFD commands
  return range;
}

}  // namespace

Status LockRange(const File& file, std::int64_t offset, std::int64_t length, LockKind kind,
                 bool wait) {
  if (int fault = InjectedFault(Op::Lock, file.path())) return {Failed(fault)};
  struct flock range =
      RangeOf(offset, length, kind == LockKind::kExclusive ? F_WRLCK : F_RDLCK);
  int rc;
  do {
    // OFD locks belong to the open file description, not to the process. Two Files opened
    // separately on one path therefore exclude each other even within a process, and closing one
    // does not drop the other's locks.
    rc = ::fcntl(file.fd(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
  } while (rc != 0 && errno == EINTR);
  // A range held by someone else may be reported as EACCES or EAGAIN; folding them leaves callers
  // a single number to test, kErrWouldBlock.
  if (rc != 0) return {Failed(errno == EACCES ? EAGAIN : errno)};
  return {};
}

Status UnlockRange(const File& file, std::int64_t offset, std::int64_t length) {
  if (int fault = InjectedFault(Op::Lock, file.path())) return {Failed(fault)};
  struct flock range = RangeOf(offset, length, F_UNLCK);
  if (::fcntl(file.fd(), F_OFD_SETLK, &range) != 0) return {Failed(errno)};
  return {};
}

Result<bool> RangeLockedByOthers(const File& file, std::int64_t offset, std::int64_t length,
                                 LockKind kind) {
  if (int fault = InjectedFault(Op::Lock, file.path())) return {false, Failed(fault)};
  struct flock range =
      RangeOf(offset, length, kind == LockKind::kExclusive ? F_WRLCK : F_RDLCK);
  // The kernel overwrites `range` with a lock that stands in the way, or sets its type to F_UNLCK
  // when there is none. Locks held through this same open file description do not count, and for a
  // shared `kind` only exclusive ones do.
  if (::fcntl(file.fd(), F_OFD_GETLK, &range) != 0) return {false, Failed(errno)};
  return {range.l_type != F_UNLCK, 0};
}

// ---- Paths ----------------------------------------------------------------------------------

Status SyncDirectory(std::string_view directory) {
  if (int fault = InjectedFault(Op::Fsync, directory)) return {Failed(fault)};
  // An empty name stands for the current directory, as for a file given without a folder.
  const std::string name(directory.empty() ? std::string_view(".") : directory);
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {Failed(errno)};
  const int rc = ::fsync(fd);
  // Saved at once, since the close below may overwrite errno.
  const int error = rc != 0 ? errno : 0;
  ::close(fd);
  if (error) return {Failed(error)};
  return {};
}

Status Rename(std::string_view from, std::string_view to) {
  // The hook is told only the old name, so a fault meant for the target has to be matched by its
  // source.
  if (int fault = InjectedFault(Op::Rename, from)) return {Failed(fault)};
  const std::string source(from);
  const std::string target(to);
  if (::rename(source.c_str(), target.c_str()) != 0) return {Failed(errno)};
  return {};
}

Status Unlink(std::string_view path) {
  if (int fault = InjectedFault(Op::Unlink, path)) return {Failed(fault)};
  const std::string name(path);
  if (::unlink(name.c_str()) != 0) return {Failed(errno)};
  return {};
}

Status Truncate(std::string_view path, std::int64_t size) {
  // Asks the hook as a write does, but the write limit is not consulted. A `size` beyond the
  // present end extends the file with zero bytes.
  if (int fault = InjectedFault(Op::Write, path)) return {Failed(fault)};
  const std::string name(path);
  if (::truncate(name.c_str(), static_cast<off_t>(size)) != 0) return {Failed(errno)};
  return {};
}

namespace {

// Follows symbolic links, so a link whose target is gone fails with ENOENT like a missing file.
Result<struct stat> Stat(std::string_view path) {
  Result<struct stat> result;
  if (int fault = InjectedFault(Op::Stat, path)) {
    result.error = Failed(fault);
    return result;
  }
  const std::string name(path);
  if (::stat(name.c_str(), &result.value) != 0) result.error = Failed(errno);
  return result;
}

// Whether access() grants `mode` on `path`.
bool Grants(std::string_view path, int mode) {
  if (int fault = InjectedFault(Op::Stat, path)) {
    (void)Failed(fault);
    return false;
  }
  const std::string name(path);
  // access() judges by the real user and group, not the effective ones that open() uses.
  if (::access(name.c_str(), mode) == 0) return true;
  (void)Failed(errno);
  return false;
}

}  // namespace

bool MayWrite(std::string_view path) { return Grants(path, W_OK); }

// Changing entries takes search permission as well as write permission on the folder.
bool MayWriteInto(std::string_view folder) { return Grants(folder, W_OK | X_OK); }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

Result<bool> SameFile(const File& file, std::string_view path) {
  auto named = Stat(path);
  if (!named.ok()) {
    // A missing path is an answer, not a failure, though LastSystemError() has been set to ENOENT
    // by then.
    if (named.error == ENOENT) return {false, 0};
    return {false, named.error};
  }
  struct stat open_file;
  if (::fstat(file.fd(), &open_file) != 0) return {false, Failed(errno)};
  // Inode numbers are unique only within one file system, so the device must match too. The result
  // turns false once another file has been renamed over `path`.
  return {open_file.st_dev == named.value.st_dev && open_file.st_ino == named.value.st_ino, 0};
}

Status CopyModeAndOwner(const File& file, std::string_view from) {
  auto source = Stat(from);
  // With no file to copy from, the target keeps its own mode and owner and the call succeeds.
  if (!source.ok()) return source.error == ENOENT ? Status{} : Status{source.error};
  struct stat target;
  if (::fstat(file.fd(), &target) != 0) return {Failed(errno)};
  const uid_t uid = source.value.st_uid;
  const gid_t gid = source.value.st_gid;
  if (uid != target.st_uid || gid != target.st_gid) {
    // Only a privileged process may give a file away; anyone may pass it to one of their
    // own groups. Whatever is refused stays as the new file has it.
    if (::fchown(file.fd(), uid, gid) != 0 && gid != target.st_gid) {
      (void)::fchown(file.fd(), static_cast<uid_t>(-1), gid);
    }
  }
  // After the owner: a change of owner may clear the set-id bits.
  const mode_t mode = source.value.st_mode & 07777;
  if (::fchmod(file.fd(), mode) != 0) return {Failed(errno)};
  return {};
}

Status SetMode(const File& file, unsigned mode) {
  // Unlike the mode given to open(), this one is not reduced by the umask.
  if (::fchmod(file.fd(), static_cast<mode_t>(mode & 07777)) != 0) return {Failed(errno)};
  return {};
}

// Any failure of stat counts as no, including a folder on the way that may not be searched.
bool Exists(std::string_view path) { return !path.empty() && Stat(path).ok(); }

bool IsDirectory(std::string_view path) {
  if (path.empty()) return false;
  auto info = Stat(path);
  return info.ok() && S_ISDIR(info.value.st_mode);
}

Result<std::int64_t> FileSize(std::string_view path) {
  auto info = Stat(path);
  if (!info.ok()) return {0, info.error};
  return {static_cast<std::int64_t>(info.value.st_size), 0};
}

Status MakeDirectory(std::string_view path) {
  if (int fault = InjectedFault(Op::MakeDir, path)) return {Failed(fault)};
  const std::string name(path);
  if (::mkdir(name.c_str(), 0755) != 0) return {Failed(errno)};
  return {};
}

namespace {
// Nothing sets this back to false: after the first signal, every later ReadUnlessInterrupted fails
// at once.
std::atomic<bool> g_interrupted{false};
// A handler may interrupt the very thread that holds a lock, so an atomic built on a lock could
// deadlock here.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void NoteInterrupt(int) { g_interrupted.store(true, std::memory_order_relaxed); }
}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // Most interrupted calls are resumed by the kernel, so the rest of the program sees few EINTR
  // results. poll() is not resumed even so.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return g_interrupted.load(std::memory_order_relaxed); }

Result<std::size_t> ReadUnlessInterrupted(int fd, void* buffer, std::size_t size) {
  for (;;) {
    if (Interrupted()) return {0, Failed(EINTR)};
    struct pollfd ready {};
    ready.fd = fd;
    ready.events = POLLIN;
    // The timeout bounds the delay when the signal lands on another thread or just before poll()
    // starts; neither would wake this call.
    const int polled = ::poll(&ready, 1, kInterruptPollMilliseconds);
    if (polled < 0 && errno != EINTR) return {0, Failed(errno)};
    // Timeout or a signal: go back and look at the flag.
    if (polled <= 0) continue;
    const ssize_t got = ::read(fd, buffer, size);
    // Returns whatever one read gives, without filling the buffer; 0 means end of input.
    if (got >= 0) return {static_cast<std::size_t>(got), 0};
    if (errno != EINTR && errno != EAGAIN) return {0, Failed(errno)};
  }
}

int ProcessId() {
  return static_cast<int>(::getpid());
}

Result<std::string> CurrentDirectory() {
  Result<std::string> result;
  if (int fault = InjectedFault(Op::CurrentDir, {})) {
    result.error = Failed(fault);
    return result;
  }
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      result.error = Failed(errno);
      return result;
    }
    // getcwd needs room for the whole path: 256 bytes, then 512, then 1024, until it fits.
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  result.value = std::move(buffer);
  return result;
}

void WriteStandardError(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Gives up silently and leaves LastSystemError() alone, as there is nowhere left to report
      // to.
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// ---- Memory ---------------------------------------------------------------------------------

void* Allocate(std::size_t size) {
  if (int fault = InjectedFault(Op::Alloc, {})) {
    Failed(fault);
    return nullptr;
  }
  // malloc(0) may return null, which callers would take for lack of memory, so one byte is
  // requested instead.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) Failed(ENOMEM);
  return p;
}

void Release(void* p) { std::free(p); }

// ---- Shared libraries -----------------------------------------------------------------------

Result<void*> DlOpen(std::string_view path) {
  if (int fault = InjectedFault(Op::DlOpen, path)) {
    tls_dl_error = "cannot open " + std::string(path) + ": " + SystemErrorText(fault);
    return {nullptr, Failed(fault)};
  }
  const std::string name(path);
  // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
  // the library's symbols from being used to resolve those of others.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() forgets its message once read; the copy lets DlError() be called repeatedly.
    const char* why = ::dlerror();
    tls_dl_error = why ? why : "dlopen failed";
    // dlopen sets no dependable errno, so EINVAL is returned for every cause and the reason is in
    // DlError().
    return {nullptr, Failed(EINVAL)};
  }
  tls_dl_error.clear();
  return {handle, 0};
}

void* DlSym(void* handle, const char* name) {
  if (int fault = InjectedFault(Op::DlSym, name ? std::string_view(name) : std::string_view())) {
    tls_dl_error = std::string("symbol not found: ") + (name ? name : "");
    Failed(fault);
    return nullptr;
  }
  if (handle == nullptr || name == nullptr) {
    tls_dl_error = "no library";
    Failed(EINVAL);
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(handle, name);
  // A symbol whose address is null also counts as not found; dlerror() then has no message and the
  // text is built here.
  if (symbol == nullptr) {
    const char* why = ::dlerror();
    tls_dl_error = why ? why : std::string("symbol not found: ") + name;
    Failed(EINVAL);
    return nullptr;
  }
  tls_dl_error.clear();
  return symbol;
}

void DlClose(void* handle) {
  if (handle != nullptr) ::dlclose(handle);
}

std::string DlError() { return tls_dl_error; }

}  // namespace platform
