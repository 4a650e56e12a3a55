/*
 * Routes user messages to one process-wide handler, or to standard error when none is set, and
 * numbers threads. STOP and MESSAGEBOX both go through Show, but only STOP acts on the answer.
 */
#include "platform/stop.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/os.h"

namespace rt {
namespace {

std::mutex g_handler_mutex;
std::shared_ptr<const MessageHandler> g_handler;

// The copy taken under the lock keeps the handler alive while Show calls it unlocked, even if
// another thread replaces it meanwhile.
std::shared_ptr<const MessageHandler> CurrentHandler() {
  std::lock_guard<std::mutex> lock(g_handler_mutex);
  return g_handler;
}

StopAnswer DefaultHandler(MessageKind kind, std::string_view text) {
  std::string line(kind == MessageKind::Stop ? "STOP: " : "MESSAGE: ");
  line.append(text);
  line.push_back('\n');
  platform::WriteStandardError(line);
  return StopAnswer::GoOn;
}

StopAnswer Show(MessageKind kind, std::string_view text) {
  const auto handler = CurrentHandler();
  return handler ? (*handler)(kind, text) : DefaultHandler(kind, text);
}

}  // namespace

MessageHandler SetMessageHandler(MessageHandler handler) {
  // An empty handler becomes a null pointer, which Show reads as the default.
  auto replacement =
      handler ? std::make_shared<const MessageHandler>(std::move(handler)) : nullptr;
  std::lock_guard<std::mutex> lock(g_handler_mutex);
  auto previous = std::exchange(g_handler, std::move(replacement));
  return previous ? *previous : MessageHandler();
}

void STOP(std::string_view text) {
  if (Show(MessageKind::Stop, text) == StopAnswer::EndProgram) std::exit(1);
}

void MESSAGEBOX(std::string_view text) { Show(MessageKind::MessageBox, text); }

int THREAD() {
  static std::atomic<int> next_number{1};
  // Runs once per thread, on its first call; numbers of ended threads are not reused.
  thread_local const int number = next_number.fetch_add(1);
  return number;
}

}  // namespace rt
