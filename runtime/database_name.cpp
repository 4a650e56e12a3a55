// database_name.cpp - database names as the table layer tells them apart and shows them:
// the scheme that picks a driver, and a server URI's password, which is never shown.
#include "runtime/database_name.h"

#include <cctype>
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
  return RedactSecrets(name);
}

namespace redaction {

constexpr std::string_view kHidden = "****";

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '.' || c == '-';
}

// Characters that end a URI quoted inside a message.
bool EndsUri(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '(' || c == ')';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// `text` with %XX escapes decoded and lower-cased (a bad escape is kept as it is).
std::string DecodedLower(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += Lower(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      decoded += Lower(text[i]);
    }
  }
  return decoded;
}

// Whether a parameter named `key` (as written) carries a secret: password, sslpassword.
bool IsSecretKey(std::string_view key) {
  const std::string name = DecodedLower(key);
  return name == "password" || name == "sslpassword";
}

// Where the URI whose "scheme:" ends at `colon` starts in `text` (npos when no scheme does).
std::size_t SchemeStart(std::string_view text, std::size_t colon) {
  std::size_t start = colon;
  while (start > 0 && IsSchemeChar(text[start - 1])) --start;
  while (start < colon && !std::isalpha(static_cast<unsigned char>(text[start]))) ++start;
  return start < colon ? start : std::string_view::npos;
}

// One URI ("scheme:/..." up to its end) as it may be shown. Everything between the
// authority's first ':' and its LAST '@' is the password, so that one holding an unencoded
// '@' or '/' is hidden whole; the values of password parameters are hidden too.
std::string RedactedUri(std::string_view uri, std::size_t body) {
  std::string shown(uri.substr(0, body));
  const std::size_t at = uri.rfind('@');
  std::size_t rest = body;
  if (at != std::string_view::npos && at >= body) {
    const std::string_view user_part = uri.substr(body, at - body);
    const std::size_t colon = user_part.find(':');
    shown += user_part.substr(0, colon);
    if (colon != std::string_view::npos) shown += ":" + std::string(kHidden);
    shown += "@";
    rest = at + 1;
  }
  const std::size_t query = uri.find('?', rest);
  shown += uri.substr(rest, query == std::string_view::npos ? query : query + 1 - rest);
  if (query == std::string_view::npos) return shown;
  std::string_view params = uri.substr(query + 1);
  for (bool first = true;; first = false) {
    const std::size_t amp = params.find('&');
    const std::string_view param = params.substr(0, amp);
    const std::size_t eq = param.find('=');
    if (!first) shown += "&";
    if (eq != std::string_view::npos && IsSecretKey(param.substr(0, eq))) {
      shown += std::string(param.substr(0, eq + 1)) + std::string(kHidden);
    } else {
      shown += param;
    }
    if (amp == std::string_view::npos) break;
    params = params.substr(amp + 1);
  }
  return shown;
}

// Text without URIs, with the values of "password=" and "sslpassword=" settings (libpq's
// key=value strings) hidden: a quoted value whole, else up to the next blank.
std::string RedactedSettings(std::string_view text) {
  std::string shown;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) break;
    std::size_t key_end = eq;
    while (key_end > i && text[key_end - 1] == ' ') --key_end;
    std::size_t key_start = key_end;
    while (key_start > i && (std::isalnum(static_cast<unsigned char>(text[key_start - 1])) ||
                             text[key_start - 1] == '_' || text[key_start - 1] == '%')) {
      --key_start;
    }
    shown += text.substr(i, eq + 1 - i);
    i = eq + 1;
    if (!IsSecretKey(text.substr(key_start, key_end - key_start))) continue;
    while (i < text.size() && text[i] == ' ') shown += text[i++];
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else {
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    }
    shown += kHidden;
  }
  if (i < text.size()) shown += text.substr(i);
  return shown;
}

}  // namespace redaction

std::string RedactSecrets(std::string_view text) {
  std::string shown;
  std::size_t done = 0;
  for (std::size_t colon = text.find(":/"); colon != std::string_view::npos;
       colon = text.find(":/", colon + 1)) {
    const std::size_t start = redaction::SchemeStart(text, colon);
    if (start == std::string_view::npos || start < done) continue;
    std::size_t body = colon + 1;
    while (body < text.size() && text[body] == '/') ++body;
    std::size_t end = body;
    while (end < text.size() && !redaction::EndsUri(text[end])) ++end;
    shown += redaction::RedactedSettings(text.substr(done, start - done));
    shown += redaction::RedactedUri(text.substr(start, end - start), body - start);
    done = end;
    colon = end == 0 ? 0 : end - 1;
  }
  shown += redaction::RedactedSettings(text.substr(done));
  return shown;
}


}  // namespace rt
