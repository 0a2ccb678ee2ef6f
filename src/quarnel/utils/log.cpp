#include "quarnel/utils/log.hpp"

#include <poll.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "quarnel/utils/descriptors.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel::utils::log {

namespace {

// Goes straight to standard error's descriptor, in one write where the descriptor takes it
// all: a pipe that a program sharing it set not to wait is waited on when full, as standard
// output is, where the C stream would give up and drop the line. Lost only where it cannot be
// written at all (a reader that went away). Called with State::stderr_mutex held.
void write_stderr(std::string_view text) { (void)descriptors::write_fully(STDERR_FILENO, text); }

// spdlog's records, formatted by its pattern, each written as one piece by write_stderr. Its
// caller holds State::stderr_mutex, which orders it with the status line.
class StderrSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    write_stderr(std::string_view(formatted.data(), formatted.size()));
  }
  void flush_() override {}
};

// What one capture has collected; records arrive from any thread.
struct CaptureBuffer {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

// Everything the loggers share. It is created on first use and never destroyed, so that code
// running during static destruction (or in a detached thread at exit) can still log safely.
struct State {
  std::mutex loggers_mutex;
  std::map<std::string, Logger, std::less<>> loggers;

  std::atomic<Level> stderr_level{Level::WARNING};
  std::shared_ptr<spdlog::logger> stderr_logger;
  // Held for every write to standard error: a message, or the status line drawn or cleared.
  std::mutex stderr_mutex;
  // The status line as shown; empty when none is.
  std::string status;

  std::mutex captures_mutex;
  std::vector<std::shared_ptr<CaptureBuffer>> captures;
  // Read without the lock so that a record nobody wants is dropped before it is rendered.
  std::atomic<int> capture_count{0};

  State() {
    auto sink = std::make_shared<StderrSink>();
    stderr_logger = std::make_shared<spdlog::logger>("quarnel", std::move(sink));
    stderr_logger->set_pattern("quarnel: %l: %v");
    // The threshold is ours (stderr_level); spdlog passes everything it is handed.
    stderr_logger->set_level(spdlog::level::trace);
    stderr_logger->flush_on(spdlog::level::trace);
  }
};

State& state() {
  static State* const instance = new State();
  return *instance;
}

// Whether the live line is on the screen. The thread that ends the process on a stop signal
// reads and ends it without State::stderr_mutex, which it must not wait for; constant-
// initialised, so it is there before any other code runs and never goes away.
enum LineState : int { NO_LINE, LINE_SHOWN, LINE_ENDED };
constinit std::atomic<int> line_state{NO_LINE};

// Back to the start of the line, and the line cleared from there on.
constexpr std::string_view CLEAR_LINE = "\r\033[K";

// Columns the status line leaves free at the end of the terminal's line: written into the
// last column, a terminal may move to the next line at once, and so may the two columns of
// its echo of Ctrl-C ("^C"); a clearing would then clear only that next line, and leave the
// status line behind as a stale line.
constexpr std::size_t FREE_COLUMNS = 3;

// The status line as it fits the terminal's width, read again for every drawing (a window can
// be resized at any time), cut by characters, never inside one; the whole line where the width
// cannot be told.
std::string_view fitted(std::string_view status) {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return status;
  const std::size_t columns = size.ws_col > FREE_COLUMNS ? size.ws_col - FREE_COLUMNS : 1;
  return text::first_characters(status, columns);
}

// Draws the status line, over the one shown or, after a message, on the empty line below it.
// Called with State::stderr_mutex held and a status set.
void draw_status(const State& s, bool over_shown) {
  if (line_state.load() == LINE_ENDED) return;
  const std::string_view line = fitted(s.status);
  write_stderr(over_shown ? std::string(CLEAR_LINE).append(line) : std::string(line));
  // A stop that ended the line while it was being drawn may have found none to clear, or
  // cleared it before it arrived: then it is cleared here.
  int seen = line_state.load();
  while (seen != LINE_ENDED && !line_state.compare_exchange_weak(seen, LINE_SHOWN)) {
  }
  if (seen == LINE_ENDED) write_stderr(CLEAR_LINE);
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::DEBUG:
      return spdlog::level::debug;
    case Level::INFO:
      return spdlog::level::info;
    case Level::WARNING:
      return spdlog::level::warn;
    case Level::ERROR:
      return spdlog::level::err;
    case Level::OFF:
      break;
  }
  return spdlog::level::off;
}

std::string plain(const Arg& arg) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, double>) {
          return text::float_repr(v);
        } else {
          return std::to_string(v);
        }
      },
      arg.value());
}

std::string quoted(const Arg& arg) {
  if (const auto* s = std::get_if<std::string>(&arg.value())) {
    return text::repr(*s);
  }
  return plain(arg);
}

std::string integral(const Arg& arg) {
  if (const auto* b = std::get_if<bool>(&arg.value())) {
    return *b ? "1" : "0";
  }
  if (const auto* d = std::get_if<double>(&arg.value())) {
    if (!std::isfinite(*d)) {
      return text::float_repr(*d);
    }
    // Every double past 2^53 is already whole, so "%.0f" of the truncated value prints the
    // exact integer, however large; adding 0.0 turns a truncated -0.5 into "0", not "-0".
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(*d) + 0.0);
    return buffer;
  }
  // A text where a number was expected: show it rather than lose it.
  return plain(arg);
}

}  // namespace

struct LogCapture::Impl : CaptureBuffer {};

std::string render(std::string_view tmpl, const std::vector<Arg>& args) {
  std::string out;
  out.reserve(tmpl.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    if (c != '%' || i + 1 == tmpl.size()) {
      out += c;
      continue;
    }
    const char conversion = tmpl[i + 1];
    if (conversion == '%') {
      out += '%';
      ++i;
      continue;
    }
    if (conversion != 's' && conversion != 'r' && conversion != 'd') {
      // Not a placeholder this logger knows: keep it as written.
      out += c;
      continue;
    }
    if (next == args.size()) {
      // Missing argument: leave the placeholder visible instead of inventing a value.
      out += c;
      out += conversion;
      ++i;
      continue;
    }
    const Arg& arg = args[next++];
    out += conversion == 's' ? plain(arg) : conversion == 'r' ? quoted(arg) : integral(arg);
    ++i;
  }
  if (next < args.size()) {
    out += " (unused arguments:";
    for (; next < args.size(); ++next) {
      out += ' ';
      out += quoted(args[next]);
    }
    out += ')';
  }
  return out;
}

Logger::Logger(std::string name) : name_(std::move(name)) {}

void Logger::log(Level level, std::string_view tmpl, const std::vector<Arg>& args) const {
  emit(level, false, tmpl, args);
}

void Logger::emit(Level level, bool unseen, std::string_view tmpl,
                  const std::vector<Arg>& args) const {
  if (level == Level::OFF) {
    return;
  }
  State& s = state();
  const Level threshold = s.stderr_level.load(std::memory_order_relaxed);
  const bool to_stderr = level >= threshold || (unseen && threshold != Level::OFF);
  const bool to_captures = s.capture_count.load(std::memory_order_acquire) > 0;
  if (!to_stderr && !to_captures) {
    return;
  }
  // Logging must never take the caller down; a failure here (out of memory, a sink error)
  // costs the record and nothing else.
  try {
    std::string message = render(tmpl, args);
    if (to_captures) {
      std::lock_guard lock(s.captures_mutex);
      for (const auto& capture : s.captures) {
        std::lock_guard capture_lock(capture->mutex);
        capture->records.push_back(Record{name_, level, message});
      }
    }
    if (to_stderr) {
      if (level == Level::DEBUG) {
        message = "[" + name_ + "] " + message;
      }
      // One record, one line, and no escape sequence of a checkout's text reaches a terminal.
      const std::string shown = text::escape_controls(message);
      const std::lock_guard lock(s.stderr_mutex);
      if (!s.status.empty()) write_stderr(CLEAR_LINE);
      s.stderr_logger->log(to_spdlog(level), "{}", shown);
      if (!s.status.empty()) draw_status(s, false);
    }
  } catch (...) {
  }
}

const Logger& get_logger(std::string_view name) {
  State& s = state();
  std::lock_guard lock(s.loggers_mutex);
  auto it = s.loggers.find(name);
  if (it == s.loggers.end()) {
    it = s.loggers.emplace(std::string(name), Logger(std::string(name))).first;
  }
  return it->second;
}

StatusLine::~StatusLine() {
  State& s = state();
  const std::lock_guard lock(s.stderr_mutex);
  if (!s.status.empty()) {
    s.status.clear();
    write_stderr(CLEAR_LINE);
  }
  // The next line starts afresh, whether a stop ended this one or not.
  line_state.store(NO_LINE);
}

void StatusLine::show(std::string_view text) {
  State& s = state();
  const std::lock_guard lock(s.stderr_mutex);
  s.status = text;
  draw_status(s, true);
}

void end_status_line() noexcept {
  if (line_state.exchange(LINE_ENDED) != LINE_SHOWN) return;
  // Straight to the descriptor, without the lock, and without waiting as write_stderr does: a
  // terminal that does not take it soon (output stopped with Ctrl-S, a reader that stalls) keeps
  // its line.
  constexpr int WAIT_MS = 500;
  pollfd terminal{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&terminal, 1, WAIT_MS) == 1 && (terminal.revents & POLLOUT) != 0) {
    (void)!::write(STDERR_FILENO, CLEAR_LINE.data(), CLEAR_LINE.size());
  }
}

void set_level(Level level) { state().stderr_level.store(level, std::memory_order_relaxed); }

Level level() { return state().stderr_level.load(std::memory_order_relaxed); }

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) {
  State& s = state();
  std::lock_guard lock(s.captures_mutex);
  s.captures.push_back(impl_);
  s.capture_count.fetch_add(1, std::memory_order_release);
}

LogCapture::~LogCapture() {
  State& s = state();
  std::lock_guard lock(s.captures_mutex);
  std::erase(s.captures, impl_);
  s.capture_count.fetch_sub(1, std::memory_order_release);
}

std::vector<Record> LogCapture::records() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::vector<std::string> LogCapture::messages(std::string_view logger, Level level) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& record : impl_->records) {
    if (record.logger == logger && record.level == level) {
      out.push_back(record.message);
    }
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->records.clear();
}

}  // namespace quarnel::utils::log
