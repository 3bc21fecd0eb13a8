// The user who owns the console: the user logged in at the machine's screen. Linux takes
// the owner of the console device, as the product's native platform does.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace os {

// Path examined by console_owner_uid: "/dev/console" unless replaced. Tests replace it to
// stand in for a console owned by a given user, or for one that cannot be examined.
std::string console_device_path();
void set_console_device_path(std::string path);

// Owner uid of the console device (stat, symbolic links followed); absent when the path
// cannot be examined.
std::optional<uid_t> console_owner_uid();

}  // namespace os
