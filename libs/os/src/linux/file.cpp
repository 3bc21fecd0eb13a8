#include "os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

namespace os {

using zeb_common::Result;

namespace {

Result<std::string> larger_than(std::size_t max_bytes) {
  return zeb_common::fail_io(zeb_common::ErrorKind::InvalidData, fmt::format("file larger than {} bytes", max_bytes));
}

// Reads `fd` to its end; more than `max_bytes` fails as soon as the read passes it.
Result<std::string> read_to_end(const Descriptor& fd, std::size_t max_bytes) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return zeb_common::fail_errno(errno);
    }
    if (n == 0) return out;
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return larger_than(max_bytes);
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

zeb_common::Result<std::string> read_file(const std::filesystem::path& path, FileStep* failed) {
  if (failed != nullptr) *failed = FileStep::Open;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return zeb_common::fail_errno(errno);
  if (failed != nullptr) *failed = FileStep::Read;
  return read_to_end(fd, std::string().max_size());
}

zeb_common::Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                  FileStep* failed) {
  if (failed != nullptr) *failed = FileStep::Open;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return zeb_common::fail_errno(errno);
  if (failed != nullptr) *failed = FileStep::Read;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return zeb_common::fail_errno(errno);
  if (!S_ISREG(st.st_mode)) return zeb_common::fail_io(zeb_common::ErrorKind::InvalidInput, "not a regular file");
  // Checked again while reading: the file may grow meanwhile.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return larger_than(max_bytes);
  return read_to_end(fd, max_bytes);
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
