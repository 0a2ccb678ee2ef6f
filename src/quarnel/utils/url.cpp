#include "quarnel/utils/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quarnel/utils/text.hpp"

namespace quarnel::utils::url {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A part of the URL to hide: [begin, end).
struct Span {
  std::size_t begin;
  std::size_t end;
};

// Schemes whose URLs always have an authority, so that "https:host" still names one.
bool authority_scheme(std::string_view scheme) {
  const std::string lowered = text::lower(scheme);
  for (std::string_view known : {"http", "https", "ftp", "ftps", "ws", "wss", "ssh", "git",
                                 "git+ssh", "ssh+git", "git+https", "git+http"}) {
    if (lowered == known) return true;
  }
  return false;
}

// A URL whose scheme is not followed by exactly "//", such as "https:/user:token@host/p" or
// "https:///user:token@host": URL splitting finds no authority in it, but a browser, curl and a
// reader do, and so may the program it is handed to. Its user information is hidden all the
// same: the part after the scheme and its slashes (or backslashes), up to the next separator.
std::optional<Span> loose_userinfo_span(std::string_view url, std::size_t start) {
  const std::string_view rest = url.substr(start);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(rest[0]) ||
      !std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon),
                   is_scheme_char)) {
    return std::nullopt;
  }
  std::size_t authority = start + colon + 1;
  const std::size_t slashes_from = authority;
  while (authority < url.size() && (url[authority] == '/' || url[authority] == '\\')) {
    ++authority;
  }
  // Without any slash, "name:rest" is as likely a path or an SCP-like "host:path" as a URL.
  if (authority == slashes_from && !authority_scheme(rest.substr(0, colon))) return std::nullopt;
  const auto end = url.find_first_of("/\\?#", authority);
  const std::string_view netloc = url.substr(
      authority, end == std::string_view::npos ? std::string_view::npos : end - authority);
  const auto at = netloc.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return Span{authority, authority + at + 1};
}

// The user information together with its "@", when the URL has any that may be a secret.
std::optional<Span> userinfo_span(std::string_view url) {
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
    // "https:///user:token@host": the authority is empty, and a reader skips the extra slash.
    if (netloc.empty()) return loose_userinfo_span(url, start);
    const auto at = netloc.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return Span{authority, authority + at + 1};
  }
  // SCP-like "user@host:path": the user name is no secret, but "user:password@host:path" is.
  // Failing that and a scheme's authority, "user:password@host/path" reads the same to a person
  // ("x-access-token:<token>@github.com/o/r"); a bare "name:user@host" ("mailto:") stays.
  std::optional<Span> front;
  if (const auto at = url.find('@'); at != std::string_view::npos) {
    const std::string_view user = url.substr(start, at - start);
    const auto colon = user.find(':');
    if (colon != std::string_view::npos && colon != 0 && user.find('/') == std::string_view::npos) {
      const auto after = url.find_first_of(":/", at + 1);
      if (after != std::string_view::npos && url[after] == ':') return Span{start, at + 1};
      if (after != std::string_view::npos) front = Span{start, at + 1};
    }
  }
  if (const auto loose = loose_userinfo_span(url, start)) return loose;
  return front;
}

// The query at or after `from`, from its "?", and the value of each of its parameters. A query
// may carry a token under any name, and a lone item ("?<token>") may be one itself; an empty
// value hides nothing.
struct Query {
  Span whole;
  std::vector<Span> values;
};
std::optional<Query> query_spans(std::string_view url, std::size_t from) {
  const auto question = url.find_first_of("?#", from);
  if (question == std::string_view::npos || url[question] != '?') return std::nullopt;
  const std::size_t end = std::min(url.find('#', question), url.size());
  Query query{.whole = Span{question, end}, .values = {}};
  // Each item is searched for its "=" only up to its own end: a query of a million items
  // without one would otherwise be read to its end a million times.
  const std::string_view items = url.substr(0, end);
  for (std::size_t item = question + 1; item <= end;) {
    const std::size_t item_end = std::min(items.find('&', item), end);
    const auto eq = items.substr(item, item_end - item).find('=');
    const std::size_t value = eq == std::string_view::npos ? item : item + eq + 1;
    if (value < item_end) query.values.push_back(Span{value, item_end});
    item = item_end + 1;
  }
  return query;
}

// What redaction hides of a URL, at the places of the URL as given.
struct Hidden {
  std::optional<Span> user;   // to be removed
  std::vector<Span> values;   // each to be replaced by REDACTED
  std::optional<Span> query;  // the query that holds them, from its "?"
};

Hidden hidden_parts(std::string_view url) {
  Hidden hidden;
  const auto find = [&hidden](std::string_view read, const auto& placed) {
    const std::optional<Span> user = userinfo_span(read);
    if (user) hidden.user = placed(*user);
    if (const auto query = query_spans(read, user ? user->end : 0);
        query && !query->values.empty()) {
      hidden.query = placed(query->whole);
      hidden.values.reserve(query->values.size());
      for (const Span& value : query->values) hidden.values.push_back(placed(value));
    }
  };
  if (url.find_first_of("\t\r\n") == std::string_view::npos) {
    find(url, [](Span span) { return span; });
    return hidden;
  }
  // A URL is read with its tabs and line breaks ignored, so "ht<TAB>tps://user:token@host"
  // still names user information: find the hidden parts in the URL as it is read, and place
  // them in the URL as given, so that every other character stays.
  std::string read;
  std::vector<std::size_t> at;  // where each character of `read` stands in `url`
  read.reserve(url.size());
  at.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '\t' || url[i] == '\r' || url[i] == '\n') continue;
    read.push_back(url[i]);
    at.push_back(i);
  }
  // Every hidden part holds at least one character ("@", "?" or the value), and ends right
  // after its last one, before any tab that follows.
  find(read, [&at](Span span) { return Span{at[span.begin], at[span.end - 1] + 1}; });
  return hidden;
}

// `url` from `range.begin` to `range.end` with the hidden parts inside it hidden.
std::string shown_part(std::string_view url, const Hidden& hidden, Span range) {
  std::string shown;
  std::size_t pos = range.begin;
  if (hidden.user && hidden.user->begin >= range.begin && hidden.user->end <= range.end) {
    shown.append(url.substr(pos, hidden.user->begin - pos));
    pos = hidden.user->end;
  }
  for (const Span& value : hidden.values) {
    if (value.begin < pos || value.end > range.end) continue;
    shown.append(url.substr(pos, value.begin - pos));
    shown.append(REDACTED);
    pos = value.end;
  }
  shown.append(url.substr(pos, range.end - pos));
  return shown;
}

}  // namespace

std::string redact(std::string_view url) {
  return shown_part(url, hidden_parts(url), Span{0, url.size()});
}

std::optional<std::pair<std::size_t, std::size_t>> user_information(std::string_view url) {
  const Hidden hidden = hidden_parts(url);
  if (!hidden.user) return std::nullopt;
  return std::make_pair(hidden.user->begin, hidden.user->end);
}

std::string redact_in(std::string_view text, std::string_view url) {
  const Hidden hidden = hidden_parts(url);
  std::string out(text);
  if (hidden.query) {
    const Span query = *hidden.query;
    out = text::replace_all(out, url.substr(query.begin, query.end - query.begin),
                            shown_part(url, hidden, query));
  }
  if (hidden.user) {
    out = text::replace_all(
        out, url.substr(hidden.user->begin, hidden.user->end - hidden.user->begin), "");
  }
  return out;
}

std::optional<std::string> ascii_host(std::string_view host) {
  if (std::all_of(host.begin(), host.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(host);
  }
  struct Closer {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
  };
  // UTS #46 objects are immutable once opened, so one serves every thread.
  static const std::unique_ptr<UIDNA, Closer> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return std::unique_ptr<UIDNA, Closer>(U_SUCCESS(status) ? opened : nullptr);
  }();
  if (!idna || host.size() > INT32_MAX) return std::nullopt;

  std::string ascii(host.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()),
                               ascii.data(), static_cast<int32_t>(ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      ascii.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || info.errors != 0) return std::nullopt;
    ascii.resize(static_cast<std::size_t>(length));
    return ascii;
  }
  return std::nullopt;
}

}  // namespace quarnel::utils::url
