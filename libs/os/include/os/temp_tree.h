// Scratch folders for programs that set up a private tree of files (a bundle with its own
// settings folder, say) and take it down again when done.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace os {

// Creates a new, empty folder named `prefix` followed by six random characters (mkdtemp),
// readable only by its owner, and gives its path. `prefix` names the folder it lies in,
// e.g. "/tmp/bench_". Fails with the OS error.
zeb_common::Result<std::string> make_temp_directory(std::string_view prefix);

// Makes `to` another name of the file `from` (a hard link), or, when the two lie on
// different file systems, a copy of it with the same permission bits. Fails with the OS
// error, AlreadyExists when anything is at `to` already.
zeb_common::Result<> link_or_copy_file(const std::string& from, const std::string& to);

// Removes `path` and everything beneath it without following symbolic links; nothing at
// `path` is success. Fails with the first OS error met.
zeb_common::Result<> remove_tree(const std::string& path);

}  // namespace os
