#include "os/host.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace os {

zeb_common::Result<std::string> host_name() {
  char buf[256] = {};
  if (::gethostname(buf, 255) != 0) return zeb_common::fail_errno(errno);
  return std::string(buf, ::strnlen(buf, sizeof buf));
}

zeb_common::Result<std::string> host_name_utf8() {
  auto name = host_name();
  if (!name.has_value()) return name;
  if (!zeb_common::utf8::is_valid(*name)) return zeb_common::fail("Hostname not valid UTF-8");
  return name;
}

}  // namespace os
