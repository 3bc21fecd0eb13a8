// Runs the server address rules on arbitrary text and checks that every result stays
// within the rules: a split port is above 0 and the text is host, ":" and that port's
// digits; a shifted or defaulted address is the input or the input with its port
// rewritten; a WebSocket address is the input or a ws:// or wss:// URL.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zeb_common/server_address.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The port text after "host:" reads as `port` (an optional '+', then decimal digits).
bool port_text_reads_as(std::string_view text, std::int32_t port) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && text.front() != '-' && ec == std::errc() && ptr == text.data() + text.size() && value == port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  namespace sa = zeb_common::server_address;
  std::int32_t offset = 0;
  if (size >= 4) {
    std::memcpy(&offset, data, 4);
    data += 4;
    size -= 4;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto split = sa::port_of_address(text);
  if (split) {
    check(split->port > 0);
    check(text.size() > split->host.size() && text.starts_with(split->host) && text[split->host.size()] == ':');
    check(port_text_reads_as(text.substr(split->host.size() + 1), split->port));
  }

  const std::string shifted = sa::shift_port(text, offset);
  if (split) {
    check(shifted == split->host + ":" + std::to_string(std::int64_t{split->port} + offset));
    const auto back = sa::port_of_address(shifted);
    const std::int64_t moved = std::int64_t{split->port} + offset;
    // The rewritten text may read as an IPv6 literal ("cfe:+085" becomes "cfe:85"), which
    // has no port; any port it does have is the moved one.
    if (back) check(moved > 0 && moved <= INT32_MAX && back->port == moved && back->host == split->host);
  } else {
    check(shifted == text);
  }

  const std::string defaulted = sa::add_default_port(text);
  check(defaulted == text || defaulted == std::string(text) + ":21116" ||
        defaulted == "[" + std::string(text) + "]:21116");
  if (defaulted != text) check(sa::port_of_address(defaulted).has_value());

  const sa::WebsocketSettings settings{"Y", (offset & 1) ? "https://api" : "", std::string(text.substr(0, size / 2))};
  const std::string ws = sa::websocket_address(text, settings);
  check(ws == text || ws.starts_with("ws://") || ws.starts_with("wss://"));
  if (!split && !text.starts_with("ws://") && !text.starts_with("wss://")) check(ws == text);
  check(sa::websocket_address(text, {"N", "", ""}) == text);
  return 0;
}
