// The built-in TLS client: its per-connection configuration and a TLS session running over
// any byte stream of the transport.
//
// build_tls_client_config makes a new configuration on every call (nothing is cached between
// connection attempts, so a change of the platform's roots is seen by the next attempt):
// TLS 1.2 and 1.3, no ALPN, no client certificate. prepare_tls_session sets the server name
// and the name check on each session before its handshake. Asio's ssl::stream over a plain
// socket may use the same context and prepare_tls_session; TlsByteStream runs a session over
// a ByteStream (the connection to an HTTPS proxy).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "zeb_common/stream.h"

namespace boost::asio::ssl {
class context;
}
struct ssl_st;
struct bio_st;

namespace zeb_common::tls {

// One connection's TLS client configuration, shared by its connector and dropped with it.
using TlsClientConfig = std::shared_ptr<boost::asio::ssl::context>;

// A fresh configuration. `accept_invalid` false: server certificates are checked against the
// built-in root table plus the platform's roots (verifier::install_web_pki_verifier, which
// logs the loading errors it meets); true: every certificate is accepted and the 13
// signature schemes of NoVerifier are offered (verifier::install_no_verifier). Fails with
// the TLS library's error.
Result<TlsClientConfig> build_tls_client_config(bool accept_invalid);

// Prepares `ssl` (a client session on a context of build_tls_client_config) for `host`: a
// DNS name is sent as server name indication and, unless the context accepts invalid
// certificates, checked against the certificate; an IPv4 or IPv6 address (without brackets)
// is sent as nothing and checked as an address. Anything else fails with "invalid dns name".
Result<> prepare_tls_session(ssl_st* ssl, std::string_view host);

// A TLS client session over another ByteStream, itself a ByteStream. The session's records
// go through `next`; reading and writing may be pending together (writes to `next` are
// serialised inside). shutdown() sends the closing alert, then shuts `next` down. Reads give
// 0 once the peer sent its closing alert; a peer that ends the connection without it gives
// the error UnexpectedEof. Dropping the stream drops `next`.
class TlsByteStream final : public stream::ByteStream {
 public:
  // A session on `config` over `next`, before its handshake.
  static Result<std::unique_ptr<TlsByteStream>> create(stream::ByteStreamPtr next, TlsClientConfig config);
  ~TlsByteStream() override;
  TlsByteStream(const TlsByteStream&) = delete;
  TlsByteStream& operator=(const TlsByteStream&) = delete;

  // The handshake for `host`: prepare_tls_session, then handshake().
  boost::asio::awaitable<Result<>> handshake(std::string_view host);
  // The handshake of a session that the caller prepared through native_handle(). A failure
  // is an InvalidData error with the library's text (for a rejected certificate, with the
  // reason), or the error of `next`; last_tls_error() tells the library's error code.
  boost::asio::awaitable<Result<>> handshake();

  // The library's error code of the last failed operation, 0 when `next` failed or ended.
  unsigned long last_tls_error() const { return last_error_; }
  // True when the last failure came from `next` (an error or its end).
  bool transport_failed() const { return transport_failed_; }
  ssl_st* native_handle() { return ssl_; }

  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buf) override;
  boost::asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> buf) override;
  boost::asio::awaitable<Result<>> flush() override;
  boost::asio::awaitable<Result<>> shutdown() override;
  boost::asio::any_io_executor get_executor() override { return next_->get_executor(); }

 private:
  struct Gate;
  TlsByteStream(stream::ByteStreamPtr next, TlsClientConfig config, ssl_st* ssl, bio_st* net);

  template <class Op>
  boost::asio::awaitable<Result<int>> drive(Op op);
  boost::asio::awaitable<Result<>> send_pending();
  boost::asio::awaitable<Result<>> receive();
  Error failure(int ret, int ssl_error);

  stream::ByteStreamPtr next_;
  TlsClientConfig config_;
  ssl_st* ssl_;
  bio_st* net_;  // the network side of the session's BIO pair
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> out_;
  std::unique_ptr<Gate> reading_;
  std::unique_ptr<Gate> writing_;
  unsigned long last_error_ = 0;
  bool transport_failed_ = false;
  bool closed_ = false;  // the peer's closing alert arrived
};

}  // namespace zeb_common::tls
