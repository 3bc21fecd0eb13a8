// Folders, and their entries reached through the folder's descriptor, so that a path
// swapped for a symbolic link after the folder was opened cannot redirect what is done.
// A failure is the OS error of the call unless a function says otherwise.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "os/descriptor.h"

namespace os {

// Opens the folder at `path` for reading its entries, refusing a final symbolic link:
// open(O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC). A missing folder gives an error
// of kind NotFound.
zeb_common::Result<Descriptor> open_directory_no_follow(const std::string& path);

// Makes the folder `path` with `mode` before the file-creation mask (mkdir); its parent
// must exist. Something already at `path` gives an error of kind AlreadyExists.
zeb_common::Result<> make_directory(const std::string& path, unsigned mode);

// Makes the folder `path` and every missing folder above it (an existing folder is
// success). Fails with the error of the first folder that could not be made, or when
// something other than a folder stands in the way.
zeb_common::Result<> make_directories(const std::filesystem::path& path);

// The status of the entry `name` of the folder open as `dir_fd`, a final symbolic link
// examined as the link (fstatat with AT_SYMLINK_NOFOLLOW). A missing entry gives an error
// of kind NotFound.
zeb_common::Result<FileStatus> entry_status(int dir_fd, const std::string& name);

// Removes the entry `name` of the folder open as `dir_fd`: an empty folder when
// `directory`, else any other entry, a symbolic link as the link (unlinkat). A missing
// entry gives an error of kind NotFound; a folder that is not empty fails.
zeb_common::Result<> remove_entry(int dir_fd, const std::string& name, bool directory);

}  // namespace os
