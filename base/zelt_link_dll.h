// zelt_link_dll.h - finds functions in shared libraries at run time.
//
// ZeltLinkDll loads a library on first use (through the os layer's dynamic loader) and
// remembers it, so asking for many functions of one library loads it once. Libraries
// are never unloaded: every address handed out stays valid for the life of the process.
//
// When a library cannot be loaded the failure is logged every time and shown in a
// message box once per process (unless DontDisplayMessages); a missing function is
// logged and shown every time (unless DontDisplayMessages). The process-wide
// "warned before" flag is read and written only under the family's lock.
#ifndef STRATUS_BASE_ZELT_LINK_DLL_H_
#define STRATUS_BASE_ZELT_LINK_DLL_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/zelt_base.h"

namespace zelt {

// One loaded library.
struct DllModule {
  std::string DllName;              // the name as the caller gave it, trailing blanks cut
  void* DllModuleHandle = nullptr;  // the loader's handle; never null in a stored entry
};

class ZeltLinkDll : public ZeltBase {
 public:
  ZeltLinkDll();
  ~ZeltLinkDll() override;

  LONG DontDisplayMessages = 0;        // 1: failures are only logged, no message box
  std::vector<DllModule> _DllModules;  // the libraries this linker has loaded

  // If *p_fpFunction is null, stores there the address of p_FunctionName in library
  // p_DllName, loading the library if this linker has not yet. Returns 0 when the address
  // is there (found now or set before the call), the system's error number when the
  // library cannot be loaded, -1 when the library has no such function (*p_fpFunction is
  // then null). Error and ErrorStr are not touched. Names are compared and used without
  // trailing blanks.
  virtual LONG LinkDllFunction(std::string_view p_DllName, std::string_view p_FunctionName,
                               void** p_fpFunction);
  // Does nothing.
  virtual void Init();
};

namespace testing {
// Forgets that the "Can't load DLL" message box was shown in this process.
void ResetLinkDllWarnedBefore();
}  // namespace testing

}  // namespace zelt

#endif  // STRATUS_BASE_ZELT_LINK_DLL_H_
