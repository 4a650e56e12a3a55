// arguments.cpp - database arguments told apart from file names before any use.
#include "cli/arguments.h"

#include <regex>
#include <string_view>

#include "cli/failure.h"
#include "cli/layout_text.h"
#include "cli/redact.h"
#include "runtime/database_name.h"

namespace cli {

namespace {

// libpq's "key=value" connection strings, by the keywords people write in them.
bool IsConnectionString(const std::string& text) {
  // The keyword must start the text or follow white space, and blanks may stand before the '='. So
  // "dbname = shop" matches, while "report=1.db" does not, because its "port" follows a letter.
  // The static regex is built once, on the first call.
  static const std::regex setting(
      "(^|[[:space:]])(host|hostaddr|port|dbname|user|password|passfile|sslpassword|sslmode|"
      "sslcert|sslkey|sslrootcert|service|options|application_name|connect_timeout|"
      "client_encoding|target_session_attrs)[[:space:]]*=",
      std::regex::icase);
  return std::regex_search(text, setting);
}

// "scheme:/..." of any scheme, and the names of PostgreSQL followed by ':', '/' or '@'.
bool LooksLikeUri(const std::string& text) {
  // The first form needs a slash after the colon; the second also catches PostgreSQL names without
  // one, such as "pg:shop" or "psql@host".
  static const std::regex uri("^[A-Za-z][A-Za-z0-9+.-]*:/|^(postgres(ql)?|pgsql|psql|pg)[:/@]",
                              std::regex::icase);
  return std::regex_search(text, uri);
}

// A server URI whose user part libpq would cut at another place than the last '@' before
// the host: a password with an unencoded '@' or '/'.
bool HasAmbiguousUserPart(const std::string& uri) {
  const std::size_t body = uri.find("://") + 3;
  const std::size_t query = uri.find('?', body);
  // The query is cut off first, so an '@' or '/' in a parameter value does not count.
  const std::string authority_and_path =
      uri.substr(body, query == std::string::npos ? query : query - body);
  const std::size_t first_at = authority_and_path.find('@');
  if (first_at == std::string::npos) return false;
  // In "u:p@ss@host/db" a second '@' follows the first, and in "u:p/w@host/db" the '/' at 3 comes
  // before the '@' at 5; both are ambiguous. "u:p@host/db" passes, its '/' being at 8, after the
  // '@' at 3. Without any '/', find gives npos, which is never less than first_at.
  return authority_and_path.find('@', first_at + 1) != std::string::npos ||
         authority_and_path.find('/') < first_at;
}

[[noreturn]] void Refuse(const std::string& argument, const std::string& why) {
  // The argument is registered for hiding before the throw, so it is already covered when the
  // failure is reported.
  HideWholly(argument);
  throw Failure(kExitBadUsage, why);
}

}  // namespace

void CheckDatabaseArgument(const std::string& db) {
  if (rt::IsServerDatabaseName(db)) {
    if (HasAmbiguousUserPart(db)) {
      Refuse(db,
             "DB: the URI's user part holds an unencoded '@' or '/'; write them in the "
             "password as %40 and %2F");
    }
    // This return is needed: a well-formed server URI also matches LooksLikeUri and would be
    // refused below.
    return;
  }
  if (IsConnectionString(db)) {
    Refuse(db,
           "DB: a key=value connection string is not taken; give a URI "
           "postgresql://USER@HOST:PORT/DBNAME (password from PGPASSWORD or ~/.pgpass)");
  }
  if (LooksLikeUri(db)) {
    Refuse(db,
           "DB: not a database URI stratus-xml knows (postgresql:// or postgres://), "
           "nor a plain file name");
  }
}

void CheckNotDatabase(const std::string& what, const std::string& value) {
  // Looking like a URI is not enough here, since a path such as "C:/out.xml" does too; it is
  // refused only if RedactSecrets would change it.
  if (rt::IsServerDatabaseName(value) || IsConnectionString(value) ||
      (LooksLikeUri(value) && rt::RedactSecrets(value) != value)) {
    Refuse(value, what +
                      " is a database URI or connection string (check the order of the "
                      "arguments)");
  }
}

void CheckEncoding(const std::string& encoding) {
  static const std::regex writable(
      "utf-?8|iso[-_]?8859-([1-9]|1[0-6])|iso8859-([1-9]|1[0-6])|latin-?1|l1|cp819|"
      "us-ascii|ascii|windows-125[0-8]|cp125[0-8]",
      std::regex::icase);
  // The whole name must match, in any case of letters, so "UTF-16" fails although it begins like
  // "utf-1". An empty encoding passes as not given.
  if (encoding.empty() || std::regex_match(encoding, writable)) return;
  throw Failure(kExitBadUsage, "--encoding " + encoding +
                                   ": cannot be written; the writer writes " + kWritableEncodings);
}

void CheckElementName(const std::string& what, const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& namespaces) {
  if (!IsXmlName(name)) {
    throw Failure(kExitBadUsage, what + " " + name + ": not an XML element name");
  }
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos) return;
  // For "p:x" the attribute sought is "xmlns:p". Only its presence counts; the namespace it is
  // bound to is not looked at.
  const std::string declared = "xmlns:" + name.substr(0, colon);
  for (const auto& entry : namespaces) {
    if (entry.first == declared) return;
  }
  throw Failure(kExitBadUsage, what + " " + name + ": the prefix " + name.substr(0, colon) +
                                   " is not declared by the table's layout");
}

}  // namespace cli
