// zip_internal.h - what the file buffer and the zip support share. Internal to filebuffer/.
#ifndef STRATUS_FILEBUFFER_ZIP_INTERNAL_H_
#define STRATUS_FILEBUFFER_ZIP_INTERNAL_H_

#include <string>
#include <string_view>

namespace zelt {

// The name of the document inside the archive `file_name`: the file name without the
// archive extension `zip_ext` (".zip" when blank), with ".xml" added when it is longer
// than 4 characters and does not end in ".xml"; empty when the name does not end in the
// extension. Comparisons are exact.
std::string ZipEntryNameFor(std::string_view file_name, std::string_view zip_ext);

// An entry name as it is stored: without trailing blanks, relative (no leading "/"),
// without "." and ".." components, at most 259 characters.
std::string SafeZipEntryName(std::string_view name);

}  // namespace zelt

#endif  // STRATUS_FILEBUFFER_ZIP_INTERNAL_H_
