// The WHATWG URL rules that proxy URLs meet, written here because Boost.URL follows RFC 3986
// (which, for one, finds no host in "http:proxy:8080").
#include <fmt/format.h>

#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "zeb_common/proxy.h"

namespace zeb_common::proxy {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

void percent_encode_byte(std::string& out, unsigned char c) { out += fmt::format("%{:02X}", c); }

// The standard's userinfo percent-encode set.
bool in_userinfo_set(unsigned char c) {
  if (c < 0x20 || c > 0x7e) return true;
  constexpr std::string_view kSet = " \"#<>?`{}/:;=@[\\]^|";
  return kSet.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encode_userinfo(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (in_userinfo_set(c)) percent_encode_byte(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

// C0 controls and bytes above '~' percent-encoded, the rest as it stands.
std::string encode_c0(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) percent_encode_byte(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An IPv4 number part: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d = -1;
    if (is_digit(c)) d = c - '0';
    else if (radix == 16 && lower(c) >= 'a' && lower(c) <= 'f') d = lower(c) - 'a' + 10;
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > 0xffffffffULL * 256) value = 0xffffffffULL * 256;  // stays "too large"
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = host.find('.', from);
    parts.push_back(host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

bool ends_in_number(std::string_view host) {
  const std::string_view last = split_dots(host).back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

Expected<std::string, UrlError> ipv4_host(std::string_view host) {
  const std::vector<std::string_view> parts = split_dots(host);
  if (parts.size() > 4) return Unexpected(UrlError::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return Unexpected(UrlError::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Unexpected(UrlError::InvalidIpv4Address);
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Unexpected(UrlError::InvalidIpv4Address);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xff, (address >> 16) & 0xff, (address >> 8) & 0xff,
                     address & 0xff);
}

// "[...]" content to the standard's serialisation: lower-case hex pieces, the first longest run
// of two or more zero pieces written "::", no embedded IPv4 form.
Expected<std::string, UrlError> ipv6_host(std::string_view inner) {
  if (inner.find('%') != std::string_view::npos) return Unexpected(UrlError::InvalidIpv6Address);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address_v6(std::string(inner), ec);
  if (ec) return Unexpected(UrlError::InvalidIpv6Address);
  const auto bytes = address.to_bytes();
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// The standard's forbidden domain code points (its forbidden host code points, C0 controls,
// '%' and DEL).
bool forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  constexpr std::string_view kSet = "#%/:<>?@[\\]^|";
  return kSet.find(static_cast<char>(c)) != std::string_view::npos;
}

bool forbidden_in_opaque_host(unsigned char c) {
  if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ') return true;
  constexpr std::string_view kSet = "#/:<>?@[\\]^|";
  return kSet.find(static_cast<char>(c)) != std::string_view::npos;
}

Expected<std::string, UrlError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Unexpected(UrlError::InvalidIpv6Address);
    return ipv6_host(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input)
      if (forbidden_in_opaque_host(c)) return Unexpected(UrlError::InvalidDomainCharacter);
    return encode_c0(input);
  }
  const std::string domain = lowered(percent_decode(input));
  if (domain.empty()) return Unexpected(UrlError::EmptyHost);
  for (unsigned char c : domain) {
    if (c > 0x7f) return Unexpected(UrlError::NonAsciiDomain);
    if (forbidden_in_domain(c)) return Unexpected(UrlError::InvalidDomainCharacter);
  }
  if (ends_in_number(domain)) return ipv4_host(domain);
  return domain;
}

// Trimmed of leading and trailing C0 controls and spaces, without any tab or newline.
std::string clean_input(std::string_view text) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

std::string_view url_error_text(UrlError e) {
  switch (e) {
    case UrlError::NoScheme: return "relative URL without a scheme";
    case UrlError::EmptyHost: return "empty host";
    case UrlError::InvalidPort: return "invalid port number";
    case UrlError::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter: return "invalid domain character";
    case UrlError::NonAsciiDomain: return "international domain names are not supported";
  }
  return "invalid URL";
}

std::string_view url_error_name(UrlError e) {
  switch (e) {
    case UrlError::NoScheme: return "NoScheme";
    case UrlError::EmptyHost: return "EmptyHost";
    case UrlError::InvalidPort: return "InvalidPort";
    case UrlError::InvalidIpv4Address: return "InvalidIpv4Address";
    case UrlError::InvalidIpv6Address: return "InvalidIpv6Address";
    case UrlError::InvalidDomainCharacter: return "InvalidDomainCharacter";
    case UrlError::NonAsciiDomain: return "NonAsciiDomain";
  }
  return "Unknown";
}

Expected<ProxyUrl, UrlError> parse_proxy_url(std::string_view text) {
  const std::string input = clean_input(text);
  std::size_t colon = 0;
  if (input.empty() || !is_alpha(input[0])) return Unexpected(UrlError::NoScheme);
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' || input[colon] == '-' ||
          input[colon] == '.'))
    ++colon;
  if (colon == input.size() || input[colon] != ':') return Unexpected(UrlError::NoScheme);

  ProxyUrl url;
  url.scheme = lowered(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  url.serialized = url.scheme + ":" + encode_c0(rest);
  const bool special = is_special(url.scheme);

  std::string_view authority;
  bool has_authority = false;
  if (special && url.scheme != "file") {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//") || (special && rest.starts_with("\\\\"))) {
    rest.remove_prefix(2);
    has_authority = true;
  }
  if (!has_authority) return url;  // an opaque path, or a file path: no host
  const std::string_view ends = special ? "/\\?#" : "/?#";
  authority = rest.substr(0, std::min(rest.find_first_of(ends), rest.size()));

  std::string_view host_port = authority;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    const std::size_t sep = user_info.find(':');
    url.username = encode_userinfo(user_info.substr(0, sep));
    if (sep != std::string_view::npos) url.password = encode_userinfo(user_info.substr(sep + 1));
    if (host_port.empty()) return Unexpected(UrlError::EmptyHost);
  }

  bool in_brackets = false;
  std::size_t split = std::string_view::npos;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') in_brackets = true;
    else if (host_port[i] == ']') in_brackets = false;
    else if (host_port[i] == ':' && !in_brackets) {
      split = i;
      break;
    }
  }
  const std::string_view host_text = host_port.substr(0, split);
  if (split != std::string_view::npos) {
    if (host_text.empty()) return Unexpected(UrlError::EmptyHost);
    const std::string_view port_text = host_port.substr(split + 1);
    if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return Unexpected(UrlError::InvalidPort);
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return Unexpected(UrlError::InvalidPort);
      }
      if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
    }
  }
  if (host_text.empty()) {
    if (special && url.scheme != "file") return Unexpected(UrlError::EmptyHost);
    return url;  // an empty host is no host
  }
  Expected<std::string, UrlError> host = parse_host(host_text, special);
  if (!host) return Unexpected(host.error());
  if (url.scheme == "file" && *host == "localhost") return url;
  url.host = std::move(*host);
  return url;
}

}  // namespace zeb_common::proxy
