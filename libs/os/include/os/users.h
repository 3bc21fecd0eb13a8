// User identity of the running process and the user database.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/error.h"

namespace os {

// Effective user id of this process.
uid_t effective_uid();
// Real user id of this process.
uid_t real_uid();

// Name of the user with this id from the user database (getpwuid_r, 16384-byte buffer).
// A system error is returned as that error; no record or a record without a name gives
// "Null record"; an empty name gives "Empty record".
zeb_common::Result<std::string> user_name(uid_t uid);

// Name of the effective user (user_name of effective_uid()).
zeb_common::Result<std::string> effective_user_name();

// Home directory of the user with this id from the user database, if it has one.
std::optional<std::string> user_home(uid_t uid);

}  // namespace os
