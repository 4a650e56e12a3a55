// database_name.cpp - database names as the table layer tells them apart and shows them:
// the scheme that picks a driver, and a server URI's password, which is never shown.
#include "runtime/database_name.h"

#include <cstddef>

#include "runtime/internal/database_uri.h"

namespace rt {
namespace {

constexpr std::string_view kRedacted = "****";
constexpr std::string_view kSchemeEnd = "://";

bool IsSchemeByte(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// The length of a server URI's scheme with its "://"; 0 for any other name.
std::size_t SchemeLength(std::string_view uri) {
  return IsServerDatabaseName(uri) ? DatabaseScheme(uri).size() + kSchemeEnd.size() : 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes as libpq does (a zero byte is refused). False for a bad escape.
bool PercentDecode(std::string_view text, std::string* decoded) {
  decoded->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded->push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    decoded->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// Where libpq looks for them: the user part runs from the scheme to the first '@' before
// any '/'; its password follows the first ':'. Parameters follow the first '?' after the
// user part, separated by '&'.
}  // namespace

SplitUri SplitServerUri(std::string_view uri) {
  SplitUri split;
  const std::size_t scheme = SchemeLength(uri);
  if (scheme == 0) {
    split.without_password = split.redacted = std::string(uri);
    return split;
  }
  split.without_password = split.redacted = std::string(uri.substr(0, scheme));
  std::size_t rest = scheme;
  const std::size_t user_end = uri.find_first_of("@/", scheme);
  if (user_end != std::string_view::npos && uri[user_end] == '@') {
    const std::string_view user_part = uri.substr(scheme, user_end - scheme);
    const std::size_t colon = user_part.find(':');
    const std::string_view user = user_part.substr(0, colon);
    split.without_password += std::string(user) + "@";
    split.redacted += std::string(user);
    if (colon != std::string_view::npos) {
      split.has_password = true;
      split.bad_escape = !PercentDecode(user_part.substr(colon + 1), &split.password);
      split.redacted += ":" + std::string(kRedacted);
    }
    split.redacted += "@";
    rest = user_end + 1;
  }
  const std::size_t query = uri.find('?', rest);
  const std::string_view middle =
      uri.substr(rest, query == std::string_view::npos ? std::string_view::npos : query - rest);
  split.without_password += middle;
  split.redacted += middle;
  if (query == std::string_view::npos) return split;
  // The parameters: a "password" one is taken out.
  std::string kept, shown;
  std::string_view params = uri.substr(query + 1);
  for (bool first = true;; first = false) {
    const std::size_t amp = params.find('&');
    const std::string_view param = params.substr(0, amp);
    const std::size_t eq = param.find('=');
    std::string key;
    const std::string separator = first ? "" : "&";
    if (eq != std::string_view::npos && PercentDecode(param.substr(0, eq), &key) &&
        key == "password") {
      split.has_password = true;
      split.bad_escape = !PercentDecode(param.substr(eq + 1), &split.password);
      shown += separator + std::string(param.substr(0, eq + 1)) + std::string(kRedacted);
    } else {
      kept += (kept.empty() ? "" : "&") + std::string(param);
      shown += separator + std::string(param);
    }
    if (amp == std::string_view::npos) break;
    params = params.substr(amp + 1);
  }
  if (!kept.empty()) split.without_password += "?" + kept;
  split.redacted += "?" + shown;
  return split;
}

std::string_view DatabaseScheme(std::string_view name) {
  const std::size_t end = name.find(kSchemeEnd);
  if (end == std::string_view::npos || end == 0) return {};
  for (std::size_t i = 0; i < end; ++i) {
    if (!IsSchemeByte(name[i], i == 0)) return {};
  }
  return name.substr(0, end);
}

bool IsServerDatabaseName(std::string_view name) {
  const std::string_view scheme = DatabaseScheme(name);
  return scheme == "postgresql" || scheme == "postgres";
}

std::string ShownDatabaseName(std::string_view name) {
  return SplitServerUri(name).redacted;
}

}  // namespace rt
