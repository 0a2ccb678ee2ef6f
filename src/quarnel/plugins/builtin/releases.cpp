/*
 * Scores a repository's version identifiers from its forge releases and tag format, and falls back
 * to the latest local git tag when that is the only evidence. The repository URL comes from the
 * context or, failing that, from the git remote. Releases are fetched with a token that
 * `forge_token` gives out only for the token's own host. The URL is redacted before it appears in
 * any result text. Scores are 7/5 for a local tag with no URL, 5/3 for a local tag after a failed
 * or empty fetch, and 6–10 when releases exist.
 */
#include "quarnel/plugins/builtin/releases.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/utils/forge.hpp"
#include "quarnel/utils/json.hpp"
#include "quarnel/utils/regex.hpp"
#include "quarnel/utils/text.hpp"
#include "quarnel/utils/url.hpp"

namespace quarnel::plugins::builtin::releases {

namespace {

namespace forge = utils::forge;
namespace json = utils::json;
namespace text = utils::text;
using Json = json::Json;

// Spells booleans the way Python prints them, so result texts read "True" or "False".
std::string_view py_bool(bool value) { return value ? "True" : "False"; }

// "Latest tag: <tag>, semver: True|False", shared by every local-tag fallback.
std::string local_tag_output(const std::string& tag) {
  return "Latest tag: " + tag + ", semver: " + std::string(py_bool(detail::is_semver(tag)));
}

// What a release element offers as its tag: its "tag_name" text, when it has one.
std::optional<std::string> text_tag_name(const Json& release) {
  const Json* tag_name = json::find(release, "tag_name");
  if (tag_name == nullptr || !tag_name->is_string()) return std::nullopt;
  return tag_name->get<std::string>();
}

// The latest release's tag as shown: "unknown" without a "tag_name", a value that is not text
// printed as its plain form ("None" for null).
std::string latest_label(const Json& release) {
  const Json* tag_name = json::find(release, "tag_name");
  if (tag_name == nullptr) return "unknown";
  if (tag_name->is_string()) return tag_name->get<std::string>();
  // A `tag_name` that is present but not text is shown in its plain form, for example 3 as "3" and
  // null as "None", rather than as "unknown".
  return json::py_str(*tag_name);
}

// Only `UrlError` is turned into "no answer" here; any other exception from the request leaves
// `check` uncaught.
std::optional<Json> fetch_releases(const std::string& url, const base::Context& context) {
  try {
    return forge::get_releases(url, detail::forge_token(url, context), std::nullopt, nullptr,
                               context.gitlab_host);
  } catch (const UrlError&) {
    // A URL the forge parser rejects is a URL on no known forge: nothing can be asked.
    return std::nullopt;
  }
}

}  // namespace

namespace detail {

bool is_semver(std::string_view tag) {
  // The function-local static compiles the pattern once, on first use. "v1.2.3-rc.1+build.5" and
  // "10.0.0" match; "1.2" and "v1.2.3-" do not, since a pre-release or build suffix needs at least
  // one character.
  static const utils::regex::Regex re(
      R"(^v?(\d+)\.(\d+)\.(\d+)(?:-[a-zA-Z0-9.]+)?(?:\+[a-zA-Z0-9.]+)?$)");
  return re.match(tag).has_value();
}

// A URL that fails to parse, or parses to no forge, gets no token.
std::optional<std::string> forge_token(std::string_view url, const base::Context& context) {
  std::optional<forge::ForgeInfo> info;
  try {
    info = forge::parse_forge_url(url);
  } catch (const UrlError&) {
    return std::nullopt;
  }
  if (!info) return std::nullopt;

  // A token is sent only to the host it belongs to, so no credential reaches an unrelated forge
  // that is merely recognised by style.
  if (!forge::is_token_home(*info, context.gitlab_host)) return std::nullopt;
  if (info->api_style == "github") return context.github_token;
  if (info->api_style == "gitlab") return context.gitlab_token;
  // Any style other than "github" or "gitlab" that passes `is_token_home` receives the gitea
  // token.
  return context.gitea_token;
}

}  // namespace detail

base::CheckResult ReleasesPlugin::check(std::string_view indicator_id,
                                        const base::Context& context) const {
  // `check_releases` takes its arguments in the opposite order.
  return check_releases(context, indicator_id);
}

base::CheckResult ReleasesPlugin::check_releases(const base::Context& context,
                                                 std::string_view indicator_id) const {
  // A truthy `repo_url` from the context takes precedence over the local repository's remote.
  const std::optional<std::string> url =
      text::truthy(context.repo_url) ? context.repo_url : context.git_repo.remote_url();

  if (!text::truthy(url)) {
    const auto tag = context.git_repo.latest_tag();
    if (text::truthy(tag)) {
      // Without a URL a local tag is the only source, so it earns more than as a fallback.
      return make_result(indicator_id, {.score = detail::is_semver(*tag) ? 7.0 : 5.0,
                                        .status = std::nullopt,
                                        .process = "No remote URL, checked local tags",
                                        .output = local_tag_output(*tag),
                                        .evidence = "Local tags only"});
    }
    // Only the cases where nothing could be checked are marked UNKNOWN; every other result leaves
    // the status unset.
    return make_result(indicator_id, {.score = 0.0,
                                      .status = base::CheckStatus::UNKNOWN,
                                      .process = "No remote URL and no git tags",
                                      .output = "Cannot check releases",
                                      .evidence = "No remote URL; no local tags"});
  }

  // Whatever reaches a result text loses its user information, tokens included.
  const std::string shown = forge::redact_url(*url);
  // The raw URL, which may carry credentials, goes only to the request; `shown` is the only form
  // that appears in any output.
  const std::optional<Json> releases = fetch_releases(*url, context);

  // A non-array answer, such as an error object, is handled the same way as no answer at all.
  if (!releases || !releases->is_array()) {
    const auto tag = context.git_repo.latest_tag();
    if (text::truthy(tag)) {
      return make_result(indicator_id,
                         {.score = detail::is_semver(*tag) ? 5.0 : 3.0,
                          .status = std::nullopt,
                          .process = "Forge API unavailable, checked local tags",
                          .output = local_tag_output(*tag),
                          .evidence = "Remote: " + shown + "; fell back to local tags"});
    }
    return make_result(indicator_id,
                       {.score = 0.0,
                        .status = base::CheckStatus::UNKNOWN,
                        .process = "Queried forge API for " + shown,
                        .output = "Could not fetch releases (forge API unavailable, no local tags)",
                        .evidence = "Source: " + shown});
  }

  // Unlike a failed fetch, an empty list is a real answer from the forge, so the no-tag case
  // scores 0 without the UNKNOWN status.
  if (releases->empty()) {
    const auto tag = context.git_repo.latest_tag();
    if (text::truthy(tag)) {
      return make_result(indicator_id,
                         {.score = detail::is_semver(*tag) ? 5.0 : 3.0,
                          .status = std::nullopt,
                          .process = "Forge returned 0 releases; falling back to local tags",
                          .output = local_tag_output(*tag),
                          .evidence = "Source: " + shown + "; 0 releases, local tag " + *tag});
    }
    return make_result(indicator_id,
                       {.score = 0.0,
                        .status = std::nullopt,
                        .process = "Queried forge API for " + shown,
                        .output = "No releases found",
                        .evidence = "Source: " + shown + "; 0 releases; no local tags"});
  }

  // `count` includes every element, even those without a text tag. `latest` is simply the first
  // element in the order the forge returned.
  const std::size_t count = releases->size();
  const std::string latest = latest_label(releases->front());
  std::size_t total = 0;
  std::size_t semver_count = 0;
  // Only elements with a truthy text `tag_name` count towards `total`, so the semver ratio ignores
  // untagged releases that `count` still includes.
  for (const Json& release : *releases) {
    const auto tag = text_tag_name(release);
    if (!text::truthy(tag)) continue;
    ++total;
    if (detail::is_semver(*tag)) ++semver_count;
  }

  // Worked examples: with 5 releases and 4 of 5 semver tags, 0.8 gives 7 + 3 = 10. With 2 releases
  // and 1 of 2 semver tags, the base is 6 and 6 + 1.5 = 7.5. With no semver tags the score stays
  // 6.
  double score = count > 2 ? 7.0 : 6.0;
  // Checking `total > 0` first avoids dividing by zero when no release has a text tag.
  if (total > 0 && static_cast<double>(semver_count) / static_cast<double>(total) >= 0.8) {
    score += 3.0;
  } else if (semver_count > 0) {
    score += 1.5;
  }

  return make_result(indicator_id, {.score = score,
                                    .status = std::nullopt,
                                    .process = "Checked releases and version tag format",
                                    .output = std::to_string(count) + " release(s), latest: " +
                                              latest + ", semver: " + std::to_string(semver_count) +
                                              "/" + std::to_string(total),
                                    .evidence = "Source: " + shown});
}

}  // namespace quarnel::plugins::builtin::releases
