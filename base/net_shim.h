// net_shim.h - the parts of the networking pack that the program and the family use.
//
// NetGet_NetCriticalSection() hands out the one process-wide re-entrant lock of the Zelt
// family. It guards every operation of every ZeltBase-derived object (their members,
// the zip library's entry-point slots and the linker's once-only warning flag), so no two
// operations of the family run at the same time on different threads. A thread that holds
// the lock may take it again and must give it back as often.
//
// NetDebugTrace writes a trace line to the log sink; NetCloseCallBackWindow is the
// close-down hook and has nothing to do here.
#ifndef STRATUS_BASE_NET_SHIM_H_
#define STRATUS_BASE_NET_SHIM_H_

#include <mutex>
#include <string_view>

#include "base/zelt_types.h"

namespace zelt {

// The process-wide lock object. Wait and Release receive the family's counts (-200 and
// -201) and give them no meaning. Never created, copied or destroyed by the family.
class NetCriticalSection {
 public:
  NetCriticalSection() = default;
  virtual ~NetCriticalSection() = default;
  NetCriticalSection(const NetCriticalSection&) = delete;
  NetCriticalSection& operator=(const NetCriticalSection&) = delete;

  // Takes the lock, waiting while another thread holds it.
  virtual void Wait(LONG p_Count);
  // Gives the lock back once.
  virtual void Release(LONG p_Count);

 private:
  std::recursive_mutex mutex_;
};

// The process-wide lock, or null when the pack cannot supply one (see the test hook).
NetCriticalSection* NetGet_NetCriticalSection();

// Writes `text` as one trace line to the log sink.
void NetDebugTrace(std::string_view text);

// Close-down hook of the pack; does nothing.
void NetCloseCallBackWindow();

namespace testing {
// While set, NetGet_NetCriticalSection() returns null (objects made meanwhile run unlocked).
void SetNetCriticalSectionUnavailable(bool unavailable);
}  // namespace testing

}  // namespace zelt

#endif  // STRATUS_BASE_NET_SHIM_H_
