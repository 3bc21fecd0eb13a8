// WebSocket connections to servers: the connection with its TLS fallback policy, and the
// framed stream that carries one frame per binary message over it. The WebSocket client
// itself lives in one source file; nothing of it shows here.
//
// Everything runs on the caller's runtime; nothing here starts a thread. Log target
// "zeb_common::websocket"; URLs in log lines and errors have their user-info masked.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "zeb_common/bytes_codec.h"
#include "zeb_common/frame_cipher.h"
#include "zeb_common/tls.h"

namespace zeb_common::websocket {

inline constexpr std::string_view kLogTarget = "zeb_common::websocket";

// How long a connection that is closing (after a close message, or after the client failed
// it, an oversized message for one) waits for the server to end the TLS session and the TCP
// connection before it closes the socket itself. A server that never closes would otherwise
// hold the read, and every send behind it, until their own limits.
inline constexpr std::uint64_t kCloseWaitMs = 1000;

using Endpoint = boost::asio::ip::tcp::endpoint;

// An open WebSocket connection of the client (over TCP, in the clear or inside TLS).
struct Connection;
struct ConnectionDeleter {
  void operator()(Connection* c) const noexcept;
};
using ConnectionPtr = std::unique_ptr<Connection, ConnectionDeleter>;

// One connection attempt to `url` ("ws://" or "wss://") with the TLS flavour `tls_type`,
// accepting invalid certificates when `accept_invalid` is kAcceptInvalidYes (Undecided
// checks them but leaves room for a retry that accepts them). The resolve, TCP connect
// (Nagle left on, never through a proxy), TLS handshake for "wss" and opening handshake run
// under one limit of `timeout_ms`. The handshake request carries exactly Host (the URL's
// host and port), Connection "Upgrade", Upgrade "websocket", Sec-WebSocket-Version "13" and
// Sec-WebSocket-Key.
//
// A URL that makes no request fails at once (kind Other, the client's text); so does an
// elapsed limit ("deadline has elapsed"), with no log line. On success the choice is
// remembered (tls::remember_tls_choice). Any other failure falls back, with a warning, to
// the next attempt of the chain (BuiltinTls undecided -> BuiltinTls accepting; BuiltinTls
// not from the cache -> PlatformTls with `initial_accept_invalid`; PlatformTls undecided ->
// PlatformTls accepting), whose result is returned; when no row applies it logs an error
// line naming `tls_type` and fails with "WebSocket connection failed (<text>). The server
// may not support WebSocket." for an HTTP reply of 300 to 399, else "WebSocket error: <text>".
boost::asio::awaitable<Result<ConnectionPtr>> ws_connect_attempt(std::string url, std::uint64_t timeout_ms,
                                                                 tls::TlsType tls_type, std::uint8_t accept_invalid,
                                                                 std::uint8_t initial_accept_invalid,
                                                                 bool tls_from_cache);

// A framed connection to a server over WebSocket: one frame per binary message, without the
// frame codec's header. Used by one task at a time: await each operation before starting
// the next, and neither move nor destroy the stream while one is pending. Dropping the
// stream closes the TCP connection without a close message.
class FramedWsStream {
 public:
  FramedWsStream(ConnectionPtr connection, Endpoint local, std::uint64_t send_timeout_ms);
  FramedWsStream(FramedWsStream&&) noexcept;
  FramedWsStream& operator=(FramedWsStream&&) noexcept;
  ~FramedWsStream();

  // Connects to `url` starting with the TLS flavour the cache holds for it (BuiltinTls when
  // none) and its accept-invalid value, falling back as ws_connect_attempt does; errors are
  // returned unchanged. The stream has no cipher, the local address of the TCP connection,
  // and `timeout_ms` as its send timeout.
  static boost::asio::awaitable<Result<FramedWsStream>> connect(std::string url, std::uint64_t timeout_ms);

  // The next binary message (opened by the cipher when there is one; a failed opening gives
  // "decryption error" and the stream goes on) or text message (never opened) as a frame;
  // pings and pongs are skipped. None at a close message or a closed connection. Any other
  // error of the client is logged and returned once, kind Other, as "WebSocket protocol
  // error: <text>"; from then on, as after the end, every call gives none. After a close
  // message or such an error the result comes once the server has closed the connection,
  // or after kCloseWaitMs with the socket closed. A call abandoned under a time limit loses
  // nothing: the message it waited for is the next call's.
  boost::asio::awaitable<Result<std::optional<bytes_codec::Bytes>>> next_frame();

  // Sends `payload`, sealed first when a cipher is installed, as send_frame_timed does.
  boost::asio::awaitable<Result<>> send_payload(std::vector<std::uint8_t> payload);

  // Sends `frame` as one binary message and waits until it is written, within the send
  // timeout when that is not 0 ("deadline has elapsed", after which the message may be
  // partly written). Errors of the client are returned with its text.
  boost::asio::awaitable<Result<>> send_frame_timed(bytes_codec::Bytes frame);

  void set_send_timeout(std::uint64_t ms) { send_timeout_ms_ = ms; }
  std::uint64_t send_timeout() const { return send_timeout_ms_; }

  // Installs the cipher that seals every later frame sent and opens every later binary
  // message read. Nothing in this system installs one.
  void set_cipher(frame_cipher::FrameCipher cipher) { cipher_.emplace(std::move(cipher)); }
  bool has_cipher() const { return cipher_.has_value(); }

  // Local end of the TCP connection.
  const Endpoint& local_address() const { return local_; }

 private:
  ConnectionPtr connection_;
  std::optional<frame_cipher::FrameCipher> cipher_;
  Endpoint local_;
  std::uint64_t send_timeout_ms_ = 0;
  bool ended_ = false;
};

}  // namespace zeb_common::websocket
