// Switch-sides tokens and the control-permission question: a peer asks for a one-time token
// (a random UUID) under a key of its choice, later asks whether a (token, key) pair is valid,
// which consumes it, and asks whether control permissions may be modified remotely.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/data.h"

namespace libvantrel::ipc {

using Uuid = std::array<std::uint8_t, 16>;

// A token lives at most this many whole seconds; a check prunes older ones.
inline constexpr std::int64_t SWITCH_SIDES_TOKEN_SECONDS = 10;

// A version-4 UUID from the system's entropy source; none when that source cannot be used.
std::optional<Uuid> new_uuid_v4();

// The 36-character hyphenated form in lower-case hexadecimal digits.
std::string uuid_text(const Uuid& uuid);

// Reads a UUID written as 32 hexadecimal digits, the hyphenated 36-character form, that form
// in braces, or that form after "urn:uuid:"; digits in either case. None for anything else.
std::optional<Uuid> parse_uuid(std::string_view text);

// Stores (now, uuid) under `key` in SWITCH_SIDES_TOKENS, replacing any token of that key.
void remember_switch_sides_uuid(std::string key, const Uuid& uuid);

// Under the map's mutex: first removes every token whose age is 10 whole seconds or more (a
// token created after now stays), then answers whether the token of `key` equals `uuid`
// (compared in constant time); a matching token is removed, so it is accepted once.
bool check_switch_sides_uuid(const std::string& key, const Uuid& uuid);

// Over CONTROL_CONNECTIONS, the remote-modify state (bits 22 and 23 of each permission
// word): false when any record is in state 1, else true when any is in state 2, else none.
std::optional<bool> control_permissions_remote_modify_state();

// The replies of the three requests; none means nothing is sent.
//   SwitchSidesRequest(key): a fresh token remembered under key, its text in the reply.
//   SwitchSidesUuid(text, key, none): (text as received, key, whether it parsed and checked).
//   SwitchSidesUuid(_, _, some answer): none.
//   ControlPermissionsRemoteModify: control_permissions_remote_modify_state().
std::optional<Data> answer_switch_sides_request(std::string key);
std::optional<Data> answer_switch_sides_uuid(data::SwitchSidesUuid request);
Data answer_control_permissions_remote_modify();

namespace detail {
// Tests only: the monotonic clock of the token map (null: the steady clock).
void set_switch_sides_clock_for_test(std::chrono::steady_clock::time_point (*now)());
}  // namespace detail

}  // namespace libvantrel::ipc
