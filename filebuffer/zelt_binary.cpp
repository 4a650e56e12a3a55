// zelt_binary.cpp - whole-file load, safe save through the temporary file, close.
//
// Errors set here (ErrorStr; "name" is _cFileName, "err" the system's error number):
//   -1   Load: "Error opening file (WinAPI Error = err) - could not load data. Filename = name"
//   -1   Save: "Error saving to disk (WinAPI Error = err) - could not create file. Filename = name"
//   -3   Load, Save: "No filename specified"
//   -5   Load: read failed / short read; Save: "Could not write ALL Data (only some) ..."
//   -6   Save: write failed; _Close: close failed while a failure was pending
//   -10  Load: no memory            -11  Load: neither the file nor its temporary file
//   -15  Load: no size              -104 _Close: archive open without the zip library
//   -108 _Close: the file could not be replaced by the temporary file (which stays)
//   -109 _Close: flushing to disk failed   -110 _Close: closing failed
//   -112, -113 _Close: closing an archive failed (zelt_zip.cpp closes archives)
#include "filebuffer/zelt_binary.h"

#include <cstdint>
#include <limits>
#include <string>

#include "filebuffer/internal/zip_internal.h"
#include "platform/files.h"
#include "platform/os.h"

namespace zelt {
namespace {

std::string ErrNumber(int err) {
  return std::to_string(err);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The folder that holds `path`: "." for a bare name, "/" for a file in the root.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

ZeltBinary::ZeltBinary() : _TmpExt(".tmp"), _ZipExt(".zip"), _ZipCompression(1) {}

ZeltBinary::~ZeltBinary() {
  ZeltLock lock(*this);
  _SaveIfDirtyOnDestruct();
  // An output still open here was never finished: it must not replace the file.
  if (_OpenWriteFlag != 0) {
    if (ZipUseZip != 0) {
      DiscardZipWrite();
    } else {
      AbandonWrite();
    }
  }
  if (_OpenReadFlag != 0) (void)_Close();
  if (DontDisposeOnDestruct == 0 && _MemoryAllocated != 0 && BinData != nullptr) _Free();
}

void ZeltBinary::_SaveIfDirtyOnDestruct() {
  if (destruct_save_done_) return;
  destruct_save_done_ = true;
  if (DirtyBit != 0) (void)Save();
}

// ---- names ---------------------------------------------------------------------------------

void ZeltBinary::Init(std::string_view p_FileName) {
  ZeltLock lock(*this);
  std::string folder = rt::CurrentDirectory();
  if (folder.empty()) folder = ".";
  if (folder.back() != '/') folder += '/';

  std::string name;
  if (StartsWith(p_FileName, "./") || StartsWith(p_FileName, ".\\")) {
    name = folder + std::string(p_FileName.substr(2));
  } else if (StartsWith(p_FileName, "../") || StartsWith(p_FileName, "..\\")) {
    name = folder + std::string(p_FileName);
  } else {
    name = std::string(p_FileName);
  }
  std::string cleaned = CleanFileName(name, 1);
  _cFileName = std::string(TrimRight(std::string_view(cleaned).substr(0, kFileNameSize)));
  // The temporary name is never cut: cut to the same width it could equal _cFileName,
  // and the file would then be written in place.
  _cFileNameTmp = Append == 0 ? _cFileName + std::string(TrimRight(_TmpExt)) : _cFileName;
  _ClearError();
  Log("Init", "fileName = " + std::string(TrimRight(p_FileName)) + " -- With Path=" + _cFileName);
  if (TrimRight(cleaned).size() > kFileNameSize) {
    Log("Init", "File name longer than " + std::to_string(kFileNameSize) + " characters was cut");
  }
  IsInited = 1;
}

std::string ZeltBinary::CleanFileName(std::string_view p_FileName, LONG p_Flag) {
  std::string result(p_FileName);
  if (DontCleanFileName != 0) return result;
  for (size_t i = 0; i < result.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(result[i]);
    if (c <= 20 || c == '?' || c == '*' || c == '"' || c == '<' || c == '>' || c == '|') {
      result[i] = ' ';
    } else if ((p_Flag & 1) != 0) {
      // Paths: "/" and "\" stay, and so does a drive letter's colon.
      if (c == ':' && i != 1) result[i] = ' ';
    } else if (c == '\\' || c == ':' || c == '/') {
      // A bare name: no path separator of either kind survives.
      result[i] = ' ';
    }
  }
  return result;
}

// ---- load ----------------------------------------------------------------------------------

LONG ZeltBinary::LoadFailure(LONG number, std::string_view text) {
  _SetError(number, text);
  Log("Load", ErrorStr);
  return Error;
}

LONG ZeltBinary::_FindLoadFile() {
  if (_cFileName.empty()) return LoadFailure(-3, "No filename specified");
  if (!rt::EXISTS(_cFileName)) {
    // A save that wrote its temporary file but did not get to replace the file. A
    // temporary file is complete; one that a writer still holds is being renamed by it.
    if (!rt::EXISTS(_cFileNameTmp) || TemporaryHeldByWriter()) {
      return LoadFailure(-11, "File not found. Filename = " + _cFileName);
    }
    (void)rt::RENAME(_cFileNameTmp, _cFileName);
  }
  return 0;
}

LONG ZeltBinary::_OpenLoadFile(platform::File& file) {
  auto opened = platform::File::Open(_cFileName, platform::kRead);
  if (!opened.ok()) {
    return LoadFailure(-1, "Error opening file (WinAPI Error = " + ErrNumber(opened.error) +
                               ") - could not load data. Filename = " + _cFileName);
  }
  file = std::move(opened.value);
  return 0;
}

LONG ZeltBinary::_ReadFailure(int err) {
  if (err != 0) {
    return LoadFailure(-5, "Error - Could not read Data (WinAPI Error = " + ErrNumber(err) +
                               "). Filename = " + _cFileName);
  }
  return LoadFailure(-5, "Error - Could not read ALL Data (only some was read). Filename = " +
                             _cFileName);
}

LONG ZeltBinary::Load(std::string_view p_FileName) {
  ZeltLock lock(*this);
  Init(p_FileName);
  return Load();
}

LONG ZeltBinary::Load() {
  ZeltLock lock(*this);
  _ClearError();
  if (_FindLoadFile() != 0) return Error;
  if (ZipUseZip != 0) return _UnzipToBinData();

  if (_OpenLoadFile(file_) != 0) return Error;
  _FileHandle = file_.fd();
  _OpenReadFlag = 1;

  auto size = file_.Size();
  if (!size.ok()) {
    (void)_Close();
    return LoadFailure(-15, "Could not get File Size of Filename = " + _cFileName);
  }
  if (size.value == 0) {
    (void)_Close();
    InstallLoadedBuffer(nullptr, 0, 0);
    return Error;
  }
  int64_t capacity = size.value + (_ExtraBufferSize > 0 ? _ExtraBufferSize : 0);
  char* buffer = nullptr;
  if (capacity <= std::numeric_limits<LONG>::max()) {
    buffer = static_cast<char*>(rt::Allocate(static_cast<size_t>(capacity)));
  }
  if (buffer == nullptr) {
    (void)_Close();
    return LoadFailure(-10, "Could not allocate memory. Filename = " + _cFileName);
  }
  auto read = file_.Read(buffer, static_cast<size_t>(size.value));
  if (!read.ok() || read.value != static_cast<size_t>(size.value)) {
    int err = read.error;
    (void)_Close();
    rt::Release(buffer);
    return _ReadFailure(err);
  }
  if (_Close() != 0) {
    rt::Release(buffer);
    return Error;
  }
  InstallLoadedBuffer(buffer, static_cast<LONG>(capacity), static_cast<LONG>(size.value));
  return Error;
}

void ZeltBinary::InstallLoadedBuffer(char* buffer, LONG capacity, LONG length) {
  if (_NoDirtyBitSetOnLoad == 0) DirtyBit = 0;
  if (_MemoryAllocated != 0 && BinData != nullptr) _Free();
  BinData = buffer;
  BinDataCapacity = buffer != nullptr ? capacity : 0;
  BinDataLen = length;
  _MemoryAllocated = buffer != nullptr ? 1 : 0;
}

// ---- save ----------------------------------------------------------------------------------

LONG ZeltBinary::SaveFailure(LONG number, std::string_view text) {
  _SetError(number, text);
  Log("Save", ErrorStr);
  return Error;
}

LONG ZeltBinary::Save(std::string_view p_FileName) {
  ZeltLock lock(*this);
  Init(p_FileName);
  return Save();
}

LONG ZeltBinary::Save() {
  ZeltLock lock(*this);
  _ClearError();
  if (_cFileName.empty()) return SaveFailure(-3, "No filename specified");
  if (ZipUseZip != 0) {
    std::string entry = ZipEntryNameFor(_cFileName, _ZipExt);
    if (entry.empty()) return _ZipBinDataToZip(_DontCloseNow);
    return _ZipBinDataToZip(_DontCloseNow, entry);
  }

  if (_OpenWriteFlag == 0) {
    platform::Result<platform::File> opened;
    opened.error = TakeWork();
    if (Append != 0) {
      // Appending writes the file itself at its end. In a folder where no work file can
      // be made the file's own lock keeps other appending writers out.
      if (opened.error == platform::kErrAccess || opened.error == platform::kErrReadOnlyFs) {
        opened.error = 0;
      }
      if (opened.ok())
        opened = platform::File::Open(_cFileNameTmp, platform::kWrite | platform::kCreate);
      if (opened.ok()) {
        platform::Status locked =
            platform::LockRange(opened.value, 0, 0, platform::LockKind::kExclusive);
        if (locked.error == platform::kErrWouldBlock) opened.error = locked.error;
      }
      if (opened.ok()) {
        auto end = opened.value.Seek(0, platform::Whence::End);
        if (!end.ok()) opened.error = end.error;
      }
    } else if (opened.ok()) {
      // The locked work file is emptied and written through a description of its own.
      opened = platform::File::Open(WorkFileName(), platform::kWrite | platform::kTruncate);
      if (opened.ok()) HideUnfinishedOutput();
    }
    if (!opened.ok()) {
      ReleaseWork();
      return SaveFailure(-1, "Error saving to disk (WinAPI Error = " + ErrNumber(opened.error) +
                                 ") - could not create file. Filename = " + _cFileName);
    }
    file_ = std::move(opened.value);
    _FileHandle = file_.fd();
    _OpenWriteFlag = 1;
  }

  if (BinDataLen > 0 && BinData != nullptr && BinDataLen <= BinDataCapacity) {
    auto written = file_.Write(BinData, static_cast<size_t>(BinDataLen));
    if (!written.ok()) {
      int err = written.error;
      AbandonWrite();
      if (written.value == 0) {
        return SaveFailure(-6, "Error - Could not write Data (WinAPI Error = " + ErrNumber(err) +
                                   "). Filename = " + _cFileName);
      }
      return SaveFailure(-5, "Error - Could not write ALL Data (only some) (wrote " +
                                 std::to_string(written.value) + " of " +
                                 std::to_string(BinDataLen) + ") Filename = " + _cFileName);
    }
  }
  if (_DontCloseNow == 0 && _Close() != 0) return Error;
  _ClearError();
  return 0;
}

// The name the output is written under until it is complete: the temporary name with
// ".part" added. Appending writers use it too (as their lock), so every writer of a file
// takes the same lock whatever its mode.
std::string ZeltBinary::WorkFileName() const {
  return _cFileName + std::string(TrimRight(_TmpExt)) + ".part";
}

// Opens the work file, creating it when missing, and locks it for this writer. A work file
// that is there already is either another writer's (locked: the save is refused) or one
// left by a writer that died (unlocked: it is reused). Returns 0 or the system's error.
int ZeltBinary::TakeWork() {
  const std::string work = WorkFileName();
  // The work file may be renamed or removed by its writer between our open and our lock;
  // the lock counts only while the name still leads to the locked file.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto opened = platform::File::Open(work, platform::kWrite | platform::kCreate);
    if (!opened.ok()) return opened.error;
    platform::Status locked =
        platform::LockRange(opened.value, 0, 0, platform::LockKind::kExclusive);
    // A file system without locks leaves the writer unlocked rather than unable to save.
    if (locked.error == platform::kErrWouldBlock) return locked.error;
    auto same = platform::SameFile(opened.value, work);
    if (!same.ok()) return same.error;
    if (!same.value) continue;
    writer_ = std::move(opened.value);
    work_named_ = true;
    return 0;
  }
  return platform::kErrWouldBlock;
}

// Gives up the work file: removes it while it still has the work name (an unfinished
// output, or an appending writer's lock) and drops the lock.
void ZeltBinary::ReleaseWork() {
  if (work_named_) (void)platform::Unlink(WorkFileName());
  work_named_ = false;
  (void)writer_.Close();
}

// While a file is being replaced its new contents are for the owner only; the file's own
// permissions are given at the end (a new version of a private file is never readable by
// others, and a work file left behind can always be reused by its owner).
void ZeltBinary::HideUnfinishedOutput() {
  if (platform::Exists(_cFileName)) (void)platform::SetMode(writer_, 0600);
}

// Whether a writer holds the temporary file: it is renaming it over the file right now.
bool ZeltBinary::TemporaryHeldByWriter() const {
  auto opened = platform::File::Open(_cFileNameTmp, platform::kRead);
  if (!opened.ok()) return false;
  auto held = platform::RangeLockedByOthers(opened.value, 0, 0, platform::LockKind::kShared);
  return held.ok() && held.value;
}

// Waits until no writer holds the temporary file. A writer holds it only between its two
// renames, so the wait is short; it keeps this writer's rename from replacing the other's
// temporary file before the other has renamed it over the file.
void ZeltBinary::WaitForTemporaryWriter() const {
  auto opened = platform::File::Open(_cFileNameTmp, platform::kRead);
  if (!opened.ok()) return;
  (void)platform::LockRange(opened.value, 0, 0, platform::LockKind::kShared, true);
}

// Closes the output after a failed write, so that nothing of it can replace the file.
void ZeltBinary::AbandonWrite() {
  (void)file_.Close();
  ReleaseWork();
  _FileHandle = 0;
  _OpenWriteFlag = 0;
}

// ---- free and close ------------------------------------------------------------------------

void ZeltBinary::_Free() {
  ZeltLock lock(*this);
  // Only a buffer this object allocated is released; someone else's is just let go.
  if (BinData != nullptr && _MemoryAllocated != 0) rt::Release(BinData);
  BinData = nullptr;
  BinDataCapacity = 0;
  BinDataLen = 0;
  _MemoryAllocated = 0;
}

bool ZeltBinary::_NewBinData(LONG p_Capacity) {
  ZeltLock lock(*this);
  if (p_Capacity < 0) return false;
  char* buffer = static_cast<char*>(rt::Allocate(static_cast<size_t>(p_Capacity)));
  if (buffer == nullptr) return false;
  if (_MemoryAllocated != 0 && BinData != nullptr) _Free();
  BinData = buffer;
  BinDataCapacity = p_Capacity;
  BinDataLen = 0;
  _MemoryAllocated = 1;
  return true;
}

LONG ZeltBinary::CloseFailure(LONG number, std::string_view text) {
  _SetError(number, text);
  Log("Close", ErrorStr);
  return Error;
}

LONG ZeltBinary::_Close() {
  ZeltLock lock(*this);
  bool writing = _OpenWriteFlag != 0;
  bool open = _OpenReadFlag != 0 || writing;
  if (ZipUseZip == 0 && !file_.is_open()) open = false;
  if (ZipUseZip != 0 && _ZipFileHandle == nullptr) open = false;

  if (open) {
    bool pending = Error != 0;
    LONG closed = ZipUseZip == 0 ? ClosePlainFile(writing, pending)
                                 : CloseArchive(writing, _OpenReadFlag != 0);
    if (closed == 0 && writing) {
      // After a failure the work file is dropped and the file keeps its old contents.
      if (!pending) (void)FinishReplace();
    }
  }
  // Tidy: nothing stays open, whatever happened; an unfinished output is removed.
  if (file_.is_open()) (void)file_.Close();
  ReleaseWork();
  _FileHandle = 0;
  _ZipFileHandle = nullptr;
  _OpenReadFlag = 0;
  _OpenWriteFlag = 0;
  zip_write_.reset();
  return Error;
}

// Returns 0 when the file was closed and the close may go on to replace the file.
LONG ZeltBinary::ClosePlainFile(bool writing, bool pending) {
  if (writing && ForceFileFlush != 0 && !pending) {
    platform::Status synced = file_.Sync();
    if (!synced.ok()) {
      CloseFailure(-109, "Could not flush data to file. (WinAPI Error = " +
                             ErrNumber(synced.error) + "). Filename = " + _cFileName);
      (void)file_.Close();
      ReleaseWork();
      return Error;
    }
  }
  platform::Status closed = file_.Close();
  if (!closed.ok()) {
    if (!pending) {
      CloseFailure(-110, "Could not close file. (WinAPI Error = " + ErrNumber(closed.error) +
                             "). Filename = " + _cFileName);
    } else {
      CloseFailure(-6, "Could not close (save) file. Filename = " + _cFileName);
    }
    if (writing) ReleaseWork();
    return Error;
  }
  return 0;
}

// Replaces _cFileName by the complete output: the work file becomes the temporary file,
// which then replaces the file. rename() replaces atomically, so there is no moment
// without a file; when the second rename fails the old file stays as it was and the
// complete temporary file beside it. An appending writer has nothing to rename.
LONG ZeltBinary::FinishReplace() {
  if (Append == 0) {
    std::string text = "Could not delete file (" + _cFileName + " before renaming " + _cFileNameTmp;
    // A new version keeps the permission bits and owner of the file it replaces.
    (void)platform::CopyModeAndOwner(writer_, _cFileName);
    WaitForTemporaryWriter();
    if (!platform::Rename(WorkFileName(), _cFileNameTmp).ok()) return CloseFailure(-108, text);
    work_named_ = false;
    if (_cFileName != _cFileNameTmp) {
      if (platform::IsDirectory(_cFileName)) return CloseFailure(-108, text);
      if (!platform::Rename(_cFileNameTmp, _cFileName).ok()) {
        // A Load may have finished the rename for us.
        auto promoted = platform::SameFile(writer_, _cFileName);
        if (!promoted.ok() || !promoted.value) return CloseFailure(-108, text);
      }
    }
  }
  if (ForceFileFlush != 0) {
    platform::Status synced = platform::SyncDirectory(FolderOf(_cFileName));
    if (!synced.ok()) {
      return CloseFailure(-109, "Could not flush data to file. (WinAPI Error = " +
                                    ErrNumber(synced.error) + "). Filename = " + _cFileName);
    }
  }
  DirtyBit = 0;
  return 0;
}

}  // namespace zelt
