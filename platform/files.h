// Files and memory as the run time offers them to programs.
//
// These set the calling thread's error state (error.h) like every run-time service: 0 on
// success, else the layer's code for the system error (CodeForSystemError), with the
// system's own number available from platform::LastSystemError().
#ifndef STRATUS_PLATFORM_FILES_H_
#define STRATUS_PLATFORM_FILES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace rt {

// Whether a file or directory exists at `path`. Does not touch the error state.
bool EXISTS(std::string_view path);

// Renames (moves) a file, replacing `to` when it exists. Returns the error code, 0 on
// success.
int RENAME(std::string_view from, std::string_view to);

// Deletes a file. Returns the error code, 0 on success (kFileNotFound when it is missing).
int REMOVE(std::string_view path);

// The current directory ("/home/me/work", no trailing "/"); empty with the error set when
// it cannot be had.
std::string CurrentDirectory();

// `size` bytes of memory, or nullptr (error kNoMemory) when there are none. Give them back
// with Release. Allocate(0) returns a valid pointer to no bytes.
void* Allocate(std::size_t size);

// Gives back memory from Allocate; nullptr is fine.
void Release(void* memory);

}  // namespace rt

#endif  // STRATUS_PLATFORM_FILES_H_
