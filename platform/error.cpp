/*
 * Keeps one error code and an optional specific text for each thread, and translates codes into
 * texts and system error numbers into codes. The setters write the thread's record and the two
 * readers consult it, so no locking is needed. A specific text takes precedence over the table's
 * until the next call that sets a code alone.
 */
#include "platform/error.h"

#include <cerrno>
#include <string>

namespace rt {
namespace {

struct ErrorState {
  int code = kNoError;
  // Decides which text counts: `text` keeps its old content after SetError(code), so it may be
  // read only while this is true.
  bool has_text = false;
  std::string text;
};

thread_local ErrorState tls_error;

}  // namespace

int ERRORCODE() { return tls_error.code; }

std::string_view ERROR() {
  // The view points into the thread's own string, so a later SetError with a text can change what
  // it shows.
  return tls_error.has_text ? std::string_view(tls_error.text) : ErrorText(tls_error.code);
}

void SetError(int code) {
  tls_error.code = code;
  tls_error.has_text = false;
}

void SetError(int code, std::string_view text) {
  tls_error.code = code;
  tls_error.text.assign(text);
  tls_error.has_text = true;
}

void ClearError() { SetError(kNoError); }

std::string_view ErrorText(int code) {
  switch (code) {
    case kNoError: return "No Error";
    case kFileNotFound: return "File Not Found";
    case kPathNotFound: return "Path Not Found";
    case kTooManyOpenFiles: return "Too Many Open Files";
    case kAccessDenied: return "Access Denied";
    case kNoMemory: return "Insufficient Memory";
    case kEntryNotFound: return "Entry Not Found";
    case kFileLocked: return "File Is Already Locked";
    case kRecordNotAvailable: return "Record Not Available";
    case kRecordNotFound: return "Record Not Found";
    case kInvalidDataFile: return "Invalid Data File";
    case kFileNotOpen: return "File Not Open";
    case kDuplicateKey: return "Creates Duplicate Key";
    case kRecordHeld: return "Record Is Already Held";
    case kInvalidRecordDeclaration: return "Invalid Record Declaration";
    case kAlreadyOpen: return "File Already Open";
    case kLogoutActive: return "Logout Already Active";
    case kInvalidFieldType: return "Invalid Field Type Descriptor";
    case kNotSupported: return "Function Not Supported";
    case kFileSystemError: return "File System Error";
    case kNoLogoutActive: return "No Logout Active";
    default: return "Unknown Error";
  }
}

int CodeForSystemError(int system_error) {
  switch (system_error) {
    case 0: return kNoError;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST: return kAccessDenied;
    case ENOMEM: return kNoMemory;
    // Numbers without a case of their own end here; ENOSPC, for one, becomes 90.
    default: return kFileSystemError;
  }
}

}  // namespace rt
