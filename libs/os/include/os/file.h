// Reading whole files and writing new files safely (for files that replace others in one
// rename).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "os/descriptor.h"

namespace os {

enum class FileStep { Open, Read };

// The whole content of the file at `path` (also files without a size, such as those of
// /proc). Fails with the OS error of the open or the read (a missing file gives an error of
// kind NotFound); `failed`, when given, receives the step that failed.
zeb_common::Result<std::string> read_file(const std::filesystem::path& path, FileStep* failed = nullptr);

// The whole content of the regular file at `path` (symbolic links followed), at most
// `max_bytes` long: for files whose name another may point at something else. The file is
// opened without blocking (so a FIFO cannot hold the open) and without taking a terminal, and
// its type is checked on the open descriptor. A FIFO, a device, a folder or any other
// non-regular file fails with an InvalidInput error "not a regular file", and a file of more
// than `max_bytes` with an InvalidData error "file larger than <max_bytes> bytes", both at
// the Read step; the other failures are read_file's.
zeb_common::Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                  FileStep* failed = nullptr);

// A file opened for writing that this process created. Closed (unsynced) on destruction.
class NewFile {
 public:
  // Creates the file, failing with AlreadyExists when anything (a dangling symbolic link
  // included) is at `path`: O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, `mode` before the umask.
  static zeb_common::Result<NewFile> create(const std::filesystem::path& path, mode_t mode);

  NewFile(NewFile&& other) noexcept = default;
  NewFile& operator=(NewFile&& other) noexcept = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() = default;

  // fchmod, retried when interrupted; sets the bits whatever the umask.
  zeb_common::Result<> set_mode(mode_t mode);
  // Writes all of `data`, retrying short and interrupted writes.
  zeb_common::Result<> write_all(std::string_view data);
  // fsync: the content is on the device when this returns.
  zeb_common::Result<> sync();
  // Closes the file, reporting the error of close.
  zeb_common::Result<> close();

 private:
  explicit NewFile(int fd) : fd_(fd) {}
  Descriptor fd_;
};

// How open_no_follow opens a file.
enum class OpenFor {
  Reading,           // O_RDONLY
  WritingOrCreating  // O_WRONLY | O_CREAT, with the mode given, before the umask, for a new file
};
// Opens the file at `path` without following a final symbolic link and without waiting
// on a FIFO or a device: O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC with the access of `how`.
// Fails with the OS error of the open (a final symbolic link gives ELOOP's error).
zeb_common::Result<Descriptor> open_no_follow(const std::filesystem::path& path, OpenFor how, unsigned mode = 0);

// Sets the permission bits of the file at `path` (symbolic links followed) to `mode`,
// whatever the umask; retried when interrupted. Fails with the OS error.
zeb_common::Result<> set_path_mode(const std::filesystem::path& path, unsigned mode);

// Removes the file or symbolic link at `path` (never a folder). Fails with the OS error,
// of kind NotFound when nothing is there.
zeb_common::Result<> remove_file(const std::filesystem::path& path);

// Syncs the folder's entries (after a rename into it). Fails with the OS error.
zeb_common::Result<> sync_directory(const std::filesystem::path& dir);

}  // namespace os
