// The run-time layer's error state: one code and one text per thread.
//
// Every run-time service (queue, table, view, file and memory calls) sets the state of the
// calling thread before it returns: 0 on success, or one of the codes below. `ERRORCODE()`
// and `ERROR()` read it. The codes are one fixed table for the whole layer; the table and
// view drivers use the same numbers.
#ifndef STRATUS_PLATFORM_ERROR_H_
#define STRATUS_PLATFORM_ERROR_H_

#include <string_view>

namespace rt {

// The layer's error codes. Texts are given by ErrorText().
inline constexpr int kNoError = 0;              // "No Error"
inline constexpr int kFileNotFound = 2;         // "File Not Found"
inline constexpr int kPathNotFound = 3;         // "Path Not Found"
inline constexpr int kTooManyOpenFiles = 4;     // "Too Many Open Files"
inline constexpr int kAccessDenied = 5;         // "Access Denied"
inline constexpr int kNoMemory = 8;             // "Insufficient Memory"
inline constexpr int kEntryNotFound = 30;       // "Entry Not Found" (queues)
inline constexpr int kFileLocked = 32;          // "File Is Already Locked"
inline constexpr int kRecordNotAvailable = 33;  // "Record Not Available"
inline constexpr int kRecordNotFound = 35;      // "Record Not Found"
inline constexpr int kInvalidDataFile = 36;     // "Invalid Data File"
inline constexpr int kFileNotOpen = 37;         // "File Not Open"
inline constexpr int kDuplicateKey = 40;        // "Creates Duplicate Key"
inline constexpr int kRecordHeld = 43;          // "Record Is Already Held"
inline constexpr int kInvalidRecordDeclaration = 47;  // "Invalid Record Declaration"
inline constexpr int kAlreadyOpen = 52;         // "File Already Open"
inline constexpr int kLogoutActive = 56;        // "Logout Already Active"
inline constexpr int kInvalidFieldType = 75;    // "Invalid Field Type Descriptor"
inline constexpr int kNotSupported = 80;        // "Function Not Supported"
inline constexpr int kFileSystemError = 90;     // "File System Error"
inline constexpr int kDriverError = kFileSystemError;
inline constexpr int kNoLogoutActive = 91;      // "No Logout Active"

// Code of the last run-time call on this thread, 0 when it succeeded.
int ERRORCODE();

// Text of the last error on this thread: the specific text given to SetError(code, text),
// else ErrorText(code). Valid until the next run-time call on this thread.
std::string_view ERROR();

// Sets this thread's state to `code` with the table's text.
void SetError(int code);

// Sets this thread's state to `code` with a specific text (e.g. a driver's own message).
void SetError(int code, std::string_view text);

// Sets this thread's state to 0, "No Error".
void ClearError();

// The table's text for `code`; "Unknown Error" for a number not in the table.
std::string_view ErrorText(int code);

// The layer's code for a system error number (errno): ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4,
// EACCES/EPERM/EROFS 5, ENOMEM 8, EEXIST 5, anything else 90; 0 for 0.
int CodeForSystemError(int system_error);

}  // namespace rt

#endif  // STRATUS_PLATFORM_ERROR_H_
