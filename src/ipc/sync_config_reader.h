// Reading the configuration-sync payload (`Data::SyncConfig`: nothing, or the identity
// record `Config` and the settings record `Config2`) and the proxy payloads
// (`Data::Socks`, the proxy element of `Data::SocksWs`).
//
// The records are read leniently, as a peer of an older or newer build may write them:
//   - a record is an object (members in any order, members of other names skipped,
//     absent fields at their default) or an array of its fields in declaration order
//     (a shorter array leaves the rest at their default; a longer one is refused);
//   - a field given twice in one object is refused, even when its first value was
//     unreadable;
//   - a field value of the wrong kind, out of range, or otherwise unreadable gives the
//     field its default and reading goes on -- except `socks`, which must be null, an
//     object or an array, and a proxy record that cannot be read refuses the payload;
//   - from the text only a string, number, true, false or null is defaulted that way: an
//     unreadable array or object refuses the whole payload (it is defaulted when read
//     from a buffered value).
// Defaults: empty strings and maps, two empty key arrays, false, 0, no proxy. Strings are
// taken as they are (nothing trimmed, decrypted or checked); key arrays may have any
// length.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "ipc/json_reader.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"

namespace libvantrel::ipc {

using SyncConfigPair = std::pair<zeb_common::config::Config, zeb_common::config::Config2>;

// The payload: null gives nullopt (a read request); an array of exactly two records
// gives the pair (a write); anything else is refused.
JsonResult<std::optional<SyncConfigPair>> sync_config_payload_from_json(JsonReader& r);
// The same read into `out` (nullopt, as given, for null; the pair emplaced for a write), so
// that a message can be built in place. On failure `out` holds no meaningful value.
JsonResult<> sync_config_payload_into(JsonReader& r, std::optional<SyncConfigPair>& out);
JsonResult<std::optional<SyncConfigPair>> sync_config_payload_from_content(const JsonValue& v);

// The pair, with the reader standing just inside its "[": reads the two records; the
// caller then requires the closing bracket. An array that ends early is refused.
JsonResult<SyncConfigPair> sync_config_from_json(JsonReader& r);
// The same read into `out`, a default pair; on failure `out` holds no meaningful value.
JsonResult<> sync_config_into(JsonReader& r, SyncConfigPair& out);
// The pair from an array node of exactly two elements.
JsonResult<SyncConfigPair> sync_config_from_content(const JsonValue& v);

// A proxy record or none: null gives nullopt; an object or array gives a `Socks5Server`
// (its three strings read leniently); any other value is refused.
JsonResult<std::optional<Socks5Server>> optional_socks5_server_from_json(JsonReader& r);
JsonResult<std::optional<Socks5Server>> optional_socks5_server_from_content(const JsonValue& v);
// A proxy record from a node that is not null (callers map null to none themselves).
JsonResult<Socks5Server> socks5_server_from_content(const JsonValue& v);

// Field positions by member name (exact, case-sensitive, any bytes): `Config` 0 `id` ..
// 6 `keys_confirmed`, 7 for any other name; `Config2` 0 `rendezvous_server` .. 6
// `options`, 7 otherwise; `Socks5Server` 0 `proxy`, 1 `username`, 2 `password`, 3
// otherwise. Never fail.
inline constexpr std::size_t CONFIG_FIELD_COUNT = 7;
inline constexpr std::size_t CONFIG2_FIELD_COUNT = 7;
inline constexpr std::size_t SOCKS5_SERVER_FIELD_COUNT = 3;
std::size_t config_field_from_name(std::string_view name);
std::size_t config2_field_from_name(std::string_view name);
std::size_t socks5_server_field_from_name(std::string_view name);

}  // namespace libvantrel::ipc
