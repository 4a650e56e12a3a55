// access.h - what the calling process may do with a path, and whether standard error is a
// terminal: part of the operating-system module (implemented in os.cpp, fault hook and all),
// so that no layer above calls access() or isatty() itself.
//
// Thread safety: any thread may call these.
#ifndef STRATUS_PLATFORM_ACCESS_H_
#define STRATUS_PLATFORM_ACCESS_H_

#include <string_view>

namespace platform {

// Whether the calling process may write the file at `path` (false when nothing is there).
// Read-only media deny it even to root. Fault hook: Op::Stat (a fault means no).
bool MayWrite(std::string_view path);

// Whether the calling process may make, rename and remove files in the folder `folder`.
// Fault hook: Op::Stat (a fault means no).
bool MayWriteInto(std::string_view folder);

// Whether standard error is a terminal (where a progress line may redraw itself).
bool StandardErrorIsTerminal();

}  // namespace platform

#endif  // STRATUS_PLATFORM_ACCESS_H_
