// redact.h - every message of stratus-xml, without the secrets of its arguments.
//
// A database URI's password, a "password=" setting, or a whole argument that was refused
// because it may hold one never reaches the terminal: every line the program writes to
// standard error goes through Redacted() (Say() does it).
#ifndef STRATUS_CLI_REDACT_H_
#define STRATUS_CLI_REDACT_H_

#include <string>
#include <string_view>

namespace cli {

// Remembers the command line's arguments, so that Redacted() hides their secrets even where
// a message quotes an argument whose password does not look like one (a blank or a quote in
// it). Called once by main() before anything is shown.
void RememberArguments(int argc, const char* const* argv);

// Remembers `argument` as wholly secret: Redacted() shows it as "****" (an argument that was
// refused because it may be a connection string).
void HideWholly(const std::string& argument);

// Shows `text` (a temporary file standing for an argument) as `shown` in every message.
void ShowAs(const std::string& text, const std::string& shown);

// `text` as it may be shown: every remembered argument replaced by its shown form, then
// rt::RedactSecrets.
std::string Redacted(std::string_view text);

// Writes "stratus-xml: <Redacted(line)>" and a newline to standard error (the engine's
// "WinAPI Error = N" told as "system error = N").
void Say(const std::string& line);

// Whether the program also tells the steps of a command (-v); the summary line of a command
// and failures are always told.
void SetVerbose(bool verbose);
void Detail(const std::string& line);  // Say, when verbose only

}  // namespace cli

#endif  // STRATUS_CLI_REDACT_H_
