// zelt_base.cpp - error state, debug log and lock of every object of the family.
#include "base/zelt_base.h"

#include <charconv>
#include <cstring>
#include <string>

#include "base/log_sink.h"
#include "platform/files.h"
#include "platform/stop.h"

namespace zelt {
namespace {

// Lines whose worked-out length is below this are built on the stack.
constexpr size_t kStackLineSize = 256;

// Appends pieces to a fixed buffer, dropping what does not fit in `limit` characters.
class LineWriter {
 public:
  // The buffer must have room for at least `limit` characters; no terminator is added.
  LineWriter(char* buffer, size_t limit) : buffer_(buffer), limit_(limit) {}
  LineWriter& operator<<(std::string_view text) {
    // Cannot wrap below zero, since used_ grows by at most the room left.
    size_t room = limit_ - used_;
    size_t n = text.size() < room ? text.size() : room;
    if (n > 0) std::memcpy(buffer_ + used_, text.data(), n);
    used_ += n;
    return *this;
  }
  std::string_view line() const { return std::string_view(buffer_, used_); }

 private:
  char* buffer_;
  size_t limit_;
  size_t used_ = 0;
};

// The text of a zero-terminated member: up to its first NUL.
std::string_view UpToTerminator(const std::string& text) {
  return std::string_view(text.data(), std::strlen(text.c_str()));
}

void ComposeLine(LineWriter& out, std::string_view app_name, std::string_view function,
                 std::string_view message) {
  char digits[16];
  // to_chars writes no terminator, so the length comes from the returned end pointer.
  auto end = std::to_chars(digits, digits + sizeof(digits), rt::THREAD()).ptr;
  out << "[" << app_name << "] [" << std::string_view(digits, end - digits) << "] " << function
      << "() : " << message;
}

}  // namespace

ZeltBase::ZeltBase() {
  NetCriticalSection* lock = NetGet_NetCriticalSection();
  if (lock == nullptr) {
    _CriticalSection = nullptr;
    Log("ZeltBase.Construct",
        "Error. Could not get address of Critical Section from the NetTalk DLL.");
    return;
  }
  // The lock is shared by all objects and not owned, so the destructor leaves it alone.
  _CriticalSection = lock;
  AppName = "Zelts";
}

ZeltBase::~ZeltBase() = default;

void ZeltBase::_Wait(LONG p_Count) {
  // _Release makes the same null test, so an object without a lock skips both halves of the pair.
  if (_CriticalSection != nullptr) _CriticalSection->Wait(p_Count);
}

void ZeltBase::_Release(LONG p_Count) {
  if (_CriticalSection != nullptr) _CriticalSection->Release(p_Count);
}

void ZeltBase::Log(std::string_view p_Function, std::string_view p_Message) {
  // Tested first, so a call with logging off does no other work.
  if (LoggingOn == 0) return;
  std::string_view app_name = UpToTerminator(AppName);
  if (app_name.size() > kAppNameSize) app_name = app_name.substr(0, kAppNameSize);
  // 11 fixed characters and up to three digits of the thread number.
  size_t total = app_name.size() + p_Message.size() + p_Function.size() + 14;
  // For "Zelts", function "Load" and message "ok" the total is 5 + 2 + 4 + 14 = 25, so the stack
  // is used. The largest total taken here, 255, just matches the writer's limit.
  if (total < kStackLineSize) {
    char buffer[kStackLineSize];
    LineWriter out(buffer, kStackLineSize - 1);
    ComposeLine(out, app_name, p_Function, p_Message);
    WriteLogLine(out.line());
    return;
  }
  char* buffer = static_cast<char*>(rt::Allocate(total + 1));
  // Without memory the line is shown through STOP instead of going to the log sink, and it lacks
  // the thread number.
  if (buffer == nullptr) {
    rt::STOP("Can't allocate memory to display LOG file");
    std::string line;
    line.append("[").append(app_name).append("] ").append(p_Function).append("() : ");
    line.append(p_Message);
    rt::STOP(line);
    return;
  }
  std::memset(buffer, 0, total + 1);
  // The limit leaves the last zero byte untouched. A thread number of more than three digits costs
  // characters at the end of the message instead of overrunning the buffer.
  LineWriter out(buffer, total);
  ComposeLine(out, app_name, p_Function, p_Message);
  WriteLogLine(out.line());
  rt::Release(buffer);
}

void ZeltBase::_ClearError() {
  Error = 0;
  ErrorStr.clear();
}

LONG ZeltBase::_SetError(LONG p_Number, std::string_view p_Text) {
  Error = p_Number;
  // Shorter text is taken whole, because substr stops at the end.
  ErrorStr.assign(p_Text.substr(0, kErrorStrSize));
  // Handing the number back lets a caller record a failure and return it in one statement.
  return p_Number;
}

std::string_view TrimRight(std::string_view text) {
  // Only spaces are cut; tabs and line ends stay. The result is a view into the same characters.
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace zelt
