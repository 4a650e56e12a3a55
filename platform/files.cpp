#include "platform/files.h"

#include "platform/error.h"
#include "platform/os.h"

namespace rt {
namespace {

int Report(const os::Status& status) {
  const int code = CodeForSystemError(status.error);
  if (code == kNoError) {
    ClearError();
  } else {
    SetError(code);
  }
  return code;
}

}  // namespace

bool EXISTS(std::string_view path) { return os::Exists(path); }

int RENAME(std::string_view from, std::string_view to) { return Report(os::Rename(from, to)); }

int REMOVE(std::string_view path) { return Report(os::Unlink(path)); }

std::string CurrentDirectory() {
  auto directory = os::CurrentDirectory();
  Report({directory.error});
  return directory.ok() ? std::move(directory.value) : std::string();
}

void* Allocate(std::size_t size) {
  void* memory = os::Allocate(size);
  if (memory == nullptr) {
    SetError(kNoMemory);
  } else {
    ClearError();
  }
  return memory;
}

void Release(void* memory) { os::Release(memory); }

}  // namespace rt
