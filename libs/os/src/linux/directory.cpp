#include "os/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "file_status.h"

namespace os {

using zeb_common::Result;

Result<Descriptor> open_directory_no_follow(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return zeb_common::fail_errno(errno);
  return Descriptor(fd);
}

Result<> make_directory(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return zeb_common::fail_errno(errno);
  return {};
}

Result<> make_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return zeb_common::fail_errno(ec.value());
  return {};
}

Result<FileStatus> entry_status(int dir_fd, const std::string& name) {
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return zeb_common::fail_errno(errno);
  return linux_impl::status_from_stat(st);
}

Result<> remove_entry(int dir_fd, const std::string& name, bool directory) {
  if (::unlinkat(dir_fd, name.c_str(), directory ? AT_REMOVEDIR : 0) != 0) return zeb_common::fail_errno(errno);
  return {};
}

}  // namespace os
