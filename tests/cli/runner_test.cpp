#include "quarnel/cli/runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <latch>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarnel/core/indicators.hpp"
#include "quarnel/error.hpp"
#include "quarnel/utils/text.hpp"
#include "support/fixtures.hpp"

namespace quarnel::cli::runner {
namespace {

using core::models::CheckStatus;

// A plug-in whose answers are scripted per id; "boom" makes it throw.
class ScriptedPlugin final : public BasePlugin {
 public:
  static constexpr std::array<std::string_view, 3> IDS = {"persistent_identifier", "clear_license",
                                                          "rich_metadata"};
  std::string_view name() const override { return "scripted"; }
  std::string_view version() const override { return "1.0"; }
  std::span<const std::string_view> supported_indicators() const override { return IDS; }
  CheckResult check(std::string_view id, const Context&) const override {
    if (id == "clear_license") throw std::runtime_error("boom");
    return make_result(id, {.score = id == "rich_metadata" ? 8.0 : 3.0, .evidence = "seen"});
  }
};

// Lists one id that the scripted plug-in lists too, to show that the first plug-in wins.
class ShadowPlugin final : public BasePlugin {
 public:
  static constexpr std::array<std::string_view, 1> IDS = {"persistent_identifier"};
  std::string_view name() const override { return "shadow"; }
  std::string_view version() const override { return "1.0"; }
  std::span<const std::string_view> supported_indicators() const override { return IDS; }
  CheckResult check(std::string_view id, const Context&) const override {
    return make_result(id, {.score = 10.0});
  }
};

Plugins make_plugins() {
  Plugins plugins;
  plugins.push_back(std::make_unique<ScriptedPlugin>());
  plugins.push_back(std::make_unique<ShadowPlugin>());
  return plugins;
}

TEST(SelectIndicators, KeepsCatalogueOrderAndRejectsUnknownIds) {
  EXPECT_EQ(select_indicators({}, {}).size(), 17u);
  EXPECT_EQ(select_indicators({"clear_license", "persistent_identifier"}, {}),
            (std::vector<std::string>{"persistent_identifier", "clear_license"}));
  EXPECT_EQ(select_indicators({"clear_license", "rich_metadata"}, {"rich_metadata"}),
            (std::vector<std::string>{"clear_license"}));
  try {
    select_indicators({}, {"licence"});
    FAIL() << "an unknown id must be refused";
  } catch (const ConfigError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("'licence'"), std::string::npos) << message;
    EXPECT_NE(message.find("--skip"), std::string::npos) << message;
    EXPECT_NE(message.find("community_standards"), std::string::npos) << message;
  }
  // A wrong id is quoted cut to its first 80 characters, whatever its length.
  const std::string eighty(80, 'x');
  for (const auto& [id, quoted] : std::vector<std::pair<std::string, std::string>>{
           {eighty, "'" + eighty + "' in"},
           {std::string(1 << 20, 'x'), "'" + eighty + "'\u2026 in"}}) {
    try {
      require_known_ids({id}, "--require");
      FAIL() << "an unknown id must be refused";
    } catch (const ConfigError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.substr(0, message.find(';')), "unknown indicator " + quoted + " --require");
    }
  }
}

// An assessment of nothing would pass for a success: the options that leave nothing are named,
// with what to change.
TEST(SelectIndicators, ASelectionThatLeavesNothingIsRefused) {
  std::vector<std::string> all;
  for (const auto& indicator : core::indicators::INDICATORS) all.emplace_back(indicator.id);
  struct Case {
    std::vector<std::string> only;
    std::vector<std::string> skip;
    std::string message;
  };
  const std::string both =
      "--only and --skip leave no indicator to assess; keep at least one indicator of --only "
      "out of --skip";
  const std::vector<Case> cases = {
      {{"clear_license"}, {"clear_license"}, both},
      {{"clear_license", "rich_metadata"},
       {"rich_metadata", "clear_license", "clear_license"},
       both},
      {{"clear_license"}, all, both},
      {{}, all, "--skip leaves no indicator to assess; leave at least one indicator out of --skip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::text::join(c.only, ",") + " / " + std::to_string(c.skip.size()));
    try {
      select_indicators(c.only, c.skip);
      ADD_FAILURE() << "an empty selection must be refused";
    } catch (const ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  all.pop_back();
  EXPECT_EQ(select_indicators({}, all), std::vector<std::string>{"community_standards"});
}

TEST(RunChecks, RoutesToTheFirstListingPluginAndTurnsErrorsIntoResults) {
  testing::TempDir dir;
  const Context context(dir.path());
  const auto plugins = make_plugins();
  const auto ids = select_indicators({}, {});
  const auto routes = route(plugins, ids);

  for (unsigned jobs : {1u, 4u, 17u}) {
    const auto results = run_checks(ids, routes, context, jobs);
    ASSERT_EQ(results.size(), 3u) << "jobs " << jobs;
    EXPECT_EQ(results[0].indicator_id, "persistent_identifier");
    EXPECT_EQ(results[0].plugin, "scripted");
    EXPECT_EQ(results[1].indicator_id, "rich_metadata");
    EXPECT_EQ(results[2].indicator_id, "clear_license");
    EXPECT_EQ(results[2].status, CheckStatus::ERROR);
    EXPECT_EQ(results[2].evidence, "boom");
    EXPECT_EQ(results[2].principle, "R1.1");
    EXPECT_EQ(results[2].category, "reusable");
    EXPECT_FALSE(results[2].passed);
  }
}

// Answers every catalogue indicator, all checks of a round finishing together: each waits until
// every check of the round has started.
class TogetherPlugin final : public BasePlugin {
 public:
  explicit TogetherPlugin(std::latch& started) : started_(started) {}
  std::string_view name() const override { return "together"; }
  std::string_view version() const override { return "1.0"; }
  std::span<const std::string_view> supported_indicators() const override { return ids_; }
  CheckResult check(std::string_view id, const Context&) const override {
    started_.arrive_and_wait();
    return make_result(id, {.score = 5.0});
  }

 private:
  std::latch& started_;
  std::vector<std::string_view> ids_ = [] {
    std::vector<std::string_view> ids;
    for (const auto& indicator : core::indicators::INDICATORS) ids.push_back(indicator.id);
    return ids;
  }();
};

// One report of the progress: the count done and the checks under way.
struct Report {
  std::size_t done;
  std::vector<std::string> running;
  bool operator==(const Report&) const = default;
};

void PrintTo(const Report& r, std::ostream* out) {
  *out << "[" << r.done << "] " << utils::text::join(r.running, ", ");
}

// The live progress line shows how many checks are done: checks that finish together must
// still be shown counting up, one by one, never a later count before an earlier one, and never
// more checks done and under way than there are.
TEST(RunChecks, ProgressCountsUpInOrder) {
  testing::TempDir dir;
  const Context context(dir.path());
  const auto ids = select_indicators({}, {});
  // Each round is a race the counts may lose; several rounds make a lost one show.
  for (int round = 0; round < 50; ++round) {
    std::latch started(static_cast<std::ptrdiff_t>(ids.size()));
    Plugins plugins;
    plugins.push_back(std::make_unique<TogetherPlugin>(started));
    std::vector<Report> shown;
    const auto results = run_checks(
        ids, route(plugins, ids), context, static_cast<unsigned>(ids.size()),
        [&](std::size_t done, std::size_t total, const std::vector<std::string_view>& running) {
          EXPECT_EQ(total, ids.size());
          shown.push_back({done, std::vector<std::string>(running.begin(), running.end())});
        });
    ASSERT_EQ(results.size(), ids.size());
    ASSERT_FALSE(shown.empty());
    for (std::size_t k = 0; k < shown.size(); ++k) {
      const std::size_t before = k == 0 ? 0 : shown[k - 1].done;
      ASSERT_TRUE(shown[k].done == before || shown[k].done == before + 1)
          << "round " << round << ", report " << k << ": " << ::testing::PrintToString(shown[k]);
      ASSERT_LE(shown[k].done + shown[k].running.size(), ids.size()) << "round " << round;
    }
    ASSERT_EQ(shown.back(), (Report{ids.size(), {}})) << "round " << round;
  }
}

// Answers three indicators; the check of the last one in catalogue order waits until it is let
// go, while the others are done at once.
class HeldPlugin final : public BasePlugin {
 public:
  static constexpr std::array<std::string_view, 3> IDS = {"persistent_identifier",
                                                          "version_identifiers", "clear_license"};
  explicit HeldPlugin(std::shared_future<void> let_go) : let_go_(std::move(let_go)) {}
  std::string_view name() const override { return "held"; }
  std::string_view version() const override { return "1.0"; }
  std::span<const std::string_view> supported_indicators() const override { return IDS; }
  CheckResult check(std::string_view id, const Context&) const override {
    if (id == "clear_license" &&
        let_go_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      throw std::runtime_error("never let go");
    }
    return make_result(id, {.score = 5.0});
  }

 private:
  std::shared_future<void> let_go_;
};

// While a check waits, the progress names it, and none that is done, however many run at once;
// every check named is one under way, in catalogue order, and the last report names none.
TEST(RunChecks, ProgressNamesTheChecksUnderWay) {
  testing::TempDir dir;
  const Context context(dir.path());
  const std::vector<std::string> ids(HeldPlugin::IDS.begin(), HeldPlugin::IDS.end());
  const Report waiting{2, {"clear_license"}};
  for (unsigned jobs : {1u, 2u, 3u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    std::promise<void> let_go;
    Plugins plugins;
    plugins.push_back(std::make_unique<HeldPlugin>(let_go.get_future().share()));
    std::vector<Report> shown;
    bool seen_waiting = false;
    const auto results = run_checks(
        ids, route(plugins, ids), context, jobs,
        [&](std::size_t done, std::size_t total, const std::vector<std::string_view>& running) {
          EXPECT_EQ(total, ids.size());
          shown.push_back({done, std::vector<std::string>(running.begin(), running.end())});
          if (shown.back() == waiting && !seen_waiting) {
            seen_waiting = true;
            let_go.set_value();
          }
        });
    ASSERT_EQ(results.size(), ids.size());
    EXPECT_TRUE(seen_waiting) << ::testing::PrintToString(shown);
    for (const auto& report : shown) {
      EXPECT_TRUE(std::is_sorted(report.running.begin(), report.running.end(),
                                 [&](const std::string& a, const std::string& b) {
                                   return std::find(ids.begin(), ids.end(), a) <
                                          std::find(ids.begin(), ids.end(), b);
                                 }))
          << ::testing::PrintToString(report);
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), (Report{3, {}}));
  }
}

TEST(Assess, ScoresAndListsWhatWasNotAssessed) {
  testing::TempDir dir;
  const Context context(dir.path());
  const auto plugins = make_plugins();
  Settings settings;
  settings.jobs = 3;
  settings.display_path = "checkout";
  settings.config.quality_gate.required_indicators = {"rich_metadata", "clear_license"};
  const auto assessment = assess(context, plugins, settings);

  EXPECT_EQ(assessment.indicators.size(), 3u);
  EXPECT_EQ(assessment.skipped.size(), 14u);
  EXPECT_EQ(assessment.passed_indicators, std::vector<std::string>{"rich_metadata"});
  EXPECT_EQ(assessment.compliance_level, "none");
  // The ERROR result stays out of the mean: (3.0 + 8.0) / 2.
  EXPECT_DOUBLE_EQ(assessment.overall_score, 5.5);
  ASSERT_TRUE(assessment.quality_gate.has_value());
  EXPECT_FALSE(assessment.quality_gate->passed);
  EXPECT_EQ(assessment.quality_gate->violations,
            std::vector<std::string>{"Required indicator not passing: clear_license"});
  ASSERT_TRUE(assessment.progress.has_value());
  EXPECT_EQ(assessment.progress->next_level, "bronze");
  EXPECT_EQ(assessment.repository.path, "checkout");
  EXPECT_FALSE(assessment.repository.url.has_value());
}

TEST(Assess, ShowsRepositoryUrlsWithoutCredentials) {
  testing::TempDir dir;
  const Context context(dir.path(), "https://user:secret@example.org/group/tool");
  const auto assessment = assess(context, {}, Settings{});
  ASSERT_TRUE(assessment.repository.url.has_value());
  EXPECT_EQ(*assessment.repository.url, "https://example.org/group/tool");
  EXPECT_FALSE(assessment.quality_gate.has_value());
  EXPECT_EQ(assessment.skipped.size(), 17u);
}

TEST(IsRemoteTarget, TellsUrlsFromPaths) {
  struct Case {
    const char* target;
    bool remote;
  };
  const Case cases[] = {
      {"https://github.com/group/tool", true},
      {"http://example.org/a/b.git", true},
      {"ssh://git@example.org/a/b.git", true},
      {"git://example.org/a/b", true},
      {"git+ssh://example.org/a/b", true},
      // A local bare repository or mirror is cloned by its file:// URL, never by its path.
      {"file:///srv/git/tool.git", true},
      {"/srv/git/tool.git", false},
      {"git@github.com:group/tool.git", true},
      // A scheme is read in any letter case.
      {"HTTPS://github.com/group/tool", true},
      {"Git+SSH://example.org/a/b", true},
      {"ftp://example.org/a/b", false},
      {"git+https://example.org/a/b", false},
      {" https://example.org/a/b", false},
      {".", false},
      {"some/dir", false},
      {"/abs/path", false},
      {"dir/with:colon", false},
      {"host:path", false},
      {"a/user@host:path", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_remote_target(c.target), c.remote) << c.target;
}

TEST(UrlScheme, IsTheLowerCasedSchemeOfATargetWrittenAsAUrl) {
  struct Case {
    const char* target;
    std::optional<std::string> scheme;
  };
  const Case cases[] = {
      {"HTTPS://github.com/group/tool", "https"},
      {"Git+Https://example.org/a", "git+https"},
      {"ftp://example.org/a", "ftp"},
      {"https:/example.org/a", std::nullopt},
      {" https://example.org/a", std::nullopt},
      {"1http://example.org/a", std::nullopt},
      {"git@github.com:group/tool.git", std::nullopt},
      {"some/dir", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_scheme(c.target), c.scheme) << c.target;
  EXPECT_EQ(clone_url("HTTPS://user:S3CRET@Example.org/A"), "https://user:S3CRET@Example.org/A");
  EXPECT_EQ(clone_url("git@github.com:group/tool.git"), "git@github.com:group/tool.git");
}

}  // namespace
}  // namespace quarnel::cli::runner
