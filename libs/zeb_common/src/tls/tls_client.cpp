// The built-in TLS client. The session runs on a BIO pair: the library reads and writes its
// side, and the stream moves the network side's bytes to and from the ByteStream below.
#include "zeb_common/tls_client.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <string>

#include "os/platform_tls.h"
#include "zeb_common/verifier.h"

namespace zeb_common::tls {

namespace asio = boost::asio;

namespace {

// Room of each direction of the BIO pair: more than one whole record.
constexpr std::size_t kBioSize = 32 * 1024;
// Plaintext taken per write: one record.
constexpr std::size_t kMaxRecord = 16 * 1024;

std::string reason_text(unsigned long code) {
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "unknown TLS library error";
}

Unexpected<Error> config_failure(std::string what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code != 0) what += ": " + reason_text(code);
  return fail(Error::io(ErrorKind::Other, std::move(what)));
}

Error aborted() { return stream::io_error(asio::error::operation_aborted); }

}  // namespace

Result<TlsClientConfig> build_tls_client_config(bool accept_invalid) {
  ERR_clear_error();
  TlsClientConfig config;
  try {
    config = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  } catch (const std::exception& e) {
    return fail(Error::io(ErrorKind::Other, e.what()));
  }
  SSL_CTX* ctx = config->native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
    return config_failure("cannot set the TLS versions");
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  Result<> verifier = accept_invalid ? verifier::install_no_verifier(ctx) : verifier::install_web_pki_verifier(ctx);
  if (!verifier) return fail(std::move(verifier).error());
  return config;
}

Result<> prepare_tls_session(ssl_st* ssl, std::string_view host) {
  ERR_clear_error();
  if (os::platform_tls::peer_name_kind(host) == os::platform_tls::PeerNameKind::Invalid)
    return fail(Error::io(ErrorKind::InvalidInput, "invalid dns name"));
  if (!os::platform_tls::apply_tls_peer_name(ssl, host, SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE))
    return config_failure("cannot set the TLS server name");
  return {};
}

// Lets one task at a time use a direction of the ByteStream below; the others wait.
struct TlsByteStream::Gate {
  explicit Gate(const asio::any_io_executor& ex) : wake(ex, asio::steady_timer::time_point::max()) {}

  // Waits until the gate is free; false when the waiting task was cancelled.
  asio::awaitable<bool> wait_free() {
    while (busy) {
      co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
      asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return false;
    }
    co_return true;
  }

  struct Hold {
    explicit Hold(Gate& g) : gate(g) { gate.busy = true; }
    ~Hold() {
      gate.busy = false;
      gate.wake.cancel();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Gate& gate;
  };

  bool busy = false;
  asio::steady_timer wake;  // never expires; cancelled to wake the waiters
};

Result<std::unique_ptr<TlsByteStream>> TlsByteStream::create(stream::ByteStreamPtr next, TlsClientConfig config) {
  ERR_clear_error();
  SSL* ssl = SSL_new(config->native_handle());
  if (ssl == nullptr) return config_failure("cannot make a TLS session");
  BIO* inner = nullptr;
  BIO* net = nullptr;
  if (BIO_new_bio_pair(&inner, kBioSize, &net, kBioSize) != 1) {
    SSL_free(ssl);
    return config_failure("cannot make the TLS session's buffers");
  }
  SSL_set_bio(ssl, inner, inner);
  SSL_set_connect_state(ssl);
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return std::unique_ptr<TlsByteStream>(new TlsByteStream(std::move(next), std::move(config), ssl, net));
}

TlsByteStream::TlsByteStream(stream::ByteStreamPtr next, TlsClientConfig config, ssl_st* ssl, bio_st* net)
    : next_(std::move(next)),
      config_(std::move(config)),
      ssl_(ssl),
      net_(net),
      in_(kBioSize),
      out_(kBioSize),
      reading_(std::make_unique<Gate>(next_->get_executor())),
      writing_(std::make_unique<Gate>(next_->get_executor())) {}

TlsByteStream::~TlsByteStream() {
  SSL_free(ssl_);
  BIO_free(net_);
}

asio::awaitable<Result<>> TlsByteStream::handshake(std::string_view host) {
  Result<> prepared = prepare_tls_session(ssl_, host);
  if (!prepared) co_return fail(std::move(prepared).error());
  co_return co_await handshake();
}

asio::awaitable<Result<>> TlsByteStream::handshake() {
  Result<int> done = co_await drive([this] { return SSL_do_handshake(ssl_); });
  if (!done) co_return fail(std::move(done).error());
  co_return Result<>{};
}

asio::awaitable<Result<std::size_t>> TlsByteStream::read_some(std::span<std::uint8_t> buf) {
  if (buf.empty() || closed_) co_return std::size_t{0};
  const int want = static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 30));
  Result<int> n = co_await drive([this, &buf, want] { return SSL_read(ssl_, buf.data(), want); });
  if (!n) co_return fail(std::move(n).error());
  co_return static_cast<std::size_t>(*n);
}

asio::awaitable<Result<std::size_t>> TlsByteStream::write_some(std::span<const std::uint8_t> buf) {
  if (buf.empty()) co_return std::size_t{0};
  const int take = static_cast<int>(std::min(buf.size(), kMaxRecord));
  Result<int> n = co_await drive([this, &buf, take] { return SSL_write(ssl_, buf.data(), take); });
  if (!n) co_return fail(std::move(n).error());
  co_return static_cast<std::size_t>(*n);
}

asio::awaitable<Result<>> TlsByteStream::flush() {
  Result<> sent = co_await send_pending();
  if (!sent) co_return fail(std::move(sent).error());
  co_return co_await next_->flush();
}

asio::awaitable<Result<>> TlsByteStream::shutdown() {
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
  Result<> sent = co_await send_pending();
  if (!sent) co_return fail(std::move(sent).error());
  co_return co_await next_->shutdown();
}

template <class Op>
asio::awaitable<Result<int>> TlsByteStream::drive(Op op) {
  for (;;) {
    ERR_clear_error();
    const int ret = op();
    const int ssl_error = ret > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, ret);
    const unsigned long code = ERR_peek_error();
    ERR_clear_error();
    // What the library produced goes out first, also before a failure: its alert.
    if (BIO_ctrl_pending(net_) > 0) {
      Result<> sent = co_await send_pending();
      if (!sent && ssl_error != SSL_ERROR_SSL) co_return fail(std::move(sent).error());
    }
    switch (ssl_error) {
      case SSL_ERROR_NONE: co_return ret;
      case SSL_ERROR_WANT_WRITE: continue;
      case SSL_ERROR_WANT_READ: {
        Result<> got = co_await receive();
        if (!got) co_return fail(std::move(got).error());
        continue;
      }
      case SSL_ERROR_ZERO_RETURN: closed_ = true; co_return 0;
      default: {
        last_error_ = code;
        if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING || (ssl_error == SSL_ERROR_SYSCALL && code == 0)) {
          transport_failed_ = true;
          last_error_ = 0;
          co_return fail(Error::io(ErrorKind::UnexpectedEof, "peer closed connection without sending TLS close_notify"));
        }
        std::string text = reason_text(code);
        const long verify = SSL_get_verify_result(ssl_);
        if (ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED && verify != X509_V_OK)
          text = "invalid peer certificate: " + std::string(X509_verify_cert_error_string(verify));
        co_return fail(Error::io(ErrorKind::InvalidData, std::move(text)));
      }
    }
  }
}

asio::awaitable<Result<>> TlsByteStream::send_pending() {
  while (BIO_ctrl_pending(net_) > 0) {
    if (writing_->busy) {
      if (!co_await writing_->wait_free()) co_return fail(aborted());
      continue;
    }
    Gate::Hold hold(*writing_);
    const int n = BIO_read(net_, out_.data(), static_cast<int>(out_.size()));
    if (n <= 0) break;
    for (std::size_t put = 0; put < static_cast<std::size_t>(n);) {
      Result<std::size_t> w = co_await next_->write_some(std::span(out_.data() + put, static_cast<std::size_t>(n) - put));
      if (!w || *w == 0) {
        transport_failed_ = true;
        last_error_ = 0;
        if (!w) co_return fail(std::move(w).error());
        co_return fail_io(ErrorKind::WriteZero, "failed to write the buffered data");
      }
      put += *w;
    }
  }
  co_return Result<>{};
}

asio::awaitable<Result<>> TlsByteStream::receive() {
  if (reading_->busy) {
    // Another task is reading for the session; what it gets serves this one too.
    if (!co_await reading_->wait_free()) co_return fail(aborted());
    co_return Result<>{};
  }
  Gate::Hold hold(*reading_);
  const std::size_t room = std::min(in_.size(), BIO_ctrl_get_write_guarantee(net_));
  if (room == 0) co_return Result<>{};
  Result<std::size_t> n = co_await next_->read_some(std::span(in_.data(), room));
  if (!n) {
    transport_failed_ = true;
    last_error_ = 0;
    co_return fail(std::move(n).error());
  }
  if (*n == 0) {
    BIO_shutdown_wr(net_);
  } else {
    BIO_write(net_, in_.data(), static_cast<int>(*n));
  }
  co_return Result<>{};
}

}  // namespace zeb_common::tls
