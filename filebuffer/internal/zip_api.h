// internal/zip_api.h - the zlib and minizip entry points that zip support finds at run time.
//
// Internal to filebuffer/. The program does not link against the zip library: its entry
// points are looked up through ZeltLinkDll and kept in process-wide slots. The types
// below repeat the library's own declarations (minizip 1.1, zlib 1.2 on an LP64 system)
// so that no header of the library is needed here.
#ifndef STRATUS_FILEBUFFER_INTERNAL_ZIP_API_H_
#define STRATUS_FILEBUFFER_INTERNAL_ZIP_API_H_

#include <cstddef>

namespace zelt::zip {

using uInt = unsigned int;
using uLong = unsigned long;

struct tm_zip {
  uInt tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year;
};

struct zip_fileinfo {
  tm_zip tmz_date;
  uLong dosDate;
  uLong internal_fa;
  uLong external_fa;
};

struct unz_global_info {
  uLong number_entry;
  uLong size_comment;
};

struct unz_file_info {
  uLong version;
  uLong version_needed;
  uLong flag;
  uLong compression_method;
  uLong dosDate;
  uLong crc;
  uLong compressed_size;
  uLong uncompressed_size;
  uLong size_filename;
  uLong size_file_extra;
  uLong size_file_comment;
  uLong disk_num_start;
  uLong internal_fa;
  uLong external_fa;
  tm_zip tmu_date;
};

// zlib's stream state (only the fields the caller fills and reads are used).
struct z_stream {
  const unsigned char* next_in;
  uInt avail_in;
  uLong total_in;
  unsigned char* next_out;
  uInt avail_out;
  uLong total_out;
  const char* msg;
  void* state;
  void* zalloc;
  void* zfree;
  void* opaque;
  int data_type;
  uLong adler;
  uLong reserved;
};

inline constexpr int Z_OK = 0;
inline constexpr int Z_STREAM_END = 1;
inline constexpr int Z_BUF_ERROR = -5;
inline constexpr int Z_NO_FLUSH = 0;
inline constexpr int Z_FINISH = 4;
inline constexpr int Z_DEFLATED = 8;

using zlibVersion_fn = const char* (*)();
using zipOpen_fn = void* (*)(const char* pathname, int append);
using zipOpenNewFileInZip3_fn = int (*)(void* file, const char* filename, const zip_fileinfo* zipfi,
                                        const void* extrafield_local, uInt size_extrafield_local,
                                        const void* extrafield_global, uInt size_extrafield_global,
                                        const char* comment, int method, int level, int raw,
                                        int windowBits, int memLevel, int strategy,
                                        const char* password, uLong crcForCrypting);
using zipOpenNewFileInZip4_64_fn = int (*)(
    void* file, const char* filename, const zip_fileinfo* zipfi, const void* extrafield_local,
    uInt size_extrafield_local, const void* extrafield_global, uInt size_extrafield_global,
    const char* comment, int method, int level, int raw, int windowBits, int memLevel, int strategy,
    const char* password, uLong crcForCrypting, uLong versionMadeBy, uLong flagBase, int zip64);
using crc32_fn = uLong (*)(uLong crc, const unsigned char* buf, uInt len);
using zipWriteInFileInZip_fn = int (*)(void* file, const void* buf, unsigned len);
using zipCloseFileInZipRaw_fn = int (*)(void* file, uLong uncompressed_size, uLong crc32);
using zipCloseFileInZipRaw64_fn = int (*)(void* file, unsigned long long uncompressed_size,
                                          uLong crc32);
using zipCloseFileInZip_fn = int (*)(void* file);
using zipClose_fn = int (*)(void* file, const char* global_comment);
using unzOpen_fn = void* (*)(const char* path);
using unzGetCurrentFileInfo_fn = int (*)(void* file, unz_file_info* pfile_info, char* szFileName,
                                         uLong fileNameBufferSize, void* extraField,
                                         uLong extraFieldBufferSize, char* szComment,
                                         uLong commentBufferSize);
using unzOpenCurrentFilePassword_fn = int (*)(void* file, const char* password);
using unzOpenCurrentFile2_fn = int (*)(void* file, int* method, int* level, int raw);
using unzReadCurrentFile_fn = int (*)(void* file, void* buf, unsigned len);
using unzCloseCurrentFile_fn = int (*)(void* file);
using unzClose_fn = int (*)(void* file);
using unzGetGlobalInfo_fn = int (*)(void* file, unz_global_info* pglobal_info);
using deflateInit2_fn = int (*)(z_stream* strm, int level, int method, int windowBits, int memLevel,
                                int strategy, const char* version, int stream_size);
using deflate_fn = int (*)(z_stream* strm, int flush);
using deflateEnd_fn = int (*)(z_stream* strm);
using inflateInit2_fn = int (*)(z_stream* strm, int windowBits, const char* version,
                                int stream_size);
using inflate_fn = int (*)(z_stream* strm, int flush);
using inflateEnd_fn = int (*)(z_stream* strm);

// The process-wide slots, in the order they are looked up. The first 17 are the entry
// points of zip support; those after them serve entries with a password, which are
// written and read raw (see zelt_zip.cpp).
enum Slot : int {
  kZlibVersion,
  kZipOpen,
  kZipOpenNewFileInZip,
  kZipOpenNewFileInZip3,
  kCrc32,
  kAdler32,
  kZipWriteInFileInZip,
  kZipCloseFileInZipRaw,
  kZipCloseFileInZip,
  kZipClose,
  kUnzOpen,
  kUnzGetCurrentFileInfo,
  kUnzOpenCurrentFilePassword,
  kUnzReadCurrentFile,
  kUnzCloseCurrentFile,
  kUnzClose,
  kUnzGetGlobalInfo,
  // Raw entries with a password.
  kZipOpenNewFileInZip4_64,
  kZipCloseFileInZipRaw64,
  kUnzOpenCurrentFile2,
  kDeflateInit2,
  kDeflate,
  kDeflateEnd,
  kInflateInit2,
  kInflate,
  kInflateEnd,
  kSlotCount
};

}  // namespace zelt::zip

#endif  // STRATUS_FILEBUFFER_INTERNAL_ZIP_API_H_
