#include "os/append_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace os {

using zeb_common::ErrorKind;
using zeb_common::Result;

namespace {

// The descriptor, or -1 with errno set.
int open_retrying(const std::filesystem::path& path, int flags) {
  for (;;) {
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

Result<AppendFile> AppendFile::open_existing(const std::filesystem::path& path) {
  int fd = open_retrying(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return zeb_common::fail_errno(errno);
  return AppendFile(fd);
}

Result<AppendFile> AppendFile::create(const std::filesystem::path& path) {
  int fd = open_retrying(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return zeb_common::fail_errno(errno);
  return AppendFile(fd);
}

Result<bool> AppendFile::try_lock() {
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return zeb_common::fail_errno(errno);
  }
}

bool AppendFile::is_at(const std::filesystem::path& path) const {
  struct stat mine{};
  struct stat there{};
  if (::fstat(fd_.get(), &mine) != 0 || ::stat(path.c_str(), &there) != 0) return false;
  return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

Result<> AppendFile::append(std::string_view data) {
  for (;;) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zeb_common::fail_errno(errno);
    if (static_cast<size_t>(n) != data.size())
      return zeb_common::fail_io(ErrorKind::WriteZero,
                                 fmt::format("wrote {} of {} bytes", n, data.size()));
    return {};
  }
}

}  // namespace os
