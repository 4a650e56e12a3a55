// zelt_zip.cpp - the file buffer as a zip archive holding one document.
//
// The zip library (minizip over zlib) is found at run time through ZeltLinkDll; its
// entry points live in process-wide slots filled under the family's lock.
//
// A document written in several parts (Save() with _DontCloseNow) is one entry: the
// entry is opened by the first part that has data and finished by _Close.
//
// Entries with a password are written and read raw: the library's own traditional
// encryption is unusable (it reads zlib's CRC table with the wrong element width, so
// what it writes cannot be opened elsewhere and it refuses every password on reading).
// For those entries this file deflates and inflates with zlib's own functions and
// encrypts and decrypts with zip_crypto. Because the encryption header depends on the
// CRC of the whole document, the compressed data is collected in memory and written,
// encrypted, when the entry is finished.
//
// Reading checks what the library does not: the CRC of the data read, and a declared
// size that the compressed data could not expand to (deflate reaches about 1032:1, a
// stored entry cannot grow) is refused before anything is allocated for it.
//
// Errors (ErrorStr; "name" is _cFileName, "entry" the entry name read from the archive):
//   -1 "Error saving to disk - could not create file. Filename = name"
//   -101 "Error calling zipOpenNewFileInZip. Filename = name"
//   -102 "Error - Could not write Data. Filename = name"
//   -103 "Error calling zipCloseFileInZip. Filename = name"
//   -106 "Error. Could not load zip libraries"
//   -121 .. -129 reading, texts in _UnzipToBinData below; -129 also for a declared size
//   the entry cannot hold, -128 also for a CRC that does not match.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "filebuffer/zelt_binary.h"
#include "filebuffer/internal/zip_api.h"
#include "filebuffer/internal/zip_crypto.h"
#include "filebuffer/internal/zip_internal.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/stop.h"

namespace zelt {

using namespace zip;  // NOLINT: the library's names are this file's vocabulary

namespace {

constexpr const char* kSlotNames[kSlotCount] = {
    "zlibVersion",
    "zipOpen",
    "zipOpenNewFileInZip",
    "zipOpenNewFileInZip3",
    "crc32",
    "adler32",
    "zipWriteInFileInZip",
    "zipCloseFileInZipRaw",
    "zipCloseFileInZip",
    "zipClose",
    "unzOpen",
    "unzGetCurrentFileInfo",
    "unzOpenCurrentFilePassword",
    "unzReadCurrentFile",
    "unzCloseCurrentFile",
    "unzClose",
    "unzGetGlobalInfo",
    "zipOpenNewFileInZip4_64",
    "zipCloseFileInZipRaw64",
    "unzOpenCurrentFile2",
    "deflateInit2_",
    "deflate",
    "deflateEnd",
    "inflateInit2_",
    "inflate",
    "inflateEnd",
};

// Process-wide, filled only inside _ZipInit under the family's lock; never emptied
// (except by the test hook).
void* g_slots[kSlotCount] = {};
std::string& LibraryFile() {
  static std::string* file = new std::string(ZipLibraryFile);
  return *file;
}

template <typename Fn>
Fn Entry(Slot slot) {
  return reinterpret_cast<Fn>(g_slots[slot]);
}

bool SlotsReady(int first, int last) {
  for (int i = first; i < last; ++i) {
    if (i != kAdler32 && g_slots[i] == nullptr) return false;
  }
  return true;
}

// Every entry point that zip support needs (adler32 is looked up but not needed).
bool NeededSlotsReady() {
  return SlotsReady(0, kUnzGetGlobalInfo + 1);
}
// The entry points that entries with a password need besides those.
bool RawSlotsReady() {
  return SlotsReady(kZipOpenNewFileInZip4_64, kSlotCount);
}

// Entries carry 1 January 2004 00:00:00 and no attributes.
zip_fileinfo FixedFileInfo() {
  zip_fileinfo info{};
  info.tmz_date.tm_mday = 1;
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_year = 2004;
  return info;
}

// Deflate's best case: 258 bytes from two one-bit codes.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The most bytes `compressed` bytes of an entry of `method` can hold.
uint64_t MaxExpandedSize(uint64_t compressed, unsigned long method) {
  if (method == 0) return compressed;
  return compressed * kMaxDeflateRatio + kMaxDeflateRatio;
}

uint32_t Crc32(const void* data, uint64_t size) {
  auto crc32 = Entry<crc32_fn>(kCrc32);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  uLong crc = 0;
  constexpr uint64_t kChunk = 1u << 30;
  while (size > 0) {
    uInt n = static_cast<uInt>(size < kChunk ? size : kChunk);
    crc = crc32(crc, bytes, n);
    bytes += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

// ---- entry names -------------------------------------------------------------------------

std::string ZipEntryNameFor(std::string_view file_name, std::string_view zip_ext) {
  std::string_view ext = TrimRight(zip_ext);
  if (ext.empty()) ext = ".zip";
  ext = ext.substr(0, 10);
  std::string_view name = TrimRight(file_name);
  std::string entry;
  if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) {
    entry = std::string(name.substr(0, name.size() - ext.size()));
  }
  if (entry.size() > 4 && entry.substr(entry.size() - 4) != ".xml") entry += ".xml";
  return entry;
}

std::string SafeZipEntryName(std::string_view name) {
  name = TrimRight(name);
  std::string result;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") {
      if (!result.empty()) result += '/';
      result.append(part);
    }
    start = end + 1;
  }
  return result.substr(0, 259);
}

// ---- writing state -------------------------------------------------------------------------

struct ZipWriteState {
  bool entry_open = false;
  bool raw = false;  // an entry with a password, collected here until finished
  std::string name;
  int method = 0;
  int level = 1;
  std::string password;
  z_stream stream{};
  bool deflating = false;
  std::vector<unsigned char> compressed;
  uint32_t crc = 0;
  uint64_t size = 0;

  ~ZipWriteState() {
    if (deflating) Entry<deflateEnd_fn>(kDeflateEnd)(&stream);
    std::fill(password.begin(), password.end(), '\0');  // no copy of the secret lingers
  }

  // Runs deflate over the pending input with `flush`, appending its output. False on a
  // stream error or when memory runs out.
  bool Deflate(int flush) {
    constexpr size_t kChunk = 1 << 16;
    auto deflate = Entry<deflate_fn>(kDeflate);
    try {
      for (;;) {
        size_t used = compressed.size();
        compressed.resize(used + kChunk);
        stream.next_out = compressed.data() + used;
        stream.avail_out = kChunk;
        int rc = deflate(&stream, flush);
        compressed.resize(used + kChunk - stream.avail_out);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
        if (flush == Z_FINISH) {
          if (rc == Z_STREAM_END) return true;
        } else if (stream.avail_in == 0 && stream.avail_out != 0) {
          return true;
        }
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // Adds one part of the document. False when it cannot be kept.
  bool Add(const char* data, uint64_t length) {
    crc = static_cast<uint32_t>(Entry<crc32_fn>(kCrc32)(
        crc, reinterpret_cast<const unsigned char*>(data), static_cast<uInt>(length)));
    size += length;
    if (method == 0) {
      try {
        compressed.insert(compressed.end(), data, data + length);
      } catch (const std::bad_alloc&) {
        return false;
      }
      return true;
    }
    stream.next_in = reinterpret_cast<const unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(length);
    return Deflate(Z_NO_FLUSH);
  }
};

void ZipWriteStateDeleter::operator()(ZipWriteState* state) const {
  delete state;
}

// ---- _ZipInit -----------------------------------------------------------------------------

LONG ZeltBinary::_ZipInit() {
  ZeltLock lock(*this);
  if (_ZipDllLoaded != 0) return 0;
  auto mark_loaded = [this] {
    _ZipDllLoaded = 1;
    const char* version = Entry<zlibVersion_fn>(kZlibVersion)();
    _ZipVersion = std::string(version != nullptr ? version : "").substr(0, kZipVersionSize);
  };
  if (NeededSlotsReady()) {
    mark_loaded();
    return 0;
  }
  if (_LinkDll == nullptr) {
    _LinkDll.reset(new (std::nothrow) ZeltLinkDll);
    if (_LinkDll == nullptr) {
      Log("BinaryFile._ZipInit", "Couldn't allocate _LinkDLL");
      return -2;
    }
    _LinkDll->DontDisplayMessages = 0;
  }
  for (int i = 0; i < kSlotCount; ++i) {
    (void)_LinkDll->LinkDllFunction(LibraryFile(), kSlotNames[i], &g_slots[i]);
  }
  if (NeededSlotsReady()) {
    mark_loaded();
    return 0;
  }
  if (ZipDontShowMessages == 0) {
    rt::STOP("Could not load " + LibraryFile() + " - Zip functionality will be ignored");
  }
  return -1;
}

LONG ZeltBinary::_ZipBinDataCRC() {
  ZeltLock lock(*this);
  if (_ZipDllLoaded == 0) (void)_ZipInit();
  if (_ZipDllLoaded == 0) {
    _SetError(-106, "Error. Could not load zip libraries");
    return 0;
  }
  if (BinDataLen <= 0 || BinData == nullptr || BinDataLen > BinDataCapacity) return 0;
  return static_cast<LONG>(Crc32(BinData, static_cast<uint64_t>(BinDataLen)));
}

// ---- writing ------------------------------------------------------------------------------

LONG ZeltBinary::_ZipBinDataToZip(LONG p_DontCloseNow, std::string_view pXmlFileName) {
  ZeltLock lock(*this);
  if (_ZipDllLoaded == 0) (void)_ZipInit();
  if (_ZipDllLoaded == 0) return _SetError(-106, "Error. Could not load zip libraries");

  if (_OpenWriteFlag == 0) {
    zip_write_.reset();
    if (TakeWork() == 0) {
      const std::string output = Append != 0 ? _cFileNameTmp : WorkFileName();
      _ZipFileHandle = Entry<zipOpen_fn>(kZipOpen)(output.c_str(), 0);
      if (_ZipFileHandle != nullptr && Append == 0) HideUnfinishedOutput();
    }
    if (_ZipFileHandle == nullptr) {
      ReleaseWork();
      return _SetError(-1,
                       "Error saving to disk - could not create file. Filename = " + _cFileName);
    }
    _OpenWriteFlag = 1;
  }
  if (zip_write_ == nullptr) zip_write_.reset(new ZipWriteState);

  if (BinDataLen > 0 && BinData != nullptr && BinDataLen <= BinDataCapacity) {
    ZipWriteState& state = *zip_write_;
    if (!state.entry_open) {
      if (_ZipCompression > 9 || _ZipCompression < -1) _ZipCompression = 1;
      state.name = SafeZipEntryName(pXmlFileName);
      state.method = _ZipCompression == 0 ? 0 : Z_DEFLATED;
      state.level = _ZipCompression;
      state.password = ZipPassword.substr(0, kZipPasswordSize);
      state.raw = !state.password.empty();
      if (state.raw) {
        bool started = RawSlotsReady();
        if (started && state.method == Z_DEFLATED) {
          started =
              Entry<deflateInit2_fn>(kDeflateInit2)(&state.stream, state.level, Z_DEFLATED, -15, 8,
                                                    0, Entry<zlibVersion_fn>(kZlibVersion)(),
                                                    static_cast<int>(sizeof(z_stream))) == Z_OK;
          state.deflating = started;
        }
        if (!started) {
          DiscardZipWrite();
          return _SetError(-101, "Error calling zipOpenNewFileInZip. Filename = " + _cFileName);
        }
      } else {
        zip_fileinfo info = FixedFileInfo();
        int rc = Entry<zipOpenNewFileInZip3_fn>(kZipOpenNewFileInZip3)(
            _ZipFileHandle, state.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
            state.method, state.level, 0, -15, 8, 0, nullptr, 0);
        if (rc != 0) {
          DiscardZipWrite();
          return _SetError(-101, "Error calling zipOpenNewFileInZip. Filename = " + _cFileName);
        }
      }
      state.entry_open = true;
    }
    bool written;
    if (state.raw) {
      written = state.Add(BinData, static_cast<uint64_t>(BinDataLen));
    } else {
      written = Entry<zipWriteInFileInZip_fn>(kZipWriteInFileInZip)(
                    _ZipFileHandle, BinData, static_cast<unsigned>(BinDataLen)) >= 0;
    }
    if (!written) {
      DiscardZipWrite();
      return _SetError(-102, "Error - Could not write Data. Filename = " + _cFileName);
    }
  }

  if (p_DontCloseNow == 0 && _Close() != 0) return Error;
  _ClearError();
  return 0;
}

// Writes out and closes the entry being written. 0, or the error number (set).
static LONG FinishRawEntry(ZipWriteState& state, void* handle, const std::string& file_name,
                           ZeltBase& object) {
  if (state.deflating && !state.Deflate(Z_FINISH)) {
    return object._SetError(-102, "Error - Could not write Data. Filename = " + file_name);
  }
  TraditionalCipher cipher(state.password);
  unsigned char header[kEncryptionHeaderSize];
  cipher.MakeHeader(state.crc, header);
  cipher.Encrypt(state.compressed.data(), state.compressed.size());

  uint64_t stored = state.compressed.size() + kEncryptionHeaderSize;
  int zip64 = (stored >= 0xFFFFFFFFu || state.size >= 0xFFFFFFFFu) ? 1 : 0;
  zip_fileinfo info = FixedFileInfo();
  // Flag bit 0 marks the entry encrypted; the library is given no password, so it adds
  // no encryption of its own.
  int rc = Entry<zipOpenNewFileInZip4_64_fn>(kZipOpenNewFileInZip4_64)(
      handle, state.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, state.method, state.level,
      1, -15, 8, 0, nullptr, 0, 0, 1, zip64);
  if (rc != 0) {
    return object._SetError(-101, "Error calling zipOpenNewFileInZip. Filename = " + file_name);
  }
  auto write = Entry<zipWriteInFileInZip_fn>(kZipWriteInFileInZip);
  bool ok = write(handle, header, kEncryptionHeaderSize) >= 0;
  constexpr size_t kChunk = 1u << 30;
  for (size_t at = 0; ok && at < state.compressed.size(); at += kChunk) {
    size_t n = state.compressed.size() - at < kChunk ? state.compressed.size() - at : kChunk;
    ok = write(handle, state.compressed.data() + at, static_cast<unsigned>(n)) >= 0;
  }
  if (!ok) return object._SetError(-102, "Error - Could not write Data. Filename = " + file_name);
  if (Entry<zipCloseFileInZipRaw64_fn>(kZipCloseFileInZipRaw64)(handle, state.size, state.crc) !=
      0) {
    return object._SetError(-103, "Error calling zipCloseFileInZip. Filename = " + file_name);
  }
  return 0;
}

// Abandons the archive being written: closes it, deletes the temporary file (unless
// Append) and forgets the writing state, so that nothing of it can replace the file.
void ZeltBinary::DiscardZipWrite() {
  zip_write_.reset();
  if (_ZipFileHandle != nullptr && g_slots[kZipClose] != nullptr) {
    (void)Entry<zipClose_fn>(kZipClose)(_ZipFileHandle, nullptr);
  }
  ReleaseWork();
  _ZipFileHandle = nullptr;
  _OpenWriteFlag = 0;
}

// Closes the open archive. Returns 0 when _Close may go on (to replace the file after a
// write); otherwise the error is set and the temporary file is gone.
LONG ZeltBinary::CloseArchive(bool writing, bool reading) {
  if (_ZipDllLoaded == 0) return CloseFailure(-104, "Could not load zip libraries");
  if (writing) {
    bool pending = Error != 0;
    if (!pending && zip_write_ != nullptr && zip_write_->entry_open) {
      LONG finished = 0;
      if (zip_write_->raw) {
        finished = FinishRawEntry(*zip_write_, _ZipFileHandle, _cFileName, *this);
      } else if (Entry<zipCloseFileInZip_fn>(kZipCloseFileInZip)(_ZipFileHandle) != 0) {
        finished = _SetError(-103, "Error calling zipCloseFileInZip. Filename = " + _cFileName);
      }
      zip_write_->entry_open = false;
      if (finished != 0) {
        Log("Close", ErrorStr);
        DiscardZipWrite();
        return Error;
      }
    }
    int rc = Entry<zipClose_fn>(kZipClose)(_ZipFileHandle, nullptr);
    _ZipFileHandle = nullptr;
    if (rc != 0 && !pending) {
      CloseFailure(-112, "Could not close zip file. (WinAPI Error = " + std::to_string(rc) +
                             "). Filename = " + _cFileName);
      ReleaseWork();
      return Error;
    }
    if (!pending && ForceFileFlush != 0) {
      auto opened =
          platform::File::Open(Append != 0 ? _cFileNameTmp : WorkFileName(), platform::kRead);
      platform::Status synced = opened.ok() ? opened.value.Sync() : platform::Status{opened.error};
      if (!synced.ok()) {
        CloseFailure(-109, "Could not flush data to file. (WinAPI Error = " +
                               std::to_string(synced.error) + "). Filename = " + _cFileName);
        ReleaseWork();
        return Error;
      }
    }
    return 0;
  }
  if (reading) {
    int rc = Entry<unzClose_fn>(kUnzClose)(_ZipFileHandle);
    _ZipFileHandle = nullptr;
    if (rc != 0 && Error == 0) {
      return CloseFailure(-113, "Could not (unzip) close zip file. (WinAPI Error = " +
                                    std::to_string(rc) + "). Filename = " + _cFileName);
    }
  }
  return 0;
}

// ---- reading ------------------------------------------------------------------------------

namespace {

// Reads up to `size` bytes of the open entry; the count read, or -1 on a read error.
int64_t ReadEntry(void* handle, unsigned char* buffer, uint64_t size) {
  auto read = Entry<unzReadCurrentFile_fn>(kUnzReadCurrentFile);
  uint64_t got = 0;
  while (got < size) {
    uint64_t want = size - got;
    if (want > (1u << 30)) want = 1u << 30;
    int n = read(handle, buffer + got, static_cast<unsigned>(want));
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(got);
}

// Decrypts and expands the raw bytes of an entry with a password into `out` (`size`
// bytes). 0, or -127 (wrong password or unknown method), -128 (bad data), -129 (short).
LONG ExpandRawEntry(unsigned char* raw, uint64_t raw_size, const unz_file_info& info,
                    const std::string& password, unsigned char* out, uint64_t size) {
  if (raw_size < kEncryptionHeaderSize) return -127;
  TraditionalCipher cipher(password);
  // With a data descriptor the check byte is the high byte of the time, else of the CRC.
  unsigned char check = (info.flag & 8) != 0 ? static_cast<unsigned char>(info.dosDate >> 8)
                                             : static_cast<unsigned char>(info.crc >> 24);
  if (!cipher.CheckHeader(raw, check)) return -127;
  unsigned char* data = raw + kEncryptionHeaderSize;
  uint64_t data_size = raw_size - kEncryptionHeaderSize;
  cipher.Decrypt(data, data_size);
  if (info.compression_method == 0) {
    if (data_size < size) return -129;
    std::memcpy(out, data, size);
    return 0;
  }
  if (info.compression_method != Z_DEFLATED) return -127;
  z_stream stream{};
  if (Entry<inflateInit2_fn>(kInflateInit2)(&stream, -15, Entry<zlibVersion_fn>(kZlibVersion)(),
                                            static_cast<int>(sizeof(z_stream))) != Z_OK) {
    return -128;
  }
  auto inflate = Entry<inflate_fn>(kInflate);
  constexpr uint64_t kChunk = 1u << 30;
  uint64_t in_left = data_size;
  uint64_t out_left = size;
  stream.next_in = data;
  stream.next_out = out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (stream.avail_in == 0 && in_left > 0) {
      stream.avail_in = static_cast<uInt>(in_left < kChunk ? in_left : kChunk);
      in_left -= stream.avail_in;
    }
    if (stream.avail_out == 0 && out_left > 0) {
      stream.avail_out = static_cast<uInt>(out_left < kChunk ? out_left : kChunk);
      out_left -= stream.avail_out;
    }
    rc = inflate(&stream, 0);
    if (rc == Z_BUF_ERROR && (stream.avail_in > 0 || in_left > 0) &&
        (stream.avail_out > 0 || out_left > 0)) {
      rc = Z_OK;  // more room or input is coming
    }
  }
  uint64_t produced = size - out_left - stream.avail_out;
  Entry<inflateEnd_fn>(kInflateEnd)(&stream);
  if (rc == Z_STREAM_END) return produced == size ? 0 : -129;
  if (rc == Z_BUF_ERROR && produced < size) return -129;  // the data ended early
  return -128;
}

}  // namespace

LONG ZeltBinary::_UnzipToBinData() {
  ZeltLock lock(*this);
  if (_ZipDllLoaded == 0) (void)_ZipInit();
  if (_ZipDllLoaded == 0) return _SetError(-106, "Error. Could not load zip libraries");

  // Every failure closes the archive again; the error stays as set.
  auto fail = [this](LONG number, const std::string& text) {
    _SetError(number, text);
    (void)_Close();
    return Error;
  };
  const std::string name = _cFileName;

  _ZipFileHandle = Entry<unzOpen_fn>(kUnzOpen)(_cFileName.c_str());
  if (_ZipFileHandle == nullptr) {
    return _SetError(-121, "Error opening file - could not load data. Filename = " + name);
  }
  _OpenReadFlag = 1;

  unz_global_info global{};
  if (Entry<unzGetGlobalInfo_fn>(kUnzGetGlobalInfo)(_ZipFileHandle, &global) != 0) {
    return fail(-122,
                "Error opening file - could not get zip global data data. Filename = " + name);
  }
  if (global.number_entry == 0) {
    return fail(-123, "Error opening file - Zip file is empty. Filename = " + name);
  }
  unz_file_info info{};
  char entry_name[257] = {};
  if (Entry<unzGetCurrentFileInfo_fn>(kUnzGetCurrentFileInfo)(_ZipFileHandle, &info, entry_name,
                                                              256, nullptr, 0, nullptr, 0) != 0) {
    return fail(-124, "Error opening file - could not get zip file info. Filename = " + name);
  }
  const std::string entry(entry_name);
  const std::string where = ". Filename = " + name + " fileinzip = " + entry;
  uint64_t size = info.uncompressed_size;
  if (size == 0) {
    return fail(-125, "Error - zip file we are about to unzip is 0 bytes long" + where);
  }

  if (ZipMaxEntrySize > 0 && size > static_cast<uint64_t>(ZipMaxEntrySize)) {
    return fail(-129, "Error - zip entry of " + std::to_string(size) + " bytes is larger than " +
                          std::to_string(ZipMaxEntrySize) + " bytes" + where);
  }
  // The compressed data cannot be larger than the archive, nor expand beyond deflate's
  // best ratio: a declared size beyond that is refused before allocating for it.
  bool encrypted = (info.flag & 1) != 0;
  auto archive_size = platform::FileSize(_cFileName);
  uint64_t compressed = info.compressed_size;
  if (!archive_size.ok() || compressed > static_cast<uint64_t>(archive_size.value) ||
      (encrypted && compressed < kEncryptionHeaderSize) ||
      size > MaxExpandedSize(compressed - (encrypted ? kEncryptionHeaderSize : 0),
                             info.compression_method)) {
    return fail(-129, "Error - Could not read ALL Data (only some was read)" + where);
  }
  int64_t capacity = static_cast<int64_t>(size) + (_ExtraBufferSize > 0 ? _ExtraBufferSize : 0);
  char* buffer = nullptr;
  if (capacity <= std::numeric_limits<LONG>::max()) {
    buffer = static_cast<char*>(rt::Allocate(static_cast<size_t>(capacity)));
  }
  if (buffer == nullptr) return fail(-126, "Could not allocate memory. Filename = " + name);
  auto fail_freeing = [&](LONG number, const std::string& text) {
    rt::Release(buffer);
    return fail(number, text);
  };
  const std::string open_text =
      "Error opening file - could not open file in zip file (or invalid password)" + where;
  const std::string read_text = "Error - Could not read Data (or invalid Password)" + where;
  const std::string short_text = "Error - Could not read ALL Data (only some was read)" + where;
  unsigned char* out = reinterpret_cast<unsigned char*>(buffer);

  if (encrypted) {
    if (ZipPassword.empty() || !RawSlotsReady()) return fail_freeing(-127, open_text);
    int method = 0;
    int level = 0;
    if (Entry<unzOpenCurrentFile2_fn>(kUnzOpenCurrentFile2)(_ZipFileHandle, &method, &level, 1) !=
        0) {
      return fail_freeing(-127, open_text);
    }
    unsigned char* raw = static_cast<unsigned char*>(rt::Allocate(compressed));
    if (raw == nullptr) return fail_freeing(-126, "Could not allocate memory. Filename = " + name);
    int64_t got = ReadEntry(_ZipFileHandle, raw, compressed);
    LONG expanded = -128;
    if (got >= 0 && static_cast<uint64_t>(got) < compressed) expanded = -129;
    if (got >= 0 && static_cast<uint64_t>(got) == compressed) {
      expanded =
          ExpandRawEntry(raw, compressed, info, ZipPassword.substr(0, kZipPasswordSize), out, size);
    }
    rt::Release(raw);
    if (expanded == -127) return fail_freeing(-127, open_text);
    if (expanded == -129) return fail_freeing(-129, short_text);
    if (expanded != 0) return fail_freeing(-128, read_text);
  } else {
    if (Entry<unzOpenCurrentFilePassword_fn>(kUnzOpenCurrentFilePassword)(_ZipFileHandle,
                                                                          nullptr) != 0) {
      return fail_freeing(-127, open_text);
    }
    int64_t got = ReadEntry(_ZipFileHandle, out, size);
    if (got < 1) return fail_freeing(-128, read_text);
    if (static_cast<uint64_t>(got) != size) return fail_freeing(-129, short_text);
  }
  if (Crc32(out, size) != static_cast<uint32_t>(info.crc)) return fail_freeing(-128, read_text);

  if (_Close() != 0) {
    rt::Release(buffer);
    return Error;
  }
  InstallLoadedBuffer(buffer, static_cast<LONG>(capacity), static_cast<LONG>(size));
  return Error;
}

namespace testing {
void SetZipLibraryFile(std::string_view path) {
  LibraryFile() = path.empty() ? std::string(ZipLibraryFile) : std::string(path);
  for (void*& slot : g_slots) slot = nullptr;
}
}  // namespace testing

}  // namespace zelt
