#include "os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace os {

using zeb_common::Result;

zeb_common::Result<std::string> read_file(const std::filesystem::path& path, FileStep* failed) {
  if (failed != nullptr) *failed = FileStep::Open;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return zeb_common::fail_errno(errno);
  if (failed != nullptr) *failed = FileStep::Read;
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return zeb_common::fail_errno(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<NewFile> NewFile::create(const std::filesystem::path& path, mode_t mode) {
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return NewFile(fd);
    if (errno != EINTR) return zeb_common::fail_errno(errno);
  }
}

Result<> NewFile::set_mode(mode_t mode) {
  while (::fchmod(fd_.get(), mode) != 0)
    if (errno != EINTR) return zeb_common::fail_errno(errno);
  return {};
}

Result<> NewFile::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return zeb_common::fail_errno(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<> NewFile::sync() {
  while (::fsync(fd_.get()) != 0)
    if (errno != EINTR) return zeb_common::fail_errno(errno);
  return {};
}

Result<> NewFile::close() {
  int fd = fd_.release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return zeb_common::fail_errno(errno);
  return {};
}

Result<> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return zeb_common::fail_errno(errno);
  return {};
}

Result<> sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return zeb_common::fail_errno(errno);
  int rc;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  int err = errno;
  ::close(fd);
  if (rc != 0) return zeb_common::fail_errno(err);
  return {};
}

}  // namespace os

namespace os {

Result<Descriptor> open_no_follow(const std::filesystem::path& path, OpenFor how, unsigned mode) {
  const int access = how == OpenFor::Reading ? O_RDONLY : (O_WRONLY | O_CREAT);
  const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return zeb_common::fail_errno(errno);
  return Descriptor(fd);
}

Result<> set_path_mode(const std::filesystem::path& path, unsigned mode) {
  while (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    if (errno != EINTR) return zeb_common::fail_errno(errno);
  return {};
}

}  // namespace os
