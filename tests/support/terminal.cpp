#include "terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "executable.hpp"

extern char** environ;

namespace quarnel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// In the forked child only what is safe there between fork and exec: no allocation, no lock,
// so the errno is left out (strerror may translate it).
[[noreturn]] void fail_in_child(const char* what) {
  (void)!::write(STDERR_FILENO, what, std::strlen(what));
  (void)!::write(STDERR_FILENO, " failed\n", 8);
  ::_exit(127);
}

}  // namespace

TerminalRun::TerminalRun(std::vector<std::string> args, const std::filesystem::path& cwd,
                         const TerminalSetup& setup) {
  args.insert(args.begin(), setup.program ? setup.program->string() : quarnel_binary());
  const auto& stdout_file = setup.stdout_file;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string dir = cwd.string();

  int output = -1;
  if (stdout_file) {
    output = ::open(stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
      shown_ = "cannot open " + stdout_file->string() + ": " + std::strerror(errno);
      return;
    }
  }
  winsize size{};
  size.ws_row = 24;
  size.ws_col = setup.columns;
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    shown_ = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    if (output >= 0) ::close(output);
    return;
  }
  // Neither end may reach a child that another thread starts meanwhile.
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);

  pid_ = ::fork();
  if (pid_ == 0) {
    default_signals_in_child();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    // A session of its own, with the terminal as its controlling terminal, as a login shell
    // has it.
    if (::setsid() < 0) fail_in_child("setsid");
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) fail_in_child("TIOCSCTTY");
    if (::dup2(slave, STDIN_FILENO) < 0 ||
        ::dup2(output >= 0 ? output : slave, STDOUT_FILENO) < 0 ||
        ::dup2(slave, STDERR_FILENO) < 0) {
      fail_in_child("dup2");
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) fail_in_child("chdir");
    ::execve(argv[0], argv.data(), environ);
    fail_in_child("execve");
  }
  const int fork_error = errno;
  ::close(slave);
  if (output >= 0) ::close(output);
  if (pid_ < 0) {
    shown_ = std::string("cannot fork: ") + std::strerror(fork_error);
  }
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGINT);
    if (!wait(std::chrono::seconds(20))) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (master_ >= 0) ::close(master_);
}

bool TerminalRun::read_some(std::chrono::milliseconds timeout) {
  if (master_ < 0) return false;
  pollfd fd{master_, POLLIN, 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buffer[4096];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n > 0) {
    shown_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // EIO: every descriptor of the terminal's other side is closed.
  return false;
}

bool TerminalRun::reap() {
  if (status_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r != pid_) return false;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return true;
}

bool TerminalRun::read_until(const std::function<bool(std::string_view)>& seen,
                             std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!seen(shown_)) {
    if (Clock::now() >= deadline) return false;
    if (!read_some(std::chrono::milliseconds(100)) || reap()) {
      drain();
      return seen(shown_);
    }
  }
  return true;
}

std::optional<int> TerminalRun::wait(std::chrono::seconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  while (!reap()) {
    if (Clock::now() >= deadline) return std::nullopt;
    if (!read_some(std::chrono::milliseconds(100))) {
      // Nothing more can be shown, but the executable has not ended yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  drain();
  return status_;
}

bool TerminalRun::read_to_end(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (read_some(std::chrono::milliseconds(100))) {
    if (Clock::now() >= deadline) return false;
  }
  return true;
}

void TerminalRun::drain() {
  for (;;) {
    pollfd fd{master_, POLLIN, 0};
    if (master_ < 0 || ::poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0) return;
    if (!read_some(std::chrono::milliseconds(0))) return;
  }
}

void TerminalRun::type(std::string_view keys) {
  while (!keys.empty() && master_ >= 0) {
    const ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TerminalRun::type_interrupt() {
  termios settings{};
  if (master_ < 0 || ::tcgetattr(master_, &settings) != 0) return;
  const char key = static_cast<char>(settings.c_cc[VINTR]);
  type(std::string_view(&key, 1));
}

std::vector<std::string> screen_lines(std::string_view text, std::size_t columns) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (text.substr(i).starts_with("\033[K")) {
      lines.back().resize(std::min(lines.back().size(), column));
      i += 2;
    } else {
      if (columns != 0 && column == columns) {
        lines.emplace_back();
        column = 0;
      }
      std::string& line = lines.back();
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  return lines;
}

}  // namespace quarnel::testing
