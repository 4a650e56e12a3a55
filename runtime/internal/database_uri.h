// database_uri.h - a server database's connection URI taken apart (database_name.cpp), for
// the drivers that connect to one. Internal to the table layer.
#ifndef STRATUS_RUNTIME_DATABASE_URI_H_
#define STRATUS_RUNTIME_DATABASE_URI_H_

#include <string>
#include <string_view>

namespace rt {

// A URI taken apart around its password.
struct SplitUri {
  std::string without_password;  // what libpq gets
  std::string redacted;          // what is shown
  std::string password;          // decoded
  bool has_password = false;
  bool bad_escape = false;  // the password's percent-encoding is broken
};

// `uri` taken apart as libpq reads it. A name that is no server URI comes back whole, with
// no password.
SplitUri SplitServerUri(std::string_view uri);

// The scheme of a database name: the text before "://" when it is a scheme (letters, digits,
// '+', '-', '.', from a letter), else empty (an SQLite file name).
std::string_view DatabaseScheme(std::string_view name);

}  // namespace rt

#endif  // STRATUS_RUNTIME_DATABASE_URI_H_
