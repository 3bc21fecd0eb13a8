// The machine's host name.
#pragma once

#include <string>

#include "base/error.h"

namespace os {

// gethostname into a 256-byte buffer (255 given as its size); the bytes up to the first NUL,
// not checked for UTF-8. Fails with the OS error of the call.
zeb_common::Result<std::string> host_name();

// host_name, refused with "Hostname not valid UTF-8" when its bytes are not UTF-8.
zeb_common::Result<std::string> host_name_utf8();

}  // namespace os
