/*
 * Drives one assessment. select_indicators turns --only and --skip into catalogue ids in catalogue
 * order, route pairs each id with a plug-in, and run_checks runs the routed checks on a pool of
 * threads that share a work counter and the progress state under one mutex. assess then records
 * which catalogue ids got no result and which passed, the compliance scores, the gate and goals,
 * and the repository's path, URL, commit and branch. The URL helpers decide whether a command-line
 * target is cloned and put its scheme in lower case.
 */
#include "quarnel/cli/runner.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "quarnel/core/compliance.hpp"
#include "quarnel/core/indicators.hpp"
#include "quarnel/error.hpp"
#include "quarnel/utils/forge.hpp"
#include "quarnel/utils/git.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel::cli::runner {

namespace {

namespace indicators = core::indicators;
namespace compliance = core::compliance;
using core::models::CheckStatus;

std::string valid_ids_text() {
  std::vector<std::string> ids;
  for (const auto& indicator : indicators::INDICATORS) ids.emplace_back(indicator.id);
  return utils::text::join(ids, ", ");
}

bool listed(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// Stops at the first unknown id, so only that one is named; an empty list passes.
void require_known_ids(const std::vector<std::string>& ids, std::string_view option) {
  for (const auto& id : ids) {
    if (indicators::get_indicator(id) == nullptr) {
      throw ConfigError("unknown indicator " + utils::text::repr_cut(id) + " in " +
                        std::string(option) + "; valid indicators are: " + valid_ids_text());
    }
  }
}

std::vector<std::string> select_indicators(const std::vector<std::string>& only,
                                           const std::vector<std::string>& skip) {
  require_known_ids(only, "--only");
  require_known_ids(skip, "--skip");
  std::vector<std::string> selected;
  for (const auto& indicator : indicators::INDICATORS) {
    // An empty `only` means every indicator, and skip is applied after it, so an id in both is
    // left out: only {a, b} with skip {b} gives {a}.
    if (!only.empty() && !listed(only, indicator.id)) continue;
    if (listed(skip, indicator.id)) continue;
    selected.emplace_back(indicator.id);
  }
  // An assessment of nothing would pass for a success.
  if (selected.empty()) {
    throw ConfigError(only.empty() ? "--skip leaves no indicator to assess; leave at least one "
                                     "indicator out of --skip"
                                   : "--only and --skip leave no indicator to assess; keep at "
                                     "least one indicator of --only out of --skip");
  }
  return selected;
}

// The order of `plugins` decides which plug-in wins when two list the same id;
// supported_indicators() is asked again for each id.
std::vector<const BasePlugin*> route(const Plugins& plugins, const std::vector<std::string>& ids) {
  std::vector<const BasePlugin*> routes;
  routes.reserve(ids.size());
  for (const auto& id : ids) {
    const BasePlugin* chosen = nullptr;
    for (const auto& plugin : plugins) {
      const auto supported = plugin->supported_indicators();
      if (std::find(supported.begin(), supported.end(), id) != supported.end()) {
        chosen = plugin.get();
        break;
      }
    }
    // Pushed even when null, so routes keeps the length and order of ids and run_checks can index
    // both with the same i.
    routes.push_back(chosen);
  }
  return routes;
}

CheckResult error_result(const BasePlugin& plugin, std::string_view indicator_id,
                         std::string_view message) {
  CheckResult result;
  result.indicator_id = std::string(indicator_id);
  result.plugin = std::string(plugin.name());
  result.score = 0.0;
  result.status = CheckStatus::ERROR;
  result.passed = false;
  // Principle and category are filled only for an id in the catalogue; otherwise they keep their
  // defaults.
  if (const auto* indicator = indicators::get_indicator(indicator_id)) {
    result.principle = std::string(indicator->principle);
    result.category = std::string(core::models::to_string(indicator->category));
  }
  result.process = "Ran the " + std::string(plugin.name()) + " check";
  result.output = "The check failed with an error";
  result.evidence = std::string(message);
  return result;
}

std::vector<CheckResult> run_checks(const std::vector<std::string>& ids,
                                    const std::vector<const BasePlugin*>& routes,
                                    const Context& context, unsigned jobs,
                                    const ProgressFn& progress) {
  // Indices into ids of the checks that have a plug-in; an unrouted id is never run and its slot
  // stays empty.
  std::vector<std::size_t> work;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (routes[i] != nullptr) work.push_back(i);
  }
  // One slot per id, written only by the thread that took its position, so the results keep the
  // order of ids whichever thread finishes first.
  std::vector<std::optional<CheckResult>> slots(ids.size());
  // What the progress shows changes under the lock that shows it: changed before, a check that
  // finished later could show its count first, and the line would count backwards, or name a
  // check that is done.
  std::mutex progress_mutex;
  // The next position in `work` to hand out, and the number of checks finished; both change only
  // inside advance, under progress_mutex.
  std::size_t next = 0;
  std::size_t done = 0;
  // Positions in `work` of the checks under way, in ascending order.
  std::vector<std::size_t> running;

  // Counts the check at `finished` (a position in `work`) done, when there is one, and takes the
  // next check, when one is left: both are shown at once, so that a thread going on to its next
  // check never shows a line without it. The position taken, or none when no check is left.
  auto advance = [&](std::optional<std::size_t> finished) -> std::optional<std::size_t> {
    const std::lock_guard lock(progress_mutex);
    if (finished) {
      ++done;
      std::erase(running, *finished);
    }
    std::optional<std::size_t> taken;
    if (next < work.size()) {
      taken = next++;
      running.push_back(*taken);
    }
    // A thread whose first call finds no work left shows nothing, since nothing changed.
    if (progress && (finished || taken)) {
      std::vector<std::string_view> names;
      names.reserve(running.size());
      // Positions are taken in ascending order and erasing keeps that order, so the names come out
      // in the order of ids.
      for (const std::size_t k : running) names.emplace_back(ids[work[k]]);
      progress(done, work.size(), names);
    }
    return taken;
  };

  auto worker = [&] {
    // Each thread takes positions until advance returns none; finishing one check and taking the
    // next happen in the same locked call.
    for (auto k = advance(std::nullopt); k; k = advance(k)) {
      const std::size_t i = work[*k];
      const BasePlugin& plugin = *routes[i];
      try {
        slots[i] = plugin.check(ids[i], context);
      } catch (const std::exception& e) {
        slots[i] = error_result(plugin, ids[i], e.what());
      }
    }
  };

  // From 1 up to the number of routed checks: jobs 8 with 3 routed checks starts 3 threads; jobs
  // 0, or no routed check, runs on this thread.
  const unsigned threads =
      std::clamp<unsigned>(jobs, 1, static_cast<unsigned>(std::max<std::size_t>(work.size(), 1)));
  if (threads <= 1) {
    worker();
  } else {
    // The jthreads join when pool leaves this block, so every slot is written before the results
    // are gathered below.
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  }

  std::vector<CheckResult> results;
  for (auto& slot : slots) {
    if (slot) results.push_back(std::move(*slot));
  }
  return results;
}

Assessment assess(const Context& context, const Plugins& plugins, const Settings& settings) {
  // A steady clock, so a change of the wall clock during the run cannot skew the duration.
  const auto started = std::chrono::steady_clock::now();
  const auto ids = select_indicators(settings.only, settings.skip);
  const auto routes = route(plugins, ids);

  Assessment assessment;
  assessment.indicators = run_checks(ids, routes, context, settings.jobs, settings.progress);

  // In catalogue order, each indicator without a result: those left out by --only or --skip and
  // those no plug-in lists. A check that failed with an error has a result, so it is not counted
  // as skipped.
  for (const auto& indicator : indicators::INDICATORS) {
    const bool assessed =
        std::any_of(assessment.indicators.begin(), assessment.indicators.end(),
                    [&](const CheckResult& r) { return r.indicator_id == indicator.id; });
    if (!assessed) assessment.skipped.emplace_back(indicator.id);
  }
  for (const auto& result : assessment.indicators) {
    if (result.passed) assessment.passed_indicators.push_back(result.indicator_id);
  }

  const auto& results = assessment.indicators;
  const auto level = compliance::calculate_compliance(results);
  assessment.compliance_level = std::string(core::models::to_string(level));
  assessment.overall_score = compliance::calculate_overall_score(results);
  assessment.categories = compliance::calculate_category_scores(results);
  assessment.progress = compliance::progress_to_next_level(assessment.compliance_level, results);
  const auto& gate = settings.config.quality_gate;
  // The gate is evaluated only when some part of it is set; otherwise quality_gate keeps its
  // default. The goals are evaluated in every case.
  if (config::schema::gate_is_set(gate)) {
    assessment.quality_gate = compliance::evaluate_quality_gate(
        assessment.compliance_level, assessment.overall_score, results, gate);
  }
  assessment.quality_goals =
      compliance::evaluate_quality_goals(assessment.compliance_level, assessment.overall_score,
                                         results, settings.config.quality_goals);

  assessment.repository.path = settings.display_path;
  // A given repo_url wins over the checkout's git remote; either is passed through redact_url
  // before it reaches the reports.
  if (utils::text::truthy(context.repo_url)) {
    assessment.repository.url = utils::forge::redact_url(*context.repo_url);
  } else if (auto remote = context.git_repo.remote_url(); utils::text::truthy(remote)) {
    assessment.repository.url = utils::forge::redact_url(*remote);
  }
  assessment.repository.commit = context.git_repo.current_commit();
  assessment.repository.branch = context.git_repo.current_branch();

  assessment.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
  return assessment;
}

std::optional<std::string> url_scheme(std::string_view target) {
  const auto end = target.find("://");
  // No "://", or nothing before it, is not a URL.
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  const std::string_view scheme = target.substr(0, end);
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto scheme_char = [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  if (!alpha(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), scheme_char)) {
    return std::nullopt;
  }
  return utils::text::lower(scheme);
}

bool is_remote_target(std::string_view target) {
  // What git may clone is what is cloned: a URL whose scheme has transports git may use, or the
  // scp-like "user@host:path".
  return utils::git::clone_transports(target).has_value();
}

std::string clone_url(std::string_view target) {
  const auto scheme = url_scheme(target);
  // A target with no URL scheme, such as the scp-like "user@host:path", comes back unchanged.
  if (!scheme) return std::string(target);
  return *scheme + std::string(target.substr(scheme->size()));
}

}  // namespace quarnel::cli::runner
