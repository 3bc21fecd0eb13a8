// Shared by the Linux implementations: a stat record as the FileStatus callers see.
#pragma once

#include <sys/stat.h>

#include "os/descriptor.h"

namespace os::linux_impl {

inline FileStatus status_from_stat(const struct stat& st) {
  return FileStatus{.directory = S_ISDIR(st.st_mode),
                    .regular = S_ISREG(st.st_mode),
                    .owner = st.st_uid,
                    .mode = static_cast<unsigned>(st.st_mode & 07777),
                .socket = S_ISSOCK(st.st_mode)};
}

}  // namespace os::linux_impl
