// zelt_link_dll.cpp - functions from shared libraries, found at run time.
#include "base/zelt_link_dll.h"

#include <string>

#include "platform/os.h"
#include "platform/stop.h"

namespace zelt {
namespace {

// Whether the "Can't load DLL" box was shown in this process. Read and written only under
// the family's lock.
bool g_warned_before = false;

constexpr size_t kFunctionNameSize = 255;

}  // namespace

ZeltLinkDll::ZeltLinkDll() = default;

ZeltLinkDll::~ZeltLinkDll() = default;

void ZeltLinkDll::Init() {}

LONG ZeltLinkDll::LinkDllFunction(std::string_view p_DllName, std::string_view p_FunctionName,
                                  void** p_fpFunction) {
  ZeltLock lock(*this);
  if (*p_fpFunction != nullptr) return 0;  // an address already set is never looked up again

  std::string dll_name(TrimRight(p_DllName));
  void* module = nullptr;
  for (const DllModule& entry : _DllModules) {
    if (entry.DllName == dll_name && entry.DllModuleHandle != nullptr) {
      module = entry.DllModuleHandle;
      break;
    }
  }
  if (module == nullptr) {
    auto opened = platform::DlOpen(dll_name);
    if (!opened.ok() || opened.value == nullptr) {
      std::string text = "Can't load DLL " + dll_name;
      Log("LinkDLLFunction", text);
      if (DontDisplayMessages == 0 && !g_warned_before) {
        rt::MESSAGEBOX(text);
        g_warned_before = true;
      }
      return opened.error != 0 ? opened.error : platform::kErrNoEntry;
    }
    module = opened.value;
    _DllModules.push_back(DllModule{dll_name, module});
  }

  std::string function_name(TrimRight(p_FunctionName).substr(0, kFunctionNameSize));
  *p_fpFunction = platform::DlSym(module, function_name.c_str());
  if (*p_fpFunction != nullptr) return 0;
  std::string text = "Can't load function " + function_name + " in DLL " + dll_name;
  Log("LinkDLLFunction", text);
  if (DontDisplayMessages == 0) rt::MESSAGEBOX(text);
  return -1;
}

namespace testing {
void ResetLinkDllWarnedBefore() {
  g_warned_before = false;
}
}  // namespace testing

}  // namespace zelt
