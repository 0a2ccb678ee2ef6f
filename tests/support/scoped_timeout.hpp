#pragma once

// A shorter time-out for one test, so that a peer that never answers (a forge, a git server, a
// git that hangs) does not hold the test for the full time-out; the old one comes back when the
// test ends. One for each seam that sets a deadline.

#include <chrono>

#include "quarnel/utils/git.hpp"
#include "quarnel/utils/http.hpp"

namespace quarnel::testing {

template <std::chrono::milliseconds (*Get)(), void (*Set)(std::chrono::milliseconds)>
class ScopedTimeout {
 public:
  explicit ScopedTimeout(std::chrono::milliseconds timeout) : saved_(Get()) { Set(timeout); }
  ~ScopedTimeout() { Set(saved_); }
  ScopedTimeout(const ScopedTimeout&) = delete;
  ScopedTimeout& operator=(const ScopedTimeout&) = delete;

 private:
  std::chrono::milliseconds saved_;
};

// The most one GET may take, redirects included.
using ScopedTotalTimeout =
    ScopedTimeout<utils::http::detail::total_timeout, utils::http::detail::set_total_timeout>;
// The most one git query may take.
using ScopedQueryTimeout =
    ScopedTimeout<utils::git::detail::query_timeout, utils::git::detail::set_query_timeout>;
// The most a clone may take.
using ScopedCloneTimeout =
    ScopedTimeout<utils::git::detail::clone_timeout, utils::git::detail::set_clone_timeout>;

}  // namespace quarnel::testing
