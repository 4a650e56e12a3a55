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

// `name` as it may be shown: a URI with its password (of the user part, and a "password"
// parameter) replaced by "****"; a file name as it is.
std::string ShownDatabaseName(std::string_view name);

}  // namespace rt

#endif  // STRATUS_RUNTIME_DATABASE_NAME_H_
