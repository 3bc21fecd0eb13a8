// Renaming files without ever replacing one.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace os {

// Moves `from` to `to` in one step, only when nothing exists at `to`. Fails with an
// AlreadyExists error when `to` is taken (nothing is moved then), or with the OS error.
// Linux: renameat2 with RENAME_NOREPLACE; on file systems without it, a hard link to `to`
// followed by the removal of `from` (the link is undone when the removal fails).
zeb_common::Result<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to` in one step, replacing what is at `to` (rename): a reader of `to`
// sees either the old file or the new one. Fails with the OS error; nothing is moved then.
zeb_common::Result<> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace os
