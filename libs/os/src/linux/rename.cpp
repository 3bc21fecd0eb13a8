#include "os/rename.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace os {

using zeb_common::ErrorKind;
using zeb_common::Result;

namespace {
Result<> taken(const std::filesystem::path& to) {
  return zeb_common::fail_io(ErrorKind::AlreadyExists, fmt::format("{} already exists", to.string()));
}
}  // namespace

Result<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EEXIST) return taken(to);
  if (err != EINVAL && err != ENOSYS) return zeb_common::fail_errno(err);
  if (::link(from.c_str(), to.c_str()) != 0) {
    err = errno;
    return err == EEXIST ? taken(to) : zeb_common::fail_errno(err);
  }
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return zeb_common::fail_errno(err);
  }
  return {};
}

Result<> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return zeb_common::fail_errno(errno);
  return {};
}

}  // namespace os
