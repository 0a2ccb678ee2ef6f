#include "quarnel/utils/url.hpp"

#include <algorithm>
#include <cstddef>

namespace quarnel::utils::url {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string redact(std::string_view url) {
  // URL splitting ignores tabs and line breaks anywhere, so "ht<TAB>tps://user:token@host"
  // still names user information: look at the URL the way it will be read.
  if (url.find_first_of("\t\r\n") != std::string_view::npos) {
    std::string cleaned;
    for (char c : url) {
      if (c != '\t' && c != '\r' && c != '\n') cleaned.push_back(c);
    }
    return redact(cleaned);
  }
  // Only the authority of "scheme://" or "//" URLs holds user information; skip leading
  // blanks the way URL splitting does.
  std::size_t start = 0;
  while (start < url.size() && static_cast<unsigned char>(url[start]) < 0x21) ++start;
  std::size_t authority = std::string_view::npos;
  const std::string_view rest = url.substr(start);
  if (rest.starts_with("//")) {
    authority = start + 2;
  } else if (const auto colon = rest.find(':');
             colon != std::string_view::npos && colon > 0 && is_ascii_alpha(rest[0]) &&
             rest.substr(colon + 1).starts_with("//") &&
             std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon),
                         is_scheme_char)) {
    authority = start + colon + 3;
  }
  if (authority != std::string_view::npos) {
    const auto end = url.find_first_of("/?#", authority);
    const std::string_view netloc = url.substr(
        authority, end == std::string_view::npos ? std::string_view::npos : end - authority);
    const auto at = netloc.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
  }
  // SCP-like "user@host:path": the user name is no secret, but "user:password@host:path" is.
  const auto at = url.find('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::string_view user = url.substr(start, at - start);
  const auto colon = user.find(':');
  if (colon == std::string_view::npos || colon == 0 || user.find('/') != std::string_view::npos) {
    return std::string(url);
  }
  if (url.find(':', at + 1) == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

}  // namespace quarnel::utils::url
