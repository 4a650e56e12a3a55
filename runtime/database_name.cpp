// database_name.cpp - database names as the table layer tells them apart and shows them.
#include "runtime/database_name.h"

#include <cctype>

#include "runtime/internal/pg_database.h"

namespace rt {

namespace {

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

}  // namespace

bool IsServerDatabaseName(std::string_view name) {
  return IsPgUri(name);
}

std::string ShownDatabaseName(std::string_view name) {
  return RedactSecrets(name);
}

std::string RedactSecrets(std::string_view text) {
  std::string shown;
  std::size_t done = 0;
  for (std::size_t colon = text.find(":/"); colon != std::string_view::npos;
       colon = text.find(":/", colon + 1)) {
    const std::size_t start = SchemeStart(text, colon);
    if (start == std::string_view::npos || start < done) continue;
    std::size_t body = colon + 1;
    while (body < text.size() && text[body] == '/') ++body;
    std::size_t end = body;
    while (end < text.size() && !EndsUri(text[end])) ++end;
    shown += RedactedSettings(text.substr(done, start - done));
    shown += RedactedUri(text.substr(start, end - start), body - start);
    done = end;
    colon = end == 0 ? 0 : end - 1;
  }
  shown += RedactedSettings(text.substr(done));
  return shown;
}

}  // namespace rt
