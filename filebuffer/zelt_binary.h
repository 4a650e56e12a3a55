// zelt_binary.h - one whole file held in memory, written safely, optionally zipped.
//
// ZeltBinary reads a file into one buffer (`BinData`, `BinDataLen`) in one step and
// writes a buffer out safely. The output is written under the work name (the temporary
// name with ".part" added); only once it is complete and closed is it renamed to the
// temporary name (the file name with `_TmpExt` added) and from there over the file, each
// by an atomic rename. So a temporary file is always a complete one, and a Load that
// finds only the temporary file may finish the save by renaming it; a work file left by
// a killed writer is never loaded (the next writer reuses it). With `ForceFileFlush` the
// output is flushed to disk before the renames and its folder after them. With
// `_DontCloseNow` successive Save() calls add to one open output until `_Close`. With
// `Append` the file itself is written at its end. While a file is replaced its new
// version is readable by its owner only; a re-saved file then keeps its permission bits,
// and its owner and group as far as the process may set them.
//
// One writer per file: from its first Save() to its _Close a writer holds an exclusive
// lock on the work file (an open-file-description lock, so two objects of one process
// exclude each other, and a killed process leaves no lock). A second writer of the same
// file, in this process or another, fails with -1 at once and touches nothing; so does a
// writer in `Append` mode, which holds the same lock while it writes the file in place
// (and, where no work file can be made, a lock on the file itself).
// The lock moves with the file to the temporary name, so a Load never renames a
// temporary file that a writer is still renaming.
// With `ZipUseZip` the file is a zip archive holding the document as its first entry
// (zelt_zip.cpp); the zip library is found at run time through ZeltLinkDll.
//
// Every public operation holds the family's lock (ZeltLock) from start to every exit.
// Results are 0 or the negative error number, which is also left in `Error` with its
// text in `ErrorStr` (see the table in zelt_binary.cpp).
//
// Implementation: zelt_binary.cpp (file buffer), search_replace.cpp (SearchAndReplace),
// zelt_zip.cpp (zip archives).
//
// For derived classes (ZeltXML):
//   * Load() and Save() are replaced by the mapper's drivers; Load(name), Save(name) and
//     destruction call them through the virtual slot. A class that replaces Load() or
//     Save() needs `using ZeltBinary::Load; using ZeltBinary::Save;` to keep the
//     overloads with a file name visible.
//   * C++ cannot reach a derived Save() from a base destructor, so a class that replaces
//     Save() calls `_SaveIfDirtyOnDestruct()` first thing in its own destructor; the
//     save then runs only once.
//   * BinData is allocated with rt's Allocate and released with rt's Release; a derived
//     class that installs its own buffer uses _NewBinData() (or the same allocator and
//     sets _MemoryAllocated).
#ifndef STRATUS_FILEBUFFER_ZELT_BINARY_H_
#define STRATUS_FILEBUFFER_ZELT_BINARY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/zelt_base.h"
#include "base/zelt_link_dll.h"
#include "platform/os.h"

namespace zelt {

// The library that exports minizip's entry points; its handle also resolves zlib's
// crc32, adler32 and zlibVersion.
inline constexpr const char* ZipLibraryFile = "libminizip.so.1";

// Widths of the fixed texts of ZeltBinary.
inline constexpr size_t kFileNameSize = 255;     // _cFileName, _cFileNameTmp
inline constexpr size_t kZipPasswordSize = 255;  // ZipPassword
inline constexpr size_t kExtSize = 15;           // _TmpExt, _ZipExt
inline constexpr size_t kZipVersionSize = 23;    // _ZipVersion

struct ZipWriteState;  // an archive being written (zelt_zip.cpp)
struct ZipWriteStateDeleter {
  void operator()(ZipWriteState* state) const;
};

class ZeltBinary : public ZeltBase {
 public:
  // ZeltBase's construction, then _TmpExt ".tmp", _ZipExt ".zip", _ZipCompression 1.
  ZeltBinary();
  // If DirtyBit is set (and no derived destructor saved already): the virtual Save(),
  // result ignored. Then, unless DontDisposeOnDestruct, _Free() an owned BinData.
  ~ZeltBinary() override;

  // ---- members, in declaration order ----
  char* BinData = nullptr;         // the file's contents in memory (null: none)
  LONG BinDataCapacity = 0;        // capacity of BinData in bytes
  LONG BinDataLen = 0;             // bytes of BinData in use, from its start
  LONG IsInited = 0;               // set to 1 by Init
  LONG DirtyBit = 0;               // data changed since the last load or save
  LONG DontDisposeOnDestruct = 0;  // 1: destruction keeps BinData
  LONG ForceFileFlush = 0;         // 1: _Close forces written data to disk
  LONG Append = 0;                 // 1: Save adds to the end of the file, in place
  LONG ZipUseZip = 0;              // 1: the file is a zip archive
  LONG ZipDontShowMessages = 0;    // 1: no STOP when the zip library is missing
  std::string ZipPassword;         // entry password, empty for none (<= 255 chars); never logged
  // Largest entry a zip load expands, in bytes; 0 for no limit but the archive's own bounds.
  // An entry that declares more is refused (-129, naming it) before anything is allocated;
  // one that holds more than it declares fails its CRC.
  std::int64_t ZipMaxEntrySize = 0;
  LONG _NoDirtyBitSetOnLoad = 0;   // 1: a load leaves DirtyBit as it was
  LONG _ExtraBufferSize = 0;       // spare bytes a load allocates after the data
  std::string _TmpExt;             // ".tmp"
  std::string _ZipExt;             // ".zip"
  LONG _MemoryAllocated = 0;       // BinData was allocated by this object
  LONG _OpenReadFlag = 0;          // a file or archive is open for reading
  LONG _OpenWriteFlag = 0;         // a file or archive is open for writing
  LONG _FileHandle = 0;            // descriptor of the open plain file (0: none)
  std::string _cFileName;          // full file name worked out by Init (cut to 255 chars)
  std::string _cFileNameTmp;       // _cFileName & _TmpExt (never cut), or _cFileName when Append
  LONG _DontCloseNow = 0;          // 1: Save writes and leaves the output open
  LONG _ZipDllLoaded = 0;          // zip entry points available for this object
  std::string _ZipVersion;         // zlib's version text (<= 23 chars)
  void* _ZipFileHandle = nullptr;  // minizip handle of the open archive
  LONG _ZipCompression = 1;        // compression level, -1 to 9 (0: stored)
  std::unique_ptr<ZeltLinkDll> _LinkDll;  // made on first use of zip support
  LONG DontCleanFileName = 0;             // 1: CleanFileName returns names unchanged

  // ---- virtual slots, after ZeltBase's three ----
  // Works out _cFileName ("./x" and "../x" relative to the current directory) and
  // _cFileNameTmp, resets the error state, sets IsInited.
  virtual void Init(std::string_view p_FileName);
  // Reads _cFileName (or the first entry of the archive) into a new BinData. A missing
  // file whose temporary file exists is first completed by renaming it.
  virtual LONG Load();
  // Init(p_FileName), then the virtual Load(), under one lock.
  virtual LONG Load(std::string_view p_FileName);
  // Writes the first BinDataLen bytes of BinData to the output (or archive) and, unless
  // _DontCloseNow, finishes it with _Close.
  virtual LONG Save();
  // Init(p_FileName), then the virtual Save(), under one lock.
  virtual LONG Save(std::string_view p_FileName);
  // Replaces every occurrence of p_Find by p_Replace inside BinData's capacity.
  virtual LONG SearchAndReplace(std::string_view p_Find, std::string_view p_Replace);
  // p_FileName with characters that cannot stand in a file name blanked (same length).
  // "/" is the path separator here and stays; bit 0 of p_Flag keeps "\" and a drive colon.
  virtual std::string CleanFileName(std::string_view p_FileName, LONG p_Flag);
  // Releases BinData and empties it.
  virtual void _Free();
  // Closes whatever is open; after a write replaces the file with the temporary file.
  // Returns Error (0 on success).
  virtual LONG _Close();
  // Makes zip support available: 0, -1 (library or entry point missing), -2 (no linker).
  virtual LONG _ZipInit();
  // Writes BinData as (part of) the entry pXmlFileName of the archive being written.
  virtual LONG _ZipBinDataToZip(LONG p_DontCloseNow, std::string_view pXmlFileName = {});
  // Reads the first entry of the archive _cFileName into a new BinData.
  virtual LONG _UnzipToBinData();
  // CRC-32 of the first BinDataLen bytes of BinData (0 when empty or no zip support).
  virtual LONG _ZipBinDataCRC();

  // ---- helpers for the family (not virtual) ----
  // Replaces an owned BinData by a new uninitialised buffer of p_Capacity bytes
  // (BinDataLen 0, _MemoryAllocated 1). False, with BinData untouched, when no memory.
  bool _NewBinData(LONG p_Capacity);
  // The destruction save: runs the virtual Save() once if DirtyBit is set.
  void _SaveIfDirtyOnDestruct();
  // The first steps of Load() for a reader that reads the file itself (the mapper's
  // streamed load): _FindLoadFile checks that _cFileName is set and present (completing a
  // save that left only its temporary file); _OpenLoadFile opens it for reading into
  // `file`; _ReadFailure reports a failed read (err: the system's error number, 0 for a
  // file that ended early). Each returns 0 or the error number Load() would return, with
  // Error, ErrorStr and the log line that Load() leaves.
  LONG _FindLoadFile();
  LONG _OpenLoadFile(platform::File& file);
  LONG _ReadFailure(int err);

 private:
  LONG LoadFailure(LONG number, std::string_view text);
  LONG SaveFailure(LONG number, std::string_view text);
  LONG CloseFailure(LONG number, std::string_view text);
  void InstallLoadedBuffer(char* buffer, LONG capacity, LONG length);
  std::string WorkFileName() const;
  int TakeWork();
  void ReleaseWork();
  void HideUnfinishedOutput();
  bool TemporaryHeldByWriter() const;
  void WaitForTemporaryWriter() const;
  void AbandonWrite();
  LONG ClosePlainFile(bool writing, bool pending);
  LONG CloseArchive(bool writing, bool reading);
  LONG FinishReplace();
  void DiscardZipWrite();

  bool destruct_save_done_ = false;
  platform::File file_;  // the open plain file; _FileHandle mirrors its descriptor
  // The work file, locked, from the first Save() until the output is finished or dropped.
  platform::File writer_;
  bool work_named_ = false;  // writer_ still has the work name (not yet renamed)
  std::unique_ptr<ZipWriteState, ZipWriteStateDeleter> zip_write_;
};

namespace testing {
// Points the zip support at another library file (empty: back to ZipLibraryFile) and
// empties the process-wide entry-point slots, so the next _ZipInit looks them up again.
void SetZipLibraryFile(std::string_view path);
}  // namespace testing

}  // namespace zelt

#endif  // STRATUS_FILEBUFFER_ZELT_BINARY_H_
