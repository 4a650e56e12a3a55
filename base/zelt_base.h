// zelt_base.h - the root of the Zelt family: error state, debug log, process-wide lock.
//
// Every class of the family (ZeltLinkDll, ZeltBinary, ZeltXML) derives from ZeltBase and
// carries from it:
//   * an error state (`Error`, `ErrorStr`) that each operation that can fail resets first
//     and fills on failure;
//   * a debug log (`Log`) that writes one line per call to the log sink (log_sink.h)
//     while `LoggingOn` is set;
//   * the process-wide re-entrant lock (net_shim.h) that serialises every operation of
//     every object of the family on every thread. Public operations take it with
//     `_Wait(-200)` and give it back with `_Release(-201)` on every way out; use
//     ZeltLock for that inside the family.
//
// Texts are std::string holding at most the declared number of characters; trailing
// blanks carry no meaning, so "blank" is the empty string.
#ifndef STRATUS_BASE_ZELT_BASE_H_
#define STRATUS_BASE_ZELT_BASE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/net_shim.h"
#include "base/zelt_types.h"

namespace zelt {

// The lock counts the family passes when taking and giving back the lock.
inline constexpr LONG kWaitCount = -200;
inline constexpr LONG kReleaseCount = -201;

// Widths of the fixed texts of the family.
inline constexpr size_t kErrorStrSize = 256;  // ErrorStr holds at most 256 characters
inline constexpr size_t kAppNameSize = 39;    // AppName holds at most 39 characters

class ZeltBase {
 public:
  // Obtains the process-wide lock; on success AppName is "Zelts", otherwise the object
  // works without locking and AppName stays empty.
  ZeltBase();
  virtual ~ZeltBase();

  ZeltBase(const ZeltBase&) = delete;
  ZeltBase& operator=(const ZeltBase&) = delete;

  // ---- members, in declaration order ----
  LONG Error = 0;        // number of the last failure; 0 for none
  std::string ErrorStr;  // text of the last failure, or a short note (<= 256 chars)
  std::string AppName;   // first item of every log line (<= 39 chars)
  LONG LoggingOn = 0;    // non-zero: Log writes lines
  NetCriticalSection* _CriticalSection = nullptr;  // the shared lock, or null

  // ---- virtual slots 0 to 2 ----
  // Takes the shared lock (re-entrant) when there is one; otherwise does nothing.
  virtual void _Wait(LONG p_Count);
  // Gives the shared lock back when there is one; otherwise does nothing.
  virtual void _Release(LONG p_Count);
  // Writes "[" AppName "] [" thread "] " p_Function "() : " p_Message as one line to the
  // log sink while LoggingOn is set. Takes no lock. Both texts are used exactly as passed,
  // trailing blanks included. Lines shorter than 256 characters use no heap memory.
  virtual void Log(std::string_view p_Function, std::string_view p_Message);

  // ---- helpers for the family (not virtual) ----
  // Error = 0, ErrorStr blank.
  void _ClearError();
  // Error = p_Number, ErrorStr = p_Text cut to 256 characters. Returns p_Number.
  LONG _SetError(LONG p_Number, std::string_view p_Text);
};

// Holds the object's lock for a scope: _Wait(-200) now, _Release(-201) on every way out.
// Calls through the virtual slots, so a derived class's replacement is used.
class ZeltLock {
 public:
  explicit ZeltLock(ZeltBase& object) : object_(object) { object_._Wait(kWaitCount); }
  ~ZeltLock() { object_._Release(kReleaseCount); }
  ZeltLock(const ZeltLock&) = delete;
  ZeltLock& operator=(const ZeltLock&) = delete;

 private:
  ZeltBase& object_;
};

// Text without its trailing blanks (the family's fixed-width texts compare that way).
std::string_view TrimRight(std::string_view text);

}  // namespace zelt

#endif  // STRATUS_BASE_ZELT_BASE_H_
