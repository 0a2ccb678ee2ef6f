#pragma once

// The built executable run at a terminal, as a user runs it there: a pseudo-terminal is its
// controlling terminal and its standard input and error (standard output too, unless a file is
// given for it). The test reads what the terminal shows and can type into it. A shell that runs
// the executable can take its place, as a script around it does.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::testing {

// The terminal a run is started on.
struct TerminalSetup {
  // Standard output goes to this file (created or truncated) instead of the terminal.
  std::optional<std::filesystem::path> stdout_file;
  unsigned short columns = 80;
  // Started with the arguments in place of the executable (a shell, to run it in a script); an
  // absolute path.
  std::optional<std::filesystem::path> program;
};

class TerminalRun {
 public:
  // Starts the executable with `args` in `cwd` and this process's environment, on a terminal as
  // `setup` has it.
  TerminalRun(std::vector<std::string> args, const std::filesystem::path& cwd,
              const TerminalSetup& setup = {});
  // A run still going is stopped as Ctrl-C would stop it (its children with it), killed when
  // that does not end it, and reaped.
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Whether the executable started; the reason when it did not is in shown().
  bool started() const { return pid_ > 0; }

  // Reads what the terminal shows until `seen` holds for all of it, the executable ends, or
  // `limit` passes: a run that waits for good fails the test instead of hanging it. Whether
  // `seen` held.
  bool read_until(const std::function<bool(std::string_view)>& seen, std::chrono::seconds limit);
  // Reads until the executable ends, at most `limit`; its exit status (-signal when a signal
  // ended it), or none when it was still running.
  std::optional<int> wait(std::chrono::seconds limit);
  // Reads until nothing more can be shown: every process that has the terminal open has closed
  // it (one the started program ran may outlive it, and still write). False when that takes
  // longer than `limit`.
  bool read_to_end(std::chrono::seconds limit);
  // Types `keys` at the terminal.
  void type(std::string_view keys);
  // Types the terminal's interrupt character (VINTR, Ctrl-C), which the terminal turns into a
  // SIGINT for every process of its foreground process group.
  void type_interrupt();

  // Every byte the terminal has shown so far, as written (a line feed shows as CR LF).
  const std::string& shown() const { return shown_; }

 private:
  // One read of what is there, waiting at most `timeout`; false once nothing more can come.
  bool read_some(std::chrono::milliseconds timeout);
  // Reads what the terminal holds now, without waiting.
  void drain();
  // Reaps the executable when it has ended.
  bool reap();

  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string shown_;
};

// The lines a terminal holds once it has shown `text`: a carriage return goes back to the start
// of the line, ESC [ K clears the line from there on, a line feed starts the next line; every
// other byte is written where the cursor stands. The last line is the one the cursor is on. On
// a terminal of `columns` columns (0: as wide as any line), a byte written past the last column
// goes to the start of the next line first, as a terminal wraps a line too long for it; what was
// written before stays where it was.
std::vector<std::string> screen_lines(std::string_view text, std::size_t columns = 0);

}  // namespace quarnel::testing
