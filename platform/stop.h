// Messages to the user, the end of the program, and thread numbers.
//
// STOP and MESSAGEBOX go through one handler that the program installs (a window shows a
// dialog). Without one, the text is written as a line to standard error and the program
// goes on; nothing here ever waits for a terminal. Tests install a recording handler.
#ifndef STRATUS_PLATFORM_STOP_H_
#define STRATUS_PLATFORM_STOP_H_

#include <functional>
#include <string_view>

namespace rt {

enum class MessageKind { Stop, MessageBox };

// What the user answered to a STOP (a MESSAGEBOX's answer is ignored).
enum class StopAnswer { GoOn, EndProgram };

// Shows `text`; for a Stop, returns whether the user ends the program or goes on. Called on
// the thread that called STOP or MESSAGEBOX; must not call STOP or MESSAGEBOX itself.
using MessageHandler = std::function<StopAnswer(MessageKind kind, std::string_view text)>;

// Installs `handler` for the whole process and returns the one it replaces (empty for the
// default). An empty handler restores the default: "STOP: <text>" or "MESSAGE: <text>" on
// standard error, and go on.
MessageHandler SetMessageHandler(MessageHandler handler);

// Shows `text` and lets the user end the program or go on. When the user ends it, the
// process exits with status 1 (std::exit, so static destructors run); otherwise STOP
// returns.
void STOP(std::string_view text);

// Shows `text` with the default title and button; returns when it was dismissed.
void MESSAGEBOX(std::string_view text);

// The number of the calling thread: 1 for the first thread that asks, 2 for the next, ...
// A thread keeps its number for its life.
int THREAD();

}  // namespace rt

#endif  // STRATUS_PLATFORM_STOP_H_
