// Time stamps of a file as the file system records them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace os {

struct FileTimes {
  // When the file was created; none when the file system does not record it.
  std::optional<std::chrono::system_clock::time_point> created;
  // When its content was last changed.
  std::optional<std::chrono::system_clock::time_point> modified;
};

// Creation and modification time of the file at `path` (a final symbolic link is not
// followed). Both are none when the file cannot be examined; never fails otherwise.
// Linux: statx with STATX_BTIME, honoured only where the kernel reports it filled in.
FileTimes file_times(const std::filesystem::path& path);

}  // namespace os
