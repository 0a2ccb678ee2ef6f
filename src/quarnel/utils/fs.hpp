#pragma once

// File-system helpers for reading an untrusted checkout. The tests never throw; reads refuse
// anything but a regular file, read at most MAX_READ_BYTES, and refuse links that resolve
// outside a given root; named directories are decided by one rule (named_directory). The one file
// written, the report, has a rule of its own (utils/report_path).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarnel/utils/text.hpp"

namespace quarnel::utils::fs {

namespace stdfs = std::filesystem;

inline constexpr std::size_t MAX_READ_BYTES = 8 * 1024 * 1024;

// Following links; false on any error.
bool exists(const stdfs::path& path) noexcept;
bool is_regular_file(const stdfs::path& path) noexcept;
bool is_directory(const stdfs::path& path) noexcept;
// The entry itself, not following a link; false on any error.
bool is_symlink(const stdfs::path& path) noexcept;
// Whether there is an entry of that name at all, a dangling or looping link included.
bool entry_exists(const stdfs::path& path) noexcept;

// The directory a checkout path names. The empty path is the working directory, as it is for
// git; every check and finder goes through this, so that "" and "." always see the same tree.
stdfs::path checkout_dir(const stdfs::path& repo);

// True when `path`, with every link resolved, is `root` or lies below it (`root` resolved too).
// False when either cannot be resolved: missing, a dangling link, a link loop.
bool resolves_inside(const stdfs::path& path, const stdfs::path& root) noexcept;

// The directory `name` (relative: "docs", ".github/workflows", ...) below the checkout `repo`,
// and the one rule for named directories: reached through a link, it is that directory when the
// link resolves inside the checkout, and absent when it resolves outside, dangles or loops. The
// path is returned as formed below checkout_dir(repo), not resolved, so that callers show it
// and make it relative as given. The empty name is the checkout itself. A walk below the
// directory still never enters a link to a directory.
std::optional<stdfs::path> named_directory(const stdfs::path& repo, const stdfs::path& name);

// Whole file as bytes. Raises OsError when the path is not a regular file after following
// links, is larger than MAX_READ_BYTES, cannot be opened or read, or - when `root` is given -
// resolves to a place outside `root`.
std::string read_bytes(const stdfs::path& path, const std::optional<stdfs::path>& root = {});

// The first `max_chars` characters of the file's text, decoded as read_text decodes, from a
// prefix just long enough for them: a large file is not read whole for its first lines. The
// refusals are those of read_bytes, except that a file larger than MAX_READ_BYTES is read too;
// at most MAX_READ_BYTES are read, and a file whose first MAX_READ_BYTES hold fewer characters
// gives those. `mode` is Replace or Drop (ValueError for Strict): whether the bytes past the
// prefix decode is not known, and a strict read must not depend on how much was read.
std::string read_text_prefix(const stdfs::path& path, std::size_t max_chars, text::DecodeMode mode,
                             const std::optional<stdfs::path>& root = {});

// A file of the user's own, named on the command line (-c FILE), whole: whatever kind the user can
// read, a pipe, a device or a shell's "<(...)" too, read as it comes (/dev/null gives ""), at
// most MAX_READ_BYTES. None of the checkout's rules apply: the user chose it. Raises OsError
// ("REASON: 'FILE'") when it cannot be opened or read, is a directory, or holds more.
std::string read_users_bytes(const stdfs::path& path);

// read_bytes, then text::decode with the given mode (DecodeError in strict mode).
std::string read_text(const stdfs::path& path, text::DecodeMode mode = text::DecodeMode::Strict,
                      const std::optional<stdfs::path>& root = {});

// read_text, with none for a file that cannot be read or (in strict mode) decoded: for the many
// steps that treat an unreadable or undecodable checkout file as absent.
std::optional<std::string> read_text_or_none(const stdfs::path& path,
                                             text::DecodeMode mode = text::DecodeMode::Strict,
                                             const std::optional<stdfs::path>& root = {});

namespace detail {

// Shared by the readers here and the report rule (utils/report_path): one way to hold a
// descriptor and one way to name a path in a message.

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept;
  int get() const { return fd_; }
  // Hands the descriptor on, to be closed by its new holder.
  int release();
  // Closes now, so that a failing close (a full disk on a network file system) is reported.
  int release_and_close();

 private:
  int fd_;
};

// The path as it should appear in a message: quoted, with control characters escaped, since a
// name from an untrusted checkout may hold anything.
std::string shown(const stdfs::path& path);

// OsError "REASON: 'PATH'".
[[noreturn]] void fail(const stdfs::path& path, std::string_view reason);
[[noreturn]] void fail_errno(const stdfs::path& path, int err);

// The system's text for an errno value.
std::string errno_text(int err);

// A directory, held for its place alone (O_PATH): `extra` flags such as O_NOFOLLOW.
Descriptor open_directory(int at, const char* name, int extra = 0);

// OsError "cannot write 'PATH': REASON": a report the report rule will not write there.
[[noreturn]] void refuse_write(const stdfs::path& path, std::string_view reason);

// A file as the kernel tells it from every other. The report rule compares these, never names:
// a name can be made to lead somewhere else between one look and the next.
struct Id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Id&) const = default;
};

// What `fd` holds; none when it cannot be told.
std::optional<Id> id_of(int fd);

// Appends what `fd` gives to `out` until it holds `limit` bytes or the file ends; false when it
// ended. OsError naming `path` when a read fails.
bool read_up_to(int fd, const stdfs::path& path, std::string& out, std::size_t limit);

}  // namespace detail

}  // namespace quarnel::utils::fs
