#include "os/temp_tree.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "os/descriptor.h"

namespace os {

zeb_common::Result<std::string> make_temp_directory(std::string_view prefix) {
  std::vector<char> name(prefix.begin(), prefix.end());
  name.insert(name.end(), {'X', 'X', 'X', 'X', 'X', 'X', '\0'});
  if (::mkdtemp(name.data()) == nullptr) return zeb_common::fail_errno(errno);
  return std::string(name.data());
}

namespace {
zeb_common::Result<> copy_file(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return zeb_common::fail_errno(errno);
  Descriptor src(in);
  struct stat st {};
  if (::fstat(in, &st) != 0) return zeb_common::fail_errno(errno);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) return zeb_common::fail_errno(errno);
  Descriptor dst(out);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zeb_common::fail_errno(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return zeb_common::fail_errno(errno);
      done += w;
    }
  }
  if (::fchmod(out, st.st_mode & 07777) != 0) return zeb_common::fail_errno(errno);
  return {};
}

int remove_one(const char* path, const struct stat*, int type, struct FTW*) {
  const int rc = type == FTW_DP ? ::rmdir(path) : ::unlink(path);
  return rc != 0 && errno != ENOENT ? errno : 0;
}
}  // namespace

zeb_common::Result<> link_or_copy_file(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EXDEV && errno != EPERM) return zeb_common::fail_errno(errno);
  return copy_file(from, to);
}

zeb_common::Result<> remove_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? zeb_common::Result<>{} : zeb_common::fail_errno(errno);
  const int rc = ::nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
  if (rc < 0) return zeb_common::fail_errno(errno);
  if (rc > 0) return zeb_common::fail_errno(rc);
  return {};
}

}  // namespace os
