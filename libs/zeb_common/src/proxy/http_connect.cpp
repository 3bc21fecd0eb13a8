// The CONNECT request, the reply header reader and the tunnel stream. The reader is our own:
// its limits (4,096 header bytes, 16 fields) and error texts are fixed.
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>

#include "base/utf8.h"
#include "zeb_common/proxy.h"

namespace zeb_common::proxy {

namespace asio = boost::asio;

std::string http_connect_request(const ProxyEndpoint& endpoint, std::string_view host, std::uint16_t port) {
  std::string request = fmt::format("CONNECT {0}:{1} HTTP/1.1\r\nHost: {0}:{1}\r\n", host, port);
  if (endpoint.credentials) {
    const std::string plain = endpoint.credentials->first + ":" + endpoint.credentials->second;
    std::string encoded(sodium_base64_encoded_len(plain.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(plain.data()),
                      plain.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.find('\0'));
    request += "Proxy-Authorization: Basic " + encoded + "\r\n";
    sodium_memzero(encoded.data(), encoded.size());
  }
  request += "\r\n";
  return request;
}

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Field values and reason phrases: tab, space, visible ASCII and any byte above 0x7f.
bool is_text_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

class ReplyReader {
 public:
  explicit ReplyReader(std::string_view text) : s_(text) {}

  Expected<std::uint16_t, ProxyError> read() {
    while (line_end()) {
    }
    if (at_end()) return Unexpected(ProxyError(ProxyError::Kind::NoHttpCode));
    if (!eat("HTTP/1.") || at_end() || !digit(s_[i_])) return fault(HttpParseFault::Version);
    ++i_;
    if (!eat(" ")) return fault(HttpParseFault::Status);
    if (i_ + 3 > s_.size() || !digit(s_[i_]) || !digit(s_[i_ + 1]) || !digit(s_[i_ + 2]))
      return fault(HttpParseFault::Status);
    const auto code = static_cast<std::uint16_t>((s_[i_] - '0') * 100 + (s_[i_ + 1] - '0') * 10 + (s_[i_ + 2] - '0'));
    i_ += 3;
    if (eat(" ")) {
      while (!at_end() && is_text_char(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    if (!line_end()) return fault(at_end() || s_[i_] == '\r' ? HttpParseFault::NewLine : HttpParseFault::Status);

    for (std::size_t fields = 0; !line_end();) {
      if (at_end()) return code;
      if (++fields > kMaxConnectReplyFields) return fault(HttpParseFault::TooManyHeaders);
      const std::size_t name_start = i_;
      while (!at_end() && is_token_char(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (i_ == name_start || !eat(":")) return fault(HttpParseFault::HeaderName);
      while (!at_end() && is_text_char(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (!line_end()) return fault(at_end() || s_[i_] == '\r' ? HttpParseFault::NewLine : HttpParseFault::HeaderValue);
    }
    return code;
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool at_end() const { return i_ >= s_.size(); }
  bool eat(std::string_view word) {
    if (!s_.substr(i_).starts_with(word)) return false;
    i_ += word.size();
    return true;
  }
  bool line_end() { return eat("\r\n") || eat("\n"); }
  static Unexpected<ProxyError> fault(HttpParseFault f) { return Unexpected(ProxyError::http_parse(f)); }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Expected<std::uint16_t, ProxyError> parse_connect_reply(std::string_view header) { return ReplyReader(header).read(); }

HttpTunnelStream::HttpTunnelStream(stream::ByteStreamPtr next)
    : next_(std::move(next)), buf_(std::make_unique<std::array<std::uint8_t, kBufferSize>>()) {}

asio::awaitable<Result<std::size_t>> HttpTunnelStream::read_some(std::span<std::uint8_t> buf) {
  if (pos_ == end_) co_return co_await next_->read_some(buf);
  const std::size_t n = std::min(buf.size(), end_ - pos_);
  std::copy_n(buf_->data() + pos_, n, buf.data());
  pos_ += n;
  co_return n;
}

asio::awaitable<Result<std::size_t>> HttpTunnelStream::write_some(std::span<const std::uint8_t> buf) {
  return next_->write_some(buf);
}

asio::awaitable<Result<>> HttpTunnelStream::flush() { return next_->flush(); }

asio::awaitable<Result<>> HttpTunnelStream::shutdown() { return next_->shutdown(); }

asio::any_io_executor HttpTunnelStream::get_executor() { return next_->get_executor(); }

asio::awaitable<Result<std::size_t>> HttpTunnelStream::read_line(std::string& out, std::size_t limit) {
  const std::size_t start = out.size();
  while (out.size() - start < limit) {
    if (pos_ == end_) {
      pos_ = end_ = 0;
      Result<std::size_t> n = co_await next_->read_some(*buf_);
      if (!n.has_value()) co_return fail(std::move(n).error());
      if (*n == 0) break;
      end_ = *n;
    }
    const std::size_t room = std::min(end_ - pos_, limit - (out.size() - start));
    const std::string_view chunk(reinterpret_cast<const char*>(buf_->data() + pos_), room);
    const std::size_t nl = chunk.find('\n');
    const std::size_t take = nl == std::string_view::npos ? room : nl + 1;
    out.append(chunk.substr(0, take));
    pos_ += take;
    if (nl != std::string_view::npos) break;
  }
  if (!utf8::is_valid(std::string_view(out).substr(start))) {
    out.resize(start);
    co_return fail_io(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
  }
  co_return out.size() - start;
}

asio::awaitable<Expected<stream::ByteStreamPtr, ProxyError>> http_connect_tunnel(stream::ByteStreamPtr stream,
                                                                                ProxyEndpoint endpoint,
                                                                                TargetAddress target) {
  auto tunnel = std::make_unique<HttpTunnelStream>(std::move(stream));
  const auto [host, port] = target.host_and_port();
  const std::string request = http_connect_request(endpoint, host, port);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.data());
  for (std::size_t put = 0; put < request.size();) {
    Result<std::size_t> n = co_await tunnel->write_some(std::span(bytes + put, request.size() - put));
    if (!n.has_value()) co_return Unexpected(ProxyError::io(std::move(n).error()));
    if (*n == 0) co_return Unexpected(ProxyError::io(Error::io(ErrorKind::WriteZero, "failed to write the buffered data")));
    put += *n;
  }
  if (Result<> flushed = co_await tunnel->flush(); !flushed.has_value())
    co_return Unexpected(ProxyError::io(std::move(flushed).error()));

  std::string response;
  for (;;) {
    Result<std::size_t> n = co_await tunnel->read_line(response, kMaxConnectReplyHeader + 1 - response.size());
    if (!n.has_value()) co_return Unexpected(ProxyError::io(std::move(n).error()));
    if (*n == 0) co_return Unexpected(ProxyError(ProxyError::Kind::EndOfFile));
    if (response.size() > kMaxConnectReplyHeader) co_return Unexpected(ProxyError::header_too_long(response.size()));
    if (response.size() >= 4 && response.ends_with("\r\n\r\n")) break;
  }
  Expected<std::uint16_t, ProxyError> code = parse_connect_reply(response);
  if (!code) co_return Unexpected(std::move(code).error());
  if (*code != 200) co_return Unexpected(ProxyError::http_code(*code));
  co_return stream::ByteStreamPtr(std::move(tunnel));
}

}  // namespace zeb_common::proxy
