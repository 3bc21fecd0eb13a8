// Open file descriptors: owning one, and what is done through it (status, owner, mode,
// size, reads and writes). Every call is made once, as the system gives it; a failure is
// the OS error of the call unless a function says otherwise.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace os {

// Owns a descriptor and closes it when destroyed or replaced; -1 holds none.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it (to a new owner such as an Asio socket).
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Closes `fd`; its result is not reported (the descriptor is released either way).
void close_descriptor(int fd);

// What the system records of a file.
struct FileStatus {
  bool directory = false;
  bool regular = false;
  uid_t owner = 0;
  unsigned mode = 0;  // the twelve permission bits (set-id, sticky, rwx for all three)
  bool socket = false;
};

// The status of the open file `fd` (fstat).
zeb_common::Result<FileStatus> file_status(int fd);
// Gives the open file `fd` the owner `uid`, keeping its group (fchown).
zeb_common::Result<> set_owner(int fd, uid_t uid);
// Sets the permission bits of the open file `fd` to `mode`, whatever the umask (fchmod).
zeb_common::Result<> set_mode(int fd, unsigned mode);
// Cuts the open file `fd` to zero bytes (ftruncate).
zeb_common::Result<> truncate_to_empty(int fd);
// One read of at most buf.size() bytes: the count read, 0 at the end of the file.
zeb_common::Result<std::size_t> read_some(int fd, std::span<char> buf);
// One write of `data`: the count written, which may be short of data.size() or 0.
zeb_common::Result<std::size_t> write_some(int fd, std::string_view data);

}  // namespace os
