#include "quarnel/utils/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "quarnel/error.hpp"

namespace quarnel::utils::fs {

namespace detail {

Descriptor::~Descriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int Descriptor::release() { return std::exchange(fd_, -1); }

int Descriptor::release_and_close() {
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

std::string shown(const stdfs::path& path) {
  return text::repr(text::decode_raw(path.native(), text::DecodeMode::Replace));
}

[[noreturn]] void fail(const stdfs::path& path, std::string_view reason) {
  throw OsError(std::string(reason) + ": " + shown(path));
}

[[noreturn]] void fail_errno(const stdfs::path& path, int err) { fail(path, errno_text(err)); }

std::string errno_text(int err) { return std::generic_category().message(err); }

Descriptor open_directory(int at, const char* name, int extra) {
  return Descriptor(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extra));
}

[[noreturn]] void refuse_write(const stdfs::path& path, std::string_view reason) {
  throw OsError("cannot write " + shown(path) + ": " + std::string(reason));
}

std::optional<Id> id_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return std::nullopt;
  }
  return Id{st.st_dev, st.st_ino};
}

bool read_up_to(int fd, const stdfs::path& path, std::string& out, std::size_t limit) {
  char buffer[65536];
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail_errno(path, errno);
    }
    if (n == 0) {
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace detail

namespace {

using detail::Descriptor;
using detail::fail;
using detail::fail_errno;
using detail::read_up_to;
using detail::shown;

// True when the absolute, normalised `inner` is `outer` or lies below it.
bool within(std::string_view inner, std::string_view outer) {
  if (outer.empty() || inner.empty()) {
    return false;
  }
  if (outer == "/") {
    return inner.front() == '/';
  }
  return inner.starts_with(outer) && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// within for paths already resolved or normalised; a trailing separator on `outer` is ignored.
bool is_within(const stdfs::path& inner, const stdfs::path& outer) {
  std::string_view base = outer.native();
  if (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
  return within(inner.native(), base);
}

stdfs::path resolved(const stdfs::path& path) {
  std::error_code ec;
  // The empty path names the working directory, as "." does; absolute() refuses it.
  const stdfs::path absolute = stdfs::absolute(path.empty() ? stdfs::path(".") : path, ec);
  if (ec) {
    return {};
  }
  stdfs::path out = stdfs::weakly_canonical(absolute, ec);
  if (ec) {
    return {};
  }
  return out;
}

// The location the open descriptor really refers to, as the kernel sees it. This closes the
// window in which a link could be swapped between resolving the path and opening it.
// Without /proc there is no answer, and the check made before opening has to do.
std::optional<stdfs::path> opened_location(int fd) {
  std::error_code ec;
  stdfs::path out = stdfs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) {
    return std::nullopt;
  }
  return out;
}

void check_within_root(const stdfs::path& path, const stdfs::path& location,
                       const stdfs::path& root) {
  if (location.empty() || root.empty() || !is_within(location, root)) {
    fail(path, "outside the checkout");
  }
}

// Opens a file of the checkout for reading: a regular file after following links, and, when
// `root` is given, one that resolves inside it. `size` is what fstat reports. OsError otherwise.
Descriptor open_for_reading(const stdfs::path& path, const std::optional<stdfs::path>& root,
                            std::uintmax_t& size) {
  stdfs::path resolved_root;
  if (root) {
    // Checked before opening too: merely opening some devices has effects.
    resolved_root = resolved(*root);
    const stdfs::path location = resolved(path);
    // A path that cannot be resolved at all (a looping link) is refused for that reason; calling
    // it a way out of the checkout would send the user looking in the wrong place.
    if (struct stat st; location.empty() && ::stat(path.c_str(), &st) != 0) {
      fail_errno(path, errno);
    }
    check_within_root(path, location, resolved_root);
  }

  // Merely opening a FIFO or device can have effects, so anything that is not a regular file
  // is refused unopened. A failing stat is left to the open below, which reports it.
  if (struct stat before; ::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    fail(path, "not a regular file");
  }

  // The fstat after opening still decides: the entry may be swapped in between. O_NONBLOCK
  // keeps the open of a FIFO from waiting for a writer; O_NOCTTY keeps a terminal from
  // becoming ours.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    fail_errno(path, errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    fail_errno(path, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    fail(path, "not a regular file");
  }
  if (root) {
    if (const auto location = opened_location(fd.get())) {
      check_within_root(path, *location, resolved_root);
    }
  }
  size = st.st_size < 0 ? 0 : static_cast<std::uintmax_t>(st.st_size);
  return fd;
}

// `bytes` without a UTF-8 sequence that their end cuts short.
std::string_view whole_characters(std::string_view bytes) {
  // The last sequence starts at most three bytes back, or it is complete (or invalid anyway).
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) {
      continue;
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? bytes.substr(0, bytes.size() - back) : bytes;
  }
  return bytes;
}

}  // namespace

bool exists(const stdfs::path& path) noexcept {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const stdfs::path& path) noexcept {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const stdfs::path& path) noexcept {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_symlink(const stdfs::path& path) noexcept {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool entry_exists(const stdfs::path& path) noexcept {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

stdfs::path checkout_dir(const stdfs::path& repo) { return repo.empty() ? stdfs::path(".") : repo; }

bool resolves_inside(const stdfs::path& path, const stdfs::path& root) noexcept {
  try {
    std::error_code ec;
    const stdfs::path target = stdfs::canonical(checkout_dir(path), ec);
    if (ec) return false;
    const stdfs::path base = stdfs::canonical(checkout_dir(root), ec);
    if (ec) return false;
    return is_within(target, base);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::optional<stdfs::path> named_directory(const stdfs::path& repo, const stdfs::path& name) {
  const stdfs::path root = checkout_dir(repo);
  if (name.empty()) {
    // The checkout itself may be reached through a link: that is where the caller put it.
    if (!utils::fs::is_directory(root)) return std::nullopt;
    return root;
  }
  stdfs::path dir = root / name;
  // The directory test follows links and fails on a dangling or looping one; the resolved
  // location then decides whether a link kept it inside the checkout.
  if (!utils::fs::is_directory(dir) || !resolves_inside(dir, root)) return std::nullopt;
  return dir;
}

std::string read_bytes(const stdfs::path& path, const std::optional<stdfs::path>& root) {
  std::uintmax_t size = 0;
  const Descriptor fd = open_for_reading(path, root, size);
  if (size > MAX_READ_BYTES) {
    fail(path, "larger than 8 MiB");
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  // One byte past the cap tells a file that grew while it was read: the cap holds for what is
  // read, not for what fstat said.
  read_up_to(fd.get(), path, out, MAX_READ_BYTES + 1);
  if (out.size() > MAX_READ_BYTES) {
    fail(path, "larger than 8 MiB");
  }
  return out;
}

std::string read_users_bytes(const stdfs::path& path) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    fail_errno(path, errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    fail_errno(path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    fail_errno(path, EISDIR);
  }
  // A pipe or a device has no size to ask for: one byte past the cap tells one that holds more.
  std::string out;
  read_up_to(fd.get(), path, out, MAX_READ_BYTES + 1);
  if (out.size() > MAX_READ_BYTES) {
    fail(path, "larger than 8 MiB");
  }
  return out;
}

std::string read_text_prefix(const stdfs::path& path, std::size_t max_chars, text::DecodeMode mode,
                             const std::optional<stdfs::path>& root) {
  if (mode == text::DecodeMode::Strict) {
    throw ValueError("a text prefix is read with undecodable bytes replaced or dropped");
  }
  std::uintmax_t size = 0;
  const Descriptor fd = open_for_reading(path, root, size);
  // A character takes at most four bytes, so the first read holds enough for any valid text;
  // only bytes that decoding drops or replaces can call for more.
  std::size_t want =
      max_chars < MAX_READ_BYTES / 4 ? std::max<std::size_t>(max_chars * 4, 1) : MAX_READ_BYTES;
  std::string bytes;
  for (;;) {
    const bool at_end = !read_up_to(fd.get(), path, bytes, want);
    const bool last = at_end || bytes.size() >= MAX_READ_BYTES;
    // Decoding a prefix gives a prefix of the whole text's characters, once a character cut
    // by the end of what was read is held back (a CR at that end becomes LF either way).
    std::string decoded = text::decode(at_end ? bytes : whole_characters(bytes), mode);
    if (last || text::length(decoded) >= max_chars) {
      decoded.resize(text::first_characters(decoded, max_chars).size());
      return decoded;
    }
    want = std::min(MAX_READ_BYTES, want * 2);
  }
}

std::string read_text(const stdfs::path& path, text::DecodeMode mode,
                      const std::optional<stdfs::path>& root) {
  return text::decode(read_bytes(path, root), mode);
}

std::optional<std::string> read_text_or_none(const stdfs::path& path, text::DecodeMode mode,
                                             const std::optional<stdfs::path>& root) {
  try {
    return read_text(path, mode, root);
  } catch (const OsError&) {
  } catch (const DecodeError&) {
  }
  return std::nullopt;
}

}  // namespace quarnel::utils::fs
