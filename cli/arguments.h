// arguments.h - checks of stratus-xml's arguments that must run before anything is opened.
//
// A database argument is an SQLite file name or a postgresql:// (postgres://) URI. Anything
// that may be meant as a server connection but is not a URI libpq would read as written - a
// libpq "key=value" string, a misspelled scheme ("postgresql:/", "pgsql://"), a URI whose
// password holds an unencoded '@' or '/' - is refused, before it can become the name of a
// file (named after a password) or be shown: the message shows no part of it.
#ifndef STRATUS_CLI_ARGUMENTS_H_
#define STRATUS_CLI_ARGUMENTS_H_

#include <string>
#include <utility>
#include <vector>

namespace cli {

// Throws Failure(kExitBadUsage) when `db` is not an SQLite file name or a well-formed server
// URI; the argument is then hidden wholly from every later message (HideWholly).
void CheckDatabaseArgument(const std::string& db);

// Throws Failure(kExitBadUsage) when `value`, given as the argument `what` (DOC, OUT,
// --table ...), looks like a database URI or connection string: the arguments are in the
// wrong order or place. The message names `what` only.
void CheckNotDatabase(const std::string& what, const std::string& value);

// The encodings export writes, as --help lists them.
inline constexpr const char* kWritableEncodings =
    "UTF-8, ISO-8859-1 (Latin-1) and US-ASCII; other ISO-8859-n and windows-125n encodings "
    "are written as ASCII with character references";

// Throws Failure(kExitBadUsage) unless the writer can produce `encoding` (kWritableEncodings):
// an encoding that is not a superset of ASCII (UTF-16, UTF-32, EBCDIC) or that is unknown
// would put 8-bit text under a false label.
void CheckEncoding(const std::string& encoding);

// Throws Failure(kExitBadUsage) unless `name`, given as `what`, is an XML element name whose
// prefix, if any, `namespaces` declares (attribute "xmlns:p" there): "a:b:c" or "p:x" with
// no declaration of p would make a document no XML parser reads.
void CheckElementName(const std::string& what, const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& namespaces);

}  // namespace cli

#endif  // STRATUS_CLI_ARGUMENTS_H_
