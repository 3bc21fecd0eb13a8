// The request handler's branches for single settings, the option map, the proxy, status and
// codec requests, switch-sides tokens and the close request, with the small text forms and
// lookups they answer with.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capsel/hwcodec.h"
#include "ipc/data.h"

namespace libvantrel::ipc {

class IpcConnection;

// Serves every kind but SyncConfig (see handler.h): performs the request and sends its reply,
// if it has one. A kind without a branch is dropped silently.
boost::asio::awaitable<void> handle_request(Data data, IpcConnection& connection);

// Lower-case hexadecimal, two digits per byte, a space before every digit whose position
// (from 0) is a non-zero multiple of 4: AB 01 -> "ab01", 00 11 22 -> "0011 22".
std::string key_fingerprint_text(std::vector<std::uint8_t> key);

// "true" or "false".
std::string_view bool_text(bool flag);

// Whether the application name in effect differs from the built-in one.
bool is_custom_client();

// The largest latency in RENDEZVOUS_LATENCY (microseconds, -1 for a failed probe), 0 when the
// table is empty.
std::int64_t max_rendezvous_latency();

// The makers' public server domain (a build setting; under ".invalid" unless set).
std::string_view public_server_domain();

// LocalConfig::get_option(key), except that an empty "enable-udp-punch" or
// "enable-ipv6-punch" reads "N" unless the rendezvous server in use, in ASCII lower case,
// contains the public server domain followed by "/" or ends with it.
std::string punch_option_value(const std::string& key);

// The record as compact JSON (the capsel writer, which cannot fail).
std::string hwcodec_config_json(const capsel::common::hwcodec::HwCodecConfig& record);

// The value under "privacy-mode-impl-key", if any.
std::optional<std::string> privacy_impl_key_from_options(const StringMap& options);

// Reply to a Config read of `name`: the value, or none (also for an unknown name).
std::optional<std::string> config_read_value(std::string_view name);

}  // namespace libvantrel::ipc
