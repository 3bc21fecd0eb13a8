// A file that several processes may append records to, with an advisory lock that tells
// whether a live process still owns it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "os/descriptor.h"

namespace os {

class AppendFile {
 public:
  // Opens the file at `path` for appending (O_WRONLY|O_APPEND|O_CLOEXEC); a final
  // symbolic link is followed. Fails with NotFound when nothing is there, else with the
  // OS error.
  static zeb_common::Result<AppendFile> open_existing(const std::filesystem::path& path);
  // Creates a new file at `path` for appending, failing with AlreadyExists when anything
  // (a dangling symbolic link included) is there: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0666
  // before the umask.
  static zeb_common::Result<AppendFile> create(const std::filesystem::path& path);

  // Destroying the object closes the file, which gives up its lock.

  // Tries, without waiting, to take the file's exclusive advisory lock: true when this
  // object holds it (also when it held it already), false when another open of the same
  // file holds it, in this process or another. The lock belongs to this open file and
  // lasts until it is closed; the kernel drops it when its holder ends, however it ends.
  // It is advisory: it hinders no read or write, only other takers of the lock.
  // Fails with the OS error. Linux: flock(LOCK_EX | LOCK_NB).
  zeb_common::Result<bool> try_lock();

  // Whether `path` names this very file now (same device and inode, a final symbolic
  // link followed); false when nothing is there or it cannot be examined.
  bool is_at(const std::filesystem::path& path) const;

  // Appends `data` with a single write, so that records appended by several processes
  // never mix. Fails with the OS error, or with a WriteZero error when only part was
  // written. Retried when interrupted before anything was written.
  zeb_common::Result<> append(std::string_view data);

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  Descriptor fd_;
};

}  // namespace os
