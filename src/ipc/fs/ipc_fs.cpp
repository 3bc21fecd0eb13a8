#include "ipc/fs/ipc_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "ipc/fs/ipc_fs_paths.h"
#include "os/process.h"
#include "os/users.h"
#include "zeb_common/config/paths.h"
#include "base/log.h"
#include "base/utf8.h"

namespace libvantrel::ipc::ipc_fs {

using zeb_common::Error;
using zeb_common::ErrorKind;
using zeb_common::Result;

namespace {

constexpr std::string_view kTarget = "libvantrel::ipc::ipc_fs";
constexpr int kDirOpenFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

std::string os_text(int code) { return fmt::format("{}", Error::from_errno(code)); }

// An error whose text is `message` and whose kind follows OS error `code`.
Error os_failure(int code, std::string message) {
  return Error::io(zeb_common::error_kind_from_errno(code), std::move(message));
}

// Closes a descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string nul_text(std::string_view s) { return fmt::format("NUL byte at position {}", s.find('\0')); }

}  // namespace

bool is_protected_ipc_postfix(std::string_view postfix) {
  return zeb_common::config::is_protected_ipc_postfix(postfix);
}

unsigned ipc_dir_mode(std::string_view postfix) { return is_protected_ipc_postfix(postfix) ? 0711 : 0700; }
unsigned ipc_socket_mode(std::string_view postfix) { return is_protected_ipc_postfix(postfix) ? 0666 : 0600; }

std::optional<std::string> socket_parent(std::string_view socket_path) {
  while (socket_path.size() > 1 && socket_path.back() == '/') socket_path.remove_suffix(1);
  size_t slash = socket_path.rfind('/');
  if (socket_path.empty() || socket_path == "/" || slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return std::string(socket_path.substr(0, slash));
}

Result<std::string> ipc_parent_of(std::string_view postfix) {
  std::string path = zeb_common::config::ipc_path(postfix);
  auto parent = socket_parent(path);
  if (!parent) return zeb_common::fail_io(ErrorKind::InvalidInput, fmt::format("invalid ipc path: {}", path));
  return *parent;
}

std::string socket_entry_name(std::string_view postfix) { return fmt::format("ipc{}", postfix); }
std::string pid_entry_name(std::string_view postfix) { return fmt::format("ipc{}.pid", postfix); }
std::string pid_file_path(std::string_view postfix) {
  return zeb_common::config::ipc_path(postfix) + ".pid";
}

Result<bool> prepare_ipc_parent_dir(std::string_view postfix) {
  auto parent_r = ipc_parent_of(postfix);
  if (!parent_r) return zeb_common::fail(std::move(parent_r).error());
  const std::string& parent = *parent_r;
  const bool protected_postfix = is_protected_ipc_postfix(postfix);
  const unsigned want_mode = ipc_dir_mode(postfix);

  auto open_failure = [&](int code) {
    return zeb_common::fail(os_failure(
        code, fmt::format("failed to open ipc parent dir (no-follow): postfix={}, parent={}, err={}", postfix,
                          parent, os_text(code))));
  };
  int raw = ::open(parent.c_str(), kDirOpenFlags);
  if (raw < 0) {
    int code = errno;
    if (code != ENOENT) return open_failure(code);
    if (::mkdir(parent.c_str(), want_mode) != 0 && errno != EEXIST) {
      code = errno;
      return zeb_common::fail(
          os_failure(code, fmt::format("failed to mkdir ipc parent dir: postfix={}, parent={}, err={}", postfix,
                                       parent, os_text(code))));
    }
    raw = ::open(parent.c_str(), kDirOpenFlags);
    if (raw < 0) return open_failure(errno);
  }
  Fd dir(raw);

  struct stat st{};
  if (::fstat(dir.get(), &st) != 0) {
    int code = errno;
    return zeb_common::fail(os_failure(code, fmt::format("failed to stat ipc parent dir: postfix={}, parent={}, err={}",
                                                         postfix, parent, os_text(code))));
  }
  if (!S_ISDIR(st.st_mode))
    return zeb_common::fail_io(ErrorKind::PermissionDenied,
                               fmt::format("ipc parent is not directory: postfix={}, parent={}", postfix, parent));

  bool repaired = false;
  const uid_t euid = os::effective_uid();
  uid_t owner = st.st_uid;
  if (euid == 0 && owner != 0 && protected_postfix) {
    int rc = ::fchown(dir.get(), 0, static_cast<gid_t>(-1));
    if (rc != 0) {
      LOG_WARN(kTarget, "Failed to chown ipc parent dir, parent={}, postfix={}, expected_uid={}, rc={}, err={}", parent,
               postfix, euid, rc, os_text(errno));
    } else if (struct stat after{}; ::fstat(dir.get(), &after) == 0) {
      owner = after.st_uid;
      st = after;
      repaired = true;
    }
  }
  if (owner != euid)
    return zeb_common::fail_io(ErrorKind::PermissionDenied,
                               fmt::format("unsafe ipc parent owner, postfix={}, expected uid {}, got {}: {}", postfix,
                                           euid, owner, parent));

  if ((st.st_mode & 07777) != want_mode) {
    if (::fchmod(dir.get(), want_mode) != 0) {
      int code = errno;
      return zeb_common::fail(os_failure(
          code, fmt::format("failed to chmod ipc parent dir: postfix={}, parent={}, err={}", postfix, parent,
                            os_text(code))));
    }
    repaired = true;
  }
  return repaired;
}

Result<> remove_ipc_parent_entry(int dir_fd, std::string_view parent, std::string_view entry) {
  if (entry.find('/') != std::string_view::npos)
    return zeb_common::fail_io(
        ErrorKind::InvalidInput,
        fmt::format("invalid ipc parent entry name (contains '/'): parent={}, entry={}", parent, entry));
  if (has_nul(entry))
    return zeb_common::fail_io(ErrorKind::InvalidInput,
                               fmt::format("invalid ipc parent entry name: parent={}, entry={}, err={}", parent, entry,
                                           nul_text(entry)));
  const std::string name(entry);
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    int code = errno;
    if (code == ENOENT) return {};
    return zeb_common::fail(
        os_failure(code, fmt::format("failed to stat preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}",
                                     parent, entry, os_text(code))));
  }
  if (::unlinkat(dir_fd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    int code = errno;
    if (code == ENOENT) return {};
    return zeb_common::fail(os_failure(
        code, fmt::format("failed to remove preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}", parent,
                          entry, os_text(code))));
  }
  return {};
}

namespace {

// Runs `body(dir_fd, parent)` on the socket directory of `postfix`, opened without following
// a final link. `purpose` completes the open failure's message; with `missing_ok` a missing
// directory is success without running `body`.
template <class Body>
Result<> in_ipc_parent(std::string_view postfix, std::string_view purpose, bool missing_ok, Body body) {
  auto parent = ipc_parent_of(postfix);
  if (!parent) return zeb_common::fail(std::move(parent).error());
  int raw = ::open(parent->c_str(), kDirOpenFlags);
  if (raw < 0) {
    int code = errno;
    if (code == ENOENT && missing_ok) return {};
    return zeb_common::fail(os_failure(code, fmt::format("failed to open ipc parent dir {} (no-follow): postfix={}, "
                                                         "parent={}, err={}",
                                                         purpose, postfix, *parent, os_text(code))));
  }
  Fd dir(raw);
  return body(dir.get(), *parent);
}

}  // namespace

Result<> scrub_ipc_parent_dir(std::string_view postfix) {
  return in_ipc_parent(postfix, "for scrub", false, [&](int dir, const std::string& parent) -> Result<> {
    if (auto r = remove_ipc_parent_entry(dir, parent, socket_entry_name(postfix)); !r) return r;
    return remove_ipc_parent_entry(dir, parent, pid_entry_name(postfix));
  });
}

Result<> remove_stale_ipc_socket(std::string_view postfix) {
  return in_ipc_parent(postfix, "for stale socket cleanup", true, [&](int dir, const std::string& parent) {
    return remove_ipc_parent_entry(dir, parent, socket_entry_name(postfix));
  });
}

std::optional<std::uint32_t> parse_ipc_pid(std::string_view bytes) {
  std::string text = zeb_common::utf8::lossy(bytes);
  std::string_view digits = zeb_common::utf8::trim(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> read_ipc_pid_file(std::string_view postfix) {
  const std::string path = pid_file_path(postfix);
  if (has_nul(path)) return std::nullopt;
  int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return std::nullopt;
  Fd file(raw);
  struct stat st{};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char buf[64];
  ssize_t n = ::read(file.get(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  return parse_ipc_pid(std::string_view(buf, static_cast<size_t>(n)));
}

Result<> write_ipc_pid_file(std::string_view postfix) {
  const std::string path = pid_file_path(postfix);
  if (has_nul(path))
    return zeb_common::fail_io(ErrorKind::InvalidInput,
                               fmt::format("invalid pid file path '{}': {}", path, nul_text(path)));
  int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) {
    int code = errno;
    return zeb_common::fail(
        os_failure(code, fmt::format("failed to open pid file with no-follow '{}': {}", path, os_text(code))));
  }
  Fd file(raw);
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) {
    int code = errno;
    return zeb_common::fail(os_failure(code, fmt::format("failed to stat pid file '{}': {}", path, os_text(code))));
  }
  if (!S_ISREG(st.st_mode))
    return zeb_common::fail_io(ErrorKind::PermissionDenied,
                               fmt::format("pid file path is not a regular file: '{}'", path));
  const uid_t euid = os::effective_uid();
  if (st.st_uid != euid)
    return zeb_common::fail_io(
        ErrorKind::PermissionDenied,
        fmt::format("pid file owner mismatch: expected uid {}, got {} for '{}'", euid, st.st_uid, path));
  if (::fchmod(file.get(), 0600) != 0) {
    int code = errno;
    return zeb_common::fail(os_failure(code, fmt::format("failed to chmod pid file '{}': {}", path, os_text(code))));
  }
  if (::ftruncate(file.get(), 0) != 0) {
    int code = errno;
    return zeb_common::fail(os_failure(code, fmt::format("failed to truncate pid file '{}': {}", path, os_text(code))));
  }
  const std::string digits = fmt::format("{}", static_cast<std::uint32_t>(os::current_pid()));
  size_t done = 0;
  while (done < digits.size()) {
    ssize_t n = ::write(file.get(), digits.data() + done, digits.size() - done);
    if (n < 0) {
      int code = errno;
      return zeb_common::fail(os_failure(code, fmt::format("failed to write pid file '{}': {}", path, os_text(code))));
    }
    if (n == 0)
      return zeb_common::fail_io(ErrorKind::WriteZero,
                                 fmt::format("failed to write pid file '{}': write returned 0 bytes", path));
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace libvantrel::ipc::ipc_fs
