// The secrets with which a remote peer may be let in: random texts and the built-in switches
// (here), the permanent password, salt and unlock pin (static members of Config, config.h),
// and the process's one-time password (zeb_common::password_security below), which is never
// written to a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zeb_common/config/types.h"

namespace zeb_common::config {

// The digits 2 to 9 and the lower-case letters without l and o, in this order.
inline constexpr std::string_view SALT_ALPHABET = "23456789abcdefghijkmnpqrstuvwxyz";
inline constexpr std::string_view DIGIT_ALPHABET = "0123456789";
inline constexpr std::size_t SALT_LENGTH = 32;

// `count` characters of `alphabet` (one byte each, ASCII), each picked by a 64-bit value of
// the operating system's cryptographically secure generator modulo the alphabet's length.
// The empty text for a count of 0 or an empty alphabet.
std::string random_string(std::size_t count, std::string_view alphabet);

// The built-in switches: on exactly when BUILTIN_SETTINGS holds "Y" for
// "disable-change-permanent-password" / "disable-unlock-pin".
bool permanent_password_change_disabled();
bool unlock_pin_disabled();

}  // namespace zeb_common::config

namespace zeb_common::password_security {

// A new one-time password: 10 characters when the option "temporary-password-length" is
// exactly "10", 8 when exactly "8", else 6; digits when "allow-numeric-one-time-password" is
// "Y", else from the salt alphabet.
std::string generate_temporary_password();

// The process-wide one-time password, created with a generated value on first use.
config::Shared<std::string>& TEMPORARY_PASSWORD();

// Replaces TEMPORARY_PASSWORD with a new value; the value is generated before the write lock
// is taken, so readers wait only for the swap.
void update_temporary_password();

// A copy of TEMPORARY_PASSWORD.
std::string temporary_password();

// True exactly when "approve-mode" is "password", "verification-method" is
// "use-permanent-password" and "allow-hide-cm" is "Y" (read in this order, stopping at the
// first that does not match).
bool can_hide_cm();

}  // namespace zeb_common::password_security
