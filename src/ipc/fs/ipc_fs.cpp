#include "ipc/fs/ipc_fs.h"

#include <array>
#include <charconv>

#include "os/descriptor.h"
#include "os/directory.h"
#include "os/file.h"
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

// An error whose text is `message` and whose kind is that of the OS error `os`.
Error os_failure(const Error& os, std::string message) { return Error::io(os.kind(), std::move(message)); }

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string nul_text(std::string_view s) { return fmt::format("NUL byte at position {}", s.find('\0')); }

}  // namespace

using zeb_common::config::is_protected_ipc_postfix;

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

  auto open_failure = [&](const Error& os) {
    return zeb_common::fail(os_failure(
        os, fmt::format("failed to open ipc parent dir (no-follow): postfix={}, parent={}, err={}", postfix, parent,
                        os)));
  };
  auto opened = os::open_directory_no_follow(parent);
  if (!opened) {
    if (opened.error().kind() != ErrorKind::NotFound) return open_failure(opened.error());
    if (auto made = os::make_directory(parent, want_mode); !made && made.error().kind() != ErrorKind::AlreadyExists)
      return zeb_common::fail(
          os_failure(made.error(), fmt::format("failed to mkdir ipc parent dir: postfix={}, parent={}, err={}",
                                               postfix, parent, made.error())));
    opened = os::open_directory_no_follow(parent);
    if (!opened) return open_failure(opened.error());
  }
  const os::Descriptor dir = std::move(*opened);

  auto st = os::file_status(dir.get());
  if (!st)
    return zeb_common::fail(os_failure(st.error(), fmt::format("failed to stat ipc parent dir: postfix={}, parent={}, err={}",
                                                               postfix, parent, st.error())));
  if (!st->directory)
    return zeb_common::fail_io(ErrorKind::PermissionDenied,
                               fmt::format("ipc parent is not directory: postfix={}, parent={}", postfix, parent));

  bool repaired = false;
  const uid_t euid = os::effective_uid();
  uid_t owner = st->owner;
  if (euid == 0 && owner != 0 && protected_postfix) {
    if (auto chowned = os::set_owner(dir.get(), 0); !chowned) {
      // The system call's return value on failure is -1.
      LOG_WARN(kTarget, "Failed to chown ipc parent dir, parent={}, postfix={}, expected_uid={}, rc={}, err={}", parent,
               postfix, euid, -1, chowned.error());
    } else if (auto after = os::file_status(dir.get())) {
      owner = after->owner;
      st = after;
      repaired = true;
    }
  }
  if (owner != euid)
    return zeb_common::fail_io(ErrorKind::PermissionDenied,
                               fmt::format("unsafe ipc parent owner, postfix={}, expected uid {}, got {}: {}", postfix,
                                           euid, owner, parent));

  if (st->mode != want_mode) {
    if (auto set = os::set_mode(dir.get(), want_mode); !set)
      return zeb_common::fail(os_failure(set.error(), fmt::format("failed to chmod ipc parent dir: postfix={}, parent={}, err={}",
                                                                  postfix, parent, set.error())));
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
  auto st = os::entry_status(dir_fd, name);
  if (!st) {
    if (st.error().kind() == ErrorKind::NotFound) return {};
    return zeb_common::fail(os_failure(
        st.error(), fmt::format("failed to stat preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}",
                                parent, entry, st.error())));
  }
  if (auto removed = os::remove_entry(dir_fd, name, st->directory); !removed) {
    if (removed.error().kind() == ErrorKind::NotFound) return {};
    return zeb_common::fail(os_failure(
        removed.error(), fmt::format("failed to remove preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}",
                                     parent, entry, removed.error())));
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
  auto dir = os::open_directory_no_follow(*parent);
  if (!dir) {
    if (dir.error().kind() == ErrorKind::NotFound && missing_ok) return {};
    return zeb_common::fail(os_failure(dir.error(), fmt::format("failed to open ipc parent dir {} (no-follow): postfix={}, "
                                                                "parent={}, err={}",
                                                                purpose, postfix, *parent, dir.error())));
  }
  return body(dir->get(), *parent);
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
  auto file = os::open_no_follow(path, os::OpenFor::Reading);
  if (!file) return std::nullopt;
  auto st = os::file_status(file->get());
  if (!st || !st->regular) return std::nullopt;
  std::array<char, 64> buf;
  auto n = os::read_some(file->get(), buf);
  if (!n || *n == 0) return std::nullopt;
  return parse_ipc_pid(std::string_view(buf.data(), *n));
}

Result<> write_ipc_pid_file(std::string_view postfix) {
  const std::string path = pid_file_path(postfix);
  if (has_nul(path))
    return zeb_common::fail_io(ErrorKind::InvalidInput,
                               fmt::format("invalid pid file path '{}': {}", path, nul_text(path)));
  auto file = os::open_no_follow(path, os::OpenFor::WritingOrCreating, 0600);
  if (!file)
    return zeb_common::fail(
        os_failure(file.error(), fmt::format("failed to open pid file with no-follow '{}': {}", path, file.error())));
  const int fd = file->get();
  auto st = os::file_status(fd);
  if (!st) return zeb_common::fail(os_failure(st.error(), fmt::format("failed to stat pid file '{}': {}", path, st.error())));
  if (!st->regular)
    return zeb_common::fail_io(ErrorKind::PermissionDenied,
                               fmt::format("pid file path is not a regular file: '{}'", path));
  const uid_t euid = os::effective_uid();
  if (st->owner != euid)
    return zeb_common::fail_io(
        ErrorKind::PermissionDenied,
        fmt::format("pid file owner mismatch: expected uid {}, got {} for '{}'", euid, st->owner, path));
  if (auto set = os::set_mode(fd, 0600); !set)
    return zeb_common::fail(os_failure(set.error(), fmt::format("failed to chmod pid file '{}': {}", path, set.error())));
  if (auto cut = os::truncate_to_empty(fd); !cut)
    return zeb_common::fail(os_failure(cut.error(), fmt::format("failed to truncate pid file '{}': {}", path, cut.error())));
  const std::string digits = fmt::format("{}", static_cast<std::uint32_t>(os::current_pid()));
  size_t done = 0;
  while (done < digits.size()) {
    auto n = os::write_some(fd, std::string_view(digits).substr(done));
    if (!n) return zeb_common::fail(os_failure(n.error(), fmt::format("failed to write pid file '{}': {}", path, n.error())));
    if (*n == 0)
      return zeb_common::fail_io(ErrorKind::WriteZero,
                                 fmt::format("failed to write pid file '{}': write returned 0 bytes", path));
    done += *n;
  }
  return {};
}

}  // namespace libvantrel::ipc::ipc_fs
