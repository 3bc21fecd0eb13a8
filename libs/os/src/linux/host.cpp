#include "os/host.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace os {

zeb_common::Result<std::string> host_name() {
  char buf[256] = {};
  if (::gethostname(buf, 255) != 0) return zeb_common::fail_errno(errno);
  return std::string(buf, ::strnlen(buf, sizeof buf));
}

}  // namespace os
