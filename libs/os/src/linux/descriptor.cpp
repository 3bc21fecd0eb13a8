#include "os/descriptor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_status.h"

namespace os {

using zeb_common::Result;

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void close_descriptor(int fd) { ::close(fd); }

Result<FileStatus> file_status(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return zeb_common::fail_errno(errno);
  return linux_impl::status_from_stat(st);
}

Result<> set_owner(int fd, uid_t uid) {
  if (::fchown(fd, uid, static_cast<gid_t>(-1)) != 0) return zeb_common::fail_errno(errno);
  return {};
}

Result<> set_mode(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return zeb_common::fail_errno(errno);
  return {};
}

Result<> truncate_to_empty(int fd) {
  if (::ftruncate(fd, 0) != 0) return zeb_common::fail_errno(errno);
  return {};
}

Result<std::size_t> read_some(int fd, std::span<char> buf) {
  const ssize_t n = ::read(fd, buf.data(), buf.size());
  if (n < 0) return zeb_common::fail_errno(errno);
  return static_cast<std::size_t>(n);
}

Result<std::size_t> write_some(int fd, std::string_view data) {
  const ssize_t n = ::write(fd, data.data(), data.size());
  if (n < 0) return zeb_common::fail_errno(errno);
  return static_cast<std::size_t>(n);
}

}  // namespace os
