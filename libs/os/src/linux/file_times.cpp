#include "os/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace os {

namespace {
std::chrono::system_clock::time_point to_time_point(const struct statx_timestamp& ts) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                      std::chrono::nanoseconds(ts.tv_nsec)));
}
}  // namespace

FileTimes file_times(const std::filesystem::path& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &st) != 0) return {};
  FileTimes out;
  // The kernel clears the mask bits of the times the file system did not fill in.
  if (st.stx_mask & STATX_BTIME) out.created = to_time_point(st.stx_btime);
  if (st.stx_mask & STATX_MTIME) out.modified = to_time_point(st.stx_mtime);
  return out;
}

}  // namespace os
