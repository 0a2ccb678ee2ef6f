#include "quarnel/utils/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/terminal.hpp"

namespace quarnel::utils::log {
namespace {

struct RenderCase {
  std::string label;
  std::string tmpl;
  std::vector<Arg> args;
  std::string expected;
};

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, FillsPlaceholders) {
  const RenderCase& c = GetParam();
  EXPECT_EQ(render(c.tmpl, c.args), c.expected);
}

const double NaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Placeholders, RenderTest,
    ::testing::Values(
        RenderCase{
            "r_text", "Skipping unknown category %r", {"misc"}, "Skipping unknown category 'misc'"},
        RenderCase{"r_text_with_apostrophe", "%r", {"it's"}, "\"it's\""},
        RenderCase{"r_escapes_newline", "%r", {"a\nb"}, "'a\\nb'"},
        RenderCase{"r_non_text_is_plain", "%r %r %r", {3, false, 0.5}, "3 False 0.5"},
        RenderCase{
            "s_plain_values", "%s|%s|%s|%s|%s", {"it's", 7, 7.0, true, -3}, "it's|7|7.0|True|-3"},
        RenderCase{"s_shortest_float", "%s %s", {0.1, 1e16}, "0.1 1e+16"},
        RenderCase{"d_integer", "%d", {42}, "42"},
        RenderCase{"d_truncates_toward_zero", "%d %d", {2.7, -2.7}, "2 -2"},
        RenderCase{"d_negative_fraction_is_zero", "%d", {-0.5}, "0"},
        RenderCase{"d_huge_double_exact", "%d", {1e20}, "100000000000000000000"},
        RenderCase{"d_bool", "%d%d", {true, false}, "10"},
        RenderCase{"d_not_finite", "%d", {NaN}, "nan"},
        RenderCase{"d_text_shown_plainly", "%d", {"x"}, "x"},
        RenderCase{"percent_escape", "100%% of %s", {"it"}, "100% of it"},
        RenderCase{"unknown_conversion_kept", "%x %s", {"a"}, "%x a"},
        RenderCase{"lone_trailing_percent", "50%", {}, "50%"},
        RenderCase{"missing_argument_left_visible", "%s and %r", {"a"}, "a and %r"},
        RenderCase{"extra_arguments_appended",
                   "only %s",
                   {"one", "two", 3},
                   "only one (unused arguments: 'two' 3)"},
        RenderCase{"no_placeholders_no_args", "plain", {}, "plain"}),
    [](const auto& info) { return info.param.label; });

TEST(LoggerRegistry, SameNameSameLoggerAcrossThreads) {
  std::vector<const Logger*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &get_logger("quarnel.test.registry"); });
  }
  for (auto& t : threads) t.join();
  for (const Logger* logger : seen) {
    EXPECT_EQ(logger, seen.front());
  }
  EXPECT_EQ(seen.front()->name(), "quarnel.test.registry");
  EXPECT_NE(&get_logger("quarnel.test.other"), seen.front());
}

// Keeps the process-wide level as it was, whatever a test sets.
class LogLevelTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = level(); }
  void TearDown() override { set_level(saved_); }

 private:
  Level saved_ = Level::WARNING;
};

using LogCaptureTest = LogLevelTest;

TEST_F(LogCaptureTest, SeesEveryLevelWhateverTheStderrLevel) {
  set_level(Level::OFF);
  LogCapture capture;
  const Logger& logger = get_logger("quarnel.test.capture");
  logger.debug("d %s", 1);
  logger.info("i");
  logger.warning("w %r", "x");
  logger.unseen_warning("u");
  EXPECT_EQ(capture.records(), (std::vector<Record>{
                                   {"quarnel.test.capture", Level::DEBUG, "d 1"},
                                   {"quarnel.test.capture", Level::INFO, "i"},
                                   {"quarnel.test.capture", Level::WARNING, "w 'x'"},
                                   {"quarnel.test.capture", Level::WARNING, "u"},
                               }));
  EXPECT_EQ(capture.messages("quarnel.test.capture", Level::WARNING),
            (std::vector<std::string>{"w 'x'", "u"}));
  EXPECT_TRUE(capture.messages("quarnel.test.elsewhere", Level::WARNING).empty());
  capture.clear();
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(LogCaptureTest, NestedCapturesEachSeeWhatHappensWhileTheyLive) {
  set_level(Level::OFF);
  const Logger& logger = get_logger("quarnel.test.nested");
  LogCapture outer;
  logger.info("first");
  {
    LogCapture inner;
    logger.info("second");
    EXPECT_EQ(inner.messages("quarnel.test.nested", Level::INFO),
              std::vector<std::string>{"second"});
  }
  logger.info("third");
  EXPECT_EQ(outer.messages("quarnel.test.nested", Level::INFO),
            (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(LogCaptureTest, RecordsFromManyThreadsAreAllKept) {
  set_level(Level::OFF);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread also creates its logger, so creation races with logging.
      const Logger& logger = get_logger("quarnel.test.thread" + std::to_string(t % 2));
      for (int i = 0; i < kPerThread; ++i) {
        logger.debug("%d-%d", t, i);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> messages;
  for (const auto& record : capture.records()) {
    messages.insert(record.message);
  }
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(messages.count(std::to_string(t) + "-" + std::to_string(kPerThread - 1)));
  }
}

struct StderrCase {
  std::string label;
  Level threshold;
  std::string expected;
};

class StderrLevelTest : public LogLevelTest, public ::testing::WithParamInterface<StderrCase> {};

TEST_P(StderrLevelTest, WritesOnlyRecordsAtOrAboveTheLevel) {
  const StderrCase& c = GetParam();
  set_level(c.threshold);
  EXPECT_EQ(level(), c.threshold);
  const Logger& logger = get_logger("quarnel.test.stderr");
  ::testing::internal::CaptureStderr();
  logger.debug("d %s", "x");
  logger.info("i %d", 2);
  logger.warning("w %r", "y");
  logger.unseen_warning("u %s", "z");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
}

// A warning that part of the repository went unseen passes every level but OFF.
INSTANTIATE_TEST_SUITE_P(Levels, StderrLevelTest,
                         ::testing::Values(StderrCase{"debug", Level::DEBUG,
                                                      "quarnel: debug: [quarnel.test.stderr] d x\n"
                                                      "quarnel: info: i 2\n"
                                                      "quarnel: warning: w 'y'\n"
                                                      "quarnel: warning: u z\n"},
                                           StderrCase{"info", Level::INFO,
                                                      "quarnel: info: i 2\n"
                                                      "quarnel: warning: w 'y'\n"
                                                      "quarnel: warning: u z\n"},
                                           StderrCase{"warning", Level::WARNING,
                                                      "quarnel: warning: w 'y'\n"
                                                      "quarnel: warning: u z\n"},
                                           StderrCase{"error", Level::ERROR,
                                                      "quarnel: warning: u z\n"},
                                           StderrCase{"off", Level::OFF, ""}),
                         [](const auto& info) { return info.param.label; });

// A message is one line on standard error, whatever its arguments hold: a value from a checkout
// (an origin URL, a file name) cannot break it or send a terminal its escape sequences. Every
// other character stays as it is; a capture keeps the message as it was made.
TEST_F(LogLevelTest, StandardErrorShowsControlCharactersEscaped) {
  set_level(Level::DEBUG);
  LogCapture capture;
  const Logger& logger = get_logger("quarnel.test.controls");
  const std::string url =
      "https://example.org/a\033]0;title\007/b\033[2J\r\n\t\x7f\xc2\x9b/\xc3\xa9";
  ::testing::internal::CaptureStderr();
  logger.warning("origin %s", url);
  logger.debug("%s", "line one\nline two");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quarnel: warning: origin "
            "https://example.org/a\\x1b]0;title\\x07/b\\x1b[2J\\r\\n\\t\\x7f\\x9b/\xc3\xa9\n"
            "quarnel: debug: [quarnel.test.controls] line one\\nline two\n");
  EXPECT_EQ(capture.messages("quarnel.test.controls", Level::WARNING),
            std::vector<std::string>{"origin " + url});
}

// Messages from many threads while another keeps drawing the status line, as the checks of an
// assessment log while the progress counts up: read as a terminal shows them, every message
// stands whole on a line of its own, the status line never inside one nor one inside it, and
// nothing of the line is left once it goes away.
TEST_F(LogLevelTest, MessagesAndTheStatusLineNeverMix) {
  set_level(Level::WARNING);
  const Logger& logger = get_logger("quarnel.test.status");
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  constexpr int kDraws = 1000;
  ::testing::internal::CaptureStderr();
  {
    StatusLine status;
    std::vector<std::thread> threads;
    threads.emplace_back([&status] {
      for (int i = 1; i <= kDraws; ++i) status.show("[" + std::to_string(i) + "/1000] check");
    });
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < kPerThread; ++i) logger.warning("message %d-%d", t, i);
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const std::string shown = ::testing::internal::GetCapturedStderr();
  const auto lines = quarnel::testing::screen_lines(shown);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread + 1)) << shown;
  std::set<std::string> messages;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) messages.insert(lines[i]);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string line =
          "quarnel: warning: message " + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(messages.count(line), 1u) << line;
    }
  }
  EXPECT_EQ(lines.back(), "");
}

// Standard error on a pseudo-terminal of `columns` columns while it lives, as it is when a user
// runs quarnel at one; what the terminal shows is read from its other side.
class TerminalStderr {
 public:
  explicit TerminalStderr(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::close(slave);
  }
  ~TerminalStderr() {
    restore();
    if (master_ >= 0) ::close(master_);
  }
  TerminalStderr(const TerminalStderr&) = delete;
  TerminalStderr& operator=(const TerminalStderr&) = delete;

  bool ready() const { return saved_ >= 0; }

  // Output stopped and started again, as Ctrl-S and Ctrl-Q do: meanwhile a write to the
  // terminal waits.
  void stop_output() { ::tcflow(STDERR_FILENO, TCOOFF); }
  void start_output() { ::tcflow(STDERR_FILENO, TCOON); }

  // Puts standard error back, and everything the terminal showed until then.
  std::string shown() {
    constexpr std::string_view END = "\n(end)";
    (void)!::write(STDERR_FILENO, END.data(), END.size());
    restore();
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The terminal turns the line feed into CR LF.
    while (!out.ends_with("\r\n(end)") && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 100) != 1) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    if (out.ends_with("\r\n(end)")) out.resize(out.size() - END.size() - 1);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  int master_ = -1;
  int saved_ = -1;
};

// On a terminal the status line is cut to fit its width, less three columns, so that neither
// the line nor the terminal's echo of Ctrl-C after it wraps; cut by characters, never inside
// one, and whole when it fits.
TEST(StatusLineWidth, IsCutToTheTerminalByCharacters) {
  TerminalStderr terminal(24);
  ASSERT_TRUE(terminal.ready());
  std::string accented;
  for (int i = 0; i < 20; ++i) accented += "\xc3\xa9";  // é, two bytes
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"[1/17] persistent_identifier", "[1/17] persistent_ide"},
      {"[1/17] " + accented, "[1/17] " + accented.substr(0, 2 * 14)},
      {std::string(21, 'x'), std::string(21, 'x')},
      {"[1/2] fits", "[1/2] fits"},
  };
  std::string expected;
  for (const auto& c : cases) {
    StatusLine status;
    status.show(c.text);
    expected += "\r\033[K" + c.shown + "\r\033[K";
  }
  EXPECT_EQ(terminal.shown(), expected);
}

// Whether the thread `tid` of this process is in write(2) to standard error.
bool writing_to_stderr(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string line;
  std::getline(in, line);
  return line.starts_with(std::to_string(SYS_write) + " 0x2 ");
}

// A stop ends the live line while another thread holds the logger's lock, blocked writing a
// message to a terminal whose output is stopped: the end does not wait for that lock, and once
// the terminal goes on, the message stands on its own line and the line is drawn no more.
TEST_F(LogLevelTest, EndingTheLineWaitsForNoLock) {
  set_level(Level::WARNING);
  TerminalStderr terminal(80);
  ASSERT_TRUE(terminal.ready());
  const Logger& logger = get_logger("quarnel.test.end");
  {
    StatusLine status;
    status.show("[0/2] first");
    terminal.stop_output();
    std::atomic<pid_t> writer_tid{0};
    std::thread writer([&] {
      writer_tid = ::gettid();
      logger.warning("while stopped");
    });
    bool blocked = false;
    for (int attempt = 0; attempt < 3000 && !blocked; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      blocked = writer_tid != 0 && writing_to_stderr(writer_tid);
    }
    EXPECT_TRUE(blocked) << "the message was never under way";
    auto ended = std::async(std::launch::async, [] { end_status_line(); });
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the end waited for the message";
    terminal.start_output();
    writer.join();
    ended.wait();
    status.show("[1/2] second");
    logger.warning("after");
  }
  EXPECT_EQ(terminal.shown(),
            "\r\033[K[0/2] first\r\033[Kquarnel: warning: while stopped\r\n"
            "\r\033[Kquarnel: warning: after\r\n\r\033[K");
}

}  // namespace
}  // namespace quarnel::utils::log
