// net_shim.cpp - the process-wide lock and the trace calls of the networking pack.
#include "base/net_shim.h"

#include <atomic>

#include "base/log_sink.h"

namespace zelt {
namespace {

std::atomic<bool> g_unavailable{false};

}  // namespace

void NetCriticalSection::Wait(LONG /*p_Count*/) {
  mutex_.lock();
}

void NetCriticalSection::Release(LONG /*p_Count*/) {
  mutex_.unlock();
}

NetCriticalSection* NetGet_NetCriticalSection() {
  if (g_unavailable.load()) return nullptr;
  // Never destroyed, so objects destroyed during exit can still take it.
  static NetCriticalSection* lock = new NetCriticalSection;
  return lock;
}

void NetDebugTrace(std::string_view text) {
  WriteLogLine(text);
}

void NetCloseCallBackWindow() {}

namespace testing {
void SetNetCriticalSectionUnavailable(bool unavailable) {
  g_unavailable.store(unavailable);
}
}  // namespace testing

}  // namespace zelt
