// database_name.h - what a table's database name (its NAME) names, and how it is shown.
//
// A File's NAME is an SQLite database file, or the connection URI of a database on a
// PostgreSQL server ("postgresql://user:password@host:port/dbname?param=value", as libpq
// takes it; "postgres://" alike). A URI may carry a password, which is never to be shown
// or logged: a program that prints a NAME prints ShownDatabaseName(name).
#ifndef STRATUS_RUNTIME_DATABASE_NAME_H_
#define STRATUS_RUNTIME_DATABASE_NAME_H_

#include <string>
#include <string_view>

namespace rt {

// Whether `name` names a database on a PostgreSQL server (else an SQLite file).
bool IsServerDatabaseName(std::string_view name);

// `name` as it may be shown: RedactSecrets(name). A file name is shown as it is.
std::string ShownDatabaseName(std::string_view name);

// `text` (a message, a name, an argument) with every secret it may hold hidden as "****":
// the password of every URI in it ("scheme:/..." of any scheme, so a misspelled one too;
// everything between the authority's first ':' and its last '@', so a password holding an
// unencoded '@' or '/' is hidden whole), and the value of every "password" and
// "sslpassword" setting (URI parameters, libpq's key=value strings). Every message a
// program shows or logs goes through it.
std::string RedactSecrets(std::string_view text);

}  // namespace rt

#endif  // STRATUS_RUNTIME_DATABASE_NAME_H_
