/*
 * Passes file and memory requests to the platform layer and turns their outcomes into the calling
 * thread's error state and the layer's codes. EXISTS and Release leave that state alone.
 */
#include "platform/files.h"

#include "platform/error.h"
#include "platform/os.h"

namespace rt {
namespace {

int Report(const platform::Status& status) {
  const int code = CodeForSystemError(status.error);
  if (code == kNoError) {
    // Clearing on success keeps an earlier failure from being taken for this call's result.
    ClearError();
  } else {
    SetError(code);
  }
  return code;
}

}  // namespace

bool EXISTS(std::string_view path) {
  return platform::Exists(path);
}

int RENAME(std::string_view from, std::string_view to) {
  return Report(platform::Rename(from, to));
}

int REMOVE(std::string_view path) {
  return Report(platform::Unlink(path));
}

std::string CurrentDirectory() {
  auto directory = platform::CurrentDirectory();
  Report({directory.error});
  return directory.ok() ? std::move(directory.value) : std::string();
}

void* Allocate(std::size_t size) {
  void* memory = platform::Allocate(size);
  if (memory == nullptr) {
    SetError(kNoMemory);
  } else {
    ClearError();
  }
  return memory;
}

void Release(void* memory) {
  platform::Release(memory);
}

}  // namespace rt
