// Framed TCP connections to servers: frames of the frame codec, optionally sealed by the
// frame cipher, over an asynchronous byte stream (a direct TCP connection, or a tunnel
// through a proxy), and the direct TCP connect those streams start from.
//
// Everything runs on the caller's runtime; nothing here starts a thread or logs.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "os/tcp_socket.h"
#include "zeb_common/bytes_codec.h"
#include "zeb_common/frame_cipher.h"
#include "zeb_common/stream.h"

namespace zeb_common::tcp {

using Endpoint = boost::asio::ip::tcp::endpoint;

// Initial capacity of a stream's read and write buffers.
inline constexpr std::size_t BUFFER_CAPACITY = 8192;
// A frame write first flushes a write buffer that already holds this many bytes.
inline constexpr std::size_t WRITE_THRESHOLD = 8192;

// The non-blocking, bound TCP socket of every outgoing connection (see os/tcp_socket.h).
using os::make_bound_socket;

// A socket address as text: IPv4 "1.2.3.4:80", IPv6 "[2001:db8::1]:80" (with "%scope"
// inside the brackets when it has a scope id).
std::string endpoint_text(const Endpoint& endpoint);

// An IP address alone as text: dotted IPv4, or the standard IPv6 text without the zone
// that a link-local address may carry ("fe80::1", not "fe80::1%lo"), so that any address
// reader takes it back.
std::string ip_text(const boost::asio::ip::address& address);

// The candidates for a target text. A text that reads as an IP socket address (a dotted
// quad, or an IPv6 address in brackets, then ":" and a port of 0 to 65535) is the only
// candidate. Any other text is "host:port", cut at its last ":": a text without ":" fails
// with InvalidInput "invalid socket address", a port that is not 0 to 65535 in decimal
// with InvalidInput "invalid port value"; the host is resolved by the system resolver
// (off this thread; both families, no filtering by configured addresses) and its
// addresses are the candidates in the resolver's order. A resolver failure is returned
// with the resolver's text.
boost::asio::awaitable<Result<std::vector<Endpoint>>> resolve_target(std::string_view target);

// A TCP connection to the first of `candidates` that accepts. Each candidate in turn gets
// a socket from make_bound_socket, bound to `local` when given or else to the unspecified
// address of the candidate's family with port 0, and then a connect under its own limit
// of `timeout_ms` milliseconds (with_timeout). Whatever fails for a candidate (socket,
// bind, refusal, elapsed limit) is dropped with its socket, and the next one is tried.
// When none is left, fails with "Failed to connect to " + `target_text`; the causes are
// not reported.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> connect_candidates(std::vector<Endpoint> candidates,
                                                                                std::string target_text,
                                                                                std::optional<Endpoint> local,
                                                                                std::uint64_t timeout_ms);

// A framed connection to a server, used by one task at a time: await each operation
// before starting the next, and neither move nor destroy the stream while one is pending.
// The stream owns its transport; dropping it closes the connection.
//
// Reading: frames are cut from the read buffer without copying. An error (of the
// transport, of the frame decoder, "bytes remaining on stream" for a stream that ends
// inside a frame, "decryption error") is returned once; from then on, as after the end of
// the stream, every read gives the end of the stream. A read abandoned under a time
// limit loses nothing: a partly received frame stays buffered and the next read goes on
// with it.
//
// Writing: each frame is encoded into the write buffer and the buffer is written out
// whole. Bytes that a failed or abandoned write left behind go out, before anything else,
// with the next frame.
class FramedTcpStream {
 public:
  // A stream over an established connection: a TCP socket, or a tunnel through a proxy,
  // whose local end (for a tunnel: that of the connection to the proxy) is `local`. No
  // cipher, no send timeout.
  FramedTcpStream(stream::ByteStreamPtr transport, Endpoint local);
  FramedTcpStream(FramedTcpStream&&) noexcept = default;
  FramedTcpStream& operator=(FramedTcpStream&&) noexcept = default;

  // A direct connection to `target` ("host:port" or an IP socket address as text; see
  // resolve_target, whose errors are returned as they are) from `local` (see
  // connect_candidates), each candidate under `timeout_ms`. On failure: "Failed to connect
  // to " + the target as given. On success TCP_NODELAY is set (a refusal is ignored) and
  // the local address is read (a failure is returned and the connection dropped).
  static boost::asio::awaitable<Result<FramedTcpStream>> connect(std::string target, std::optional<Endpoint> local,
                                                                 std::uint64_t timeout_ms);
  // The same for a socket address, the only candidate; the error names it as
  // endpoint_text does.
  static boost::asio::awaitable<Result<FramedTcpStream>> connect(Endpoint target, std::optional<Endpoint> local,
                                                                 std::uint64_t timeout_ms);

  // The next frame's payload (opened by the cipher when there is one), or none at the end
  // of the stream, or an error (see above).
  boost::asio::awaitable<Result<std::optional<bytes_codec::Bytes>>> next_frame();

  // Sends `payload` as one frame, sealed first when a cipher is installed (the sealed
  // bytes are framed without a further copy). Errors as send_frame_timed.
  boost::asio::awaitable<Result<>> send_payload(std::vector<std::uint8_t> payload);

  // Writes one frame holding `frame` and flushes the transport, within the send timeout
  // when that is not 0 (0: no limit, never "deadline has elapsed"). Errors: InvalidInput
  // "Overflow" for a frame of 2^30 bytes or more (nothing written); WriteZero "failed to
  // write frame to transport" when the transport takes no bytes; the transport's errors;
  // "deadline has elapsed", after which the frame may be partly written.
  boost::asio::awaitable<Result<>> send_frame_timed(bytes_codec::Bytes frame);

  // Milliseconds each frame write may take; 0 (the initial value) for no limit.
  void set_send_timeout(std::uint64_t ms) { send_timeout_ms_ = ms; }
  std::uint64_t send_timeout() const { return send_timeout_ms_; }

  // Longest payload a later read accepts; a longer frame fails by its header with
  // InvalidData "Too big packet". No limit at construction.
  void set_max_frame_length(std::size_t max) { codec_.set_max_frame_length(max); }

  // Installs the cipher that seals every later frame sent and opens every later frame
  // read. Nothing in this system installs one; both ends must agree on key and counters.
  void set_cipher(frame_cipher::FrameCipher cipher) { cipher_.emplace(std::move(cipher)); }
  bool has_cipher() const { return cipher_.has_value(); }

  // Local end of the connection.
  const Endpoint& local_address() const { return local_; }

  // Bytes in the write buffer not yet taken by the transport.
  std::size_t buffered_write_bytes() const { return write_buf_.size(); }

  stream::ByteStream& transport() { return *transport_; }

 private:
  boost::asio::awaitable<Result<>> write_frame(bytes_codec::Bytes frame);
  boost::asio::awaitable<Result<>> flush();
  static Result<FramedTcpStream> from_socket(boost::asio::ip::tcp::socket socket);

  bytes_codec::BytesCodec codec_;
  bytes_codec::BytesMut read_buf_{BUFFER_CAPACITY};
  bytes_codec::BytesMut write_buf_{BUFFER_CAPACITY};
  std::size_t write_threshold_ = WRITE_THRESHOLD;
  bool eof_ = false;       // the last transport read gave end of input
  bool readable_ = false;  // the read buffer may hold a complete frame
  bool finished_ = false;  // an error or the end of the stream was reported
  stream::ByteStreamPtr transport_;
  std::optional<frame_cipher::FrameCipher> cipher_;
  Endpoint local_;
  std::uint64_t send_timeout_ms_ = 0;
};

}  // namespace zeb_common::tcp
