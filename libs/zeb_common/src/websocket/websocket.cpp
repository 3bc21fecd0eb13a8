// The only translation unit that includes the WebSocket client: its coroutine instantiations
// cost more than a minute and about 2 GB to compile, so they are made once, here.
#include "zeb_common/websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <limits>
#include <variant>

#include "base/log.h"
#include "os/platform_tls.h"
#include "zeb_common/proxy.h"
#include "zeb_common/stream.h"
#include "zeb_common/tls_client.h"

namespace zeb_common::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace platform_tls = os::platform_tls;
using tls::kAcceptInvalidUndecided;
using tls::kAcceptInvalidYes;
using tls::TlsType;
using tcp_socket = asio::ip::tcp::socket;

// The bound on one connection's closing wait. When it elapses the socket is closed, which ends
// whatever the teardown waits for.
struct CloseWait {
  explicit CloseWait(const tcp_socket::executor_type& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool elapsed = false;
};

// The TCP socket under every WebSocket connection, a type of its own so that the client's
// teardown of the connection (the wait for the server to close, after a close message or a
// failure) is the bounded one below: the client's own waits as long as the server likes.
class WsSocket : public tcp_socket {
 public:
  explicit WsSocket(tcp_socket&& socket) : tcp_socket(std::move(socket)) {}
  WsSocket(WsSocket&&) = delete;  // the bound's expiry holds its address

  // Starts the closing wait's bound, once per connection: a TLS teardown ends with the TCP
  // one, and both count against the same bound.
  std::weak_ptr<CloseWait> start_close_wait() {
    if (close_wait_) return close_wait_;
    close_wait_ = std::make_shared<CloseWait>(get_executor());
    close_wait_->timer.expires_after(std::chrono::milliseconds(kCloseWaitMs));
    // The socket may be gone by the time an expiry that is already queued runs.
    close_wait_->timer.async_wait([this, weak = std::weak_ptr<CloseWait>(close_wait_)](boost::system::error_code ec) {
      std::shared_ptr<CloseWait> wait = weak.lock();
      if (ec || !wait) return;
      wait->elapsed = true;
      boost::system::error_code ignored;
      close(ignored);
    });
    return close_wait_;
  }

 private:
  std::shared_ptr<CloseWait> close_wait_;
};

// Runs `teardown` (the client's own, given a handler) under the socket's closing bound. A wait
// cut short by the bound counts as the server's close, so the client reports what made it
// close (the close message, or its error) and not the socket's closing.
template <class Teardown>
struct BoundedTeardown {
  Teardown teardown;
  std::weak_ptr<CloseWait> wait;
  bool started = false;

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}) {
    if (!started) {
      started = true;
      teardown(std::move(self));
      return;
    }
    if (std::shared_ptr<CloseWait> w = wait.lock()) {
      w->timer.cancel();
      if (w->elapsed) ec = {};
    }
    self.complete(ec);
  }
};

template <class Teardown, class Handler>
void bounded_teardown(WsSocket& socket, Teardown teardown, Handler&& handler) {
  std::weak_ptr<CloseWait> wait = socket.start_close_wait();
  asio::async_compose<Handler, void(boost::system::error_code)>(
      BoundedTeardown<Teardown>{std::move(teardown), std::move(wait)}, handler, socket);
}

// Found by the client through the socket's type, in place of its own teardowns.
template <class Handler>
void async_teardown(beast::role_type role, WsSocket& socket, Handler&& handler) {
  bounded_teardown(
      socket,
      [role, &socket](auto h) { beast::websocket::async_teardown(role, static_cast<tcp_socket&>(socket), std::move(h)); },
      std::forward<Handler>(handler));
}

template <class Handler>
void async_teardown(beast::role_type role, ssl::stream<WsSocket>& stream, Handler&& handler) {
  bounded_teardown(
      stream.next_layer(), [role, &stream](auto h) { beast::async_teardown(role, stream, std::move(h)); },
      std::forward<Handler>(handler));
}

using PlainWs = beast::websocket::stream<WsSocket>;
using TlsWs = beast::websocket::stream<ssl::stream<WsSocket>>;

// A next_frame call waiting for the read, type-erased.
struct Waiter {
  virtual ~Waiter() = default;
  // Resumes the caller with `ec`; called once.
  virtual void resume(boost::system::error_code ec) = 0;
  // Detaches the caller's cancellation.
  virtual void release_cancellation() = 0;
};

template <class Handler>
struct HandlerWaiter final : Waiter {
  explicit HandlerWaiter(Handler h) : handler(std::move(h)) {}
  void resume(boost::system::error_code ec) override {
    Handler h = std::move(handler);
    std::move(h)(ec);
  }
  void release_cancellation() override {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.clear();
  }
  Handler handler;
};

// The client's dynamic buffer over a BytesMut, so that a message is read straight into the
// storage of the frame handed out (no copy, and no zero-filling of the space prepared).
class BytesMutBuffer {
 public:
  using const_buffers_type = asio::const_buffer;
  using mutable_buffers_type = asio::mutable_buffer;

  explicit BytesMutBuffer(bytes_codec::BytesMut& bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  std::size_t max_size() const { return std::numeric_limits<std::size_t>::max() / 2; }
  std::size_t capacity() const { return bytes_.capacity(); }
  const_buffers_type data() const { return {bytes_.data(), bytes_.size()}; }
  mutable_buffers_type data() { return {bytes_.data(), bytes_.size()}; }
  mutable_buffers_type prepare(std::size_t n) {
    bytes_.reserve(n);
    return {bytes_.spare().data(), n};
  }
  void commit(std::size_t n) { bytes_.commit(n); }
  void consume(std::size_t n) { bytes_.advance(n); }

 private:
  bytes_codec::BytesMut& bytes_;
};

// The read in progress. It is kept apart from the connection and shared with the read's
// handler, so that a read whose waiter gave up goes on, and its message is the next one
// handed out, while a read left pending when the connection is dropped completes into
// memory that is still there.
struct PendingRead {
  bytes_codec::BytesMut data;
  BytesMutBuffer buffer{data};
  std::size_t last_size = 0;  // room made before each read: most messages are alike
  bool started = false;
  std::optional<std::pair<boost::system::error_code, std::size_t>> done;
  std::unique_ptr<Waiter> waiter;
  asio::any_io_executor waiter_executor;

  // Called by the read's handler: hands the result on to the waiter.
  void complete(boost::system::error_code ec, std::size_t n) {
    done.emplace(ec, n);
    if (!waiter) return;
    std::unique_ptr<Waiter> w = std::move(waiter);
    w->release_cancellation();
    w->resume({});
  }
};

// Waits until `read` is done, or fails with operation_aborted when the wait is cancelled;
// the read itself goes on either way.
template <class Token>
auto async_wait_for(std::shared_ptr<PendingRead> read, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, std::shared_ptr<PendingRead> read) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<PendingRead>(read)](asio::cancellation_type) {
            std::shared_ptr<PendingRead> r = weak.lock();
            if (!r || !r->waiter) return;
            // Not from inside the cancellation signal: the resumed caller may reuse the slot.
            asio::post(r->waiter_executor, [w = std::shared_ptr<Waiter>(std::move(r->waiter))] {
              w->resume(asio::error::operation_aborted);
            });
          });
        }
        read->waiter_executor = asio::get_associated_executor(handler);
        read->waiter = std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler));
      },
      token, std::move(read));
}

struct Connection {
  explicit Connection(tcp_socket socket)
      : ws(std::in_place_type<PlainWs>, std::move(socket)), read(std::make_shared<PendingRead>()) {}
  Connection(tcp_socket socket, std::shared_ptr<ssl::context> context)
      : tls_context(std::move(context)),
        ws(std::in_place_type<TlsWs>, std::move(socket), *tls_context),
        read(std::make_shared<PendingRead>()) {}

  tcp_socket& socket() {
    return std::visit([](auto& w) -> tcp_socket& { return beast::get_lowest_layer(w); }, ws);
  }

  std::shared_ptr<ssl::context> tls_context;  // outlives the TLS session that uses it
  std::variant<PlainWs, TlsWs> ws;
  std::shared_ptr<PendingRead> read;
};

void ConnectionDeleter::operator()(Connection* c) const noexcept { delete c; }

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string_view tls_type_name(TlsType t) {
  switch (t) {
    case TlsType::Plain:
      return "Plain";
    case TlsType::PlatformTls:
      return "PlatformTls";
    case TlsType::BuiltinTls:
      return "BuiltinTls";
  }
  return "Unknown";
}

// The pieces of the opening handshake a URL gives.
struct Request {
  bool secure = false;
  std::string host;         // to resolve: a name, or an address without brackets
  std::string service;      // the port, or the scheme's default
  std::string host_header;  // host and port as the URL writes them, without user-info
  std::string target;       // path and query, "/" when empty
};

Result<Request> request_for(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail_io(ErrorKind::Other, "URL error: " + parsed.error().message());
  const boost::urls::url_view& u = *parsed;
  Request r;
  if (u.scheme() == "wss") {
    r.secure = true;
  } else if (u.scheme() != "ws") {
    return fail_io(ErrorKind::Other, "URL error: URL scheme not supported");
  }
  if (u.encoded_host().empty()) return fail_io(ErrorKind::Other, "URL error: No host name in the URL");
  r.host = u.host_address();
  r.service = u.has_port() ? std::string(u.port()) : std::string(r.secure ? "443" : "80");
  r.host_header = u.encoded_host_and_port();
  r.target = u.encoded_target();
  if (r.target.empty()) r.target = "/";
  return r;
}

// The opening request with exactly these headers, in this order and spelling (the client's
// own request writes "Connection: upgrade").
void set_request_headers(beast::websocket::request_type& req) {
  const std::string host(req[http::field::host]);
  const std::string key(req[http::field::sec_websocket_key]);
  req.clear();
  req.set(http::field::host, host);
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::sec_websocket_version, "13");
  req.set(http::field::sec_websocket_key, key);
}

Error client_error(const boost::system::error_code& ec) {
  if (ec.category() == asio::error::get_system_category()) return stream::io_error(ec);
  return Error::io(ErrorKind::Other, ec.message());
}

// The TLS configuration used when the built-in one cannot be had: the system's roots, the
// peer's certificate and name checked.
std::shared_ptr<ssl::context> default_tls_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  context->set_verify_mode(ssl::verify_peer, ec);
  return context;
}

// The TLS configuration of an attempt, how each of its sessions is prepared, and whose
// failures it reports.
struct TlsSetup {
  std::shared_ptr<ssl::context> context;
  std::optional<platform_tls::PlatformTlsSettings> platform;  // set for the platform connector

  Result<> prepare(SSL* ssl, const std::string& host) const {
    if (!platform) return tls::prepare_tls_session(ssl, host);
    auto prepared = platform_tls::prepare_platform_tls_session(ssl, *platform);
    if (!prepared) return fail(platform_error(prepared.error()));
    return {};
  }

  Error handshake_failure(SSL* ssl, const boost::system::error_code& ec) const {
    const bool transport_failed = ec.category() != asio::error::get_ssl_category();
    if (platform)
      return platform_error(platform_tls::platform_tls_handshake_failure(
          ssl, transport_failed ? 0 : static_cast<unsigned long>(ec.value()), transport_failed,
          transport_failed ? ec.message() : std::string()));
    if (transport_failed) return client_error(ec);
    std::string text = ec.message();
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(verified);
    return Error::io(ErrorKind::Other, std::move(text));
  }

  static Error platform_error(const platform_tls::PlatformTlsError& e) {
    return Error::io(ErrorKind::Other, fmt::format("{} (platform TLS status {})", e.text, e.status));
  }
};

// Resolve, connect, TLS and opening handshake of one attempt. `http_status` receives the
// status of a reply that was not the protocol switch.
asio::awaitable<Result<ConnectionPtr>> open_connection(Request req, std::optional<TlsSetup> setup,
                                                       unsigned& http_status) {
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  auto [rec, found] = co_await resolver.async_resolve(req.host, req.service, kTuple);
  if (rec) co_return fail(client_error(rec));
  tcp_socket socket(ex);
  auto [cec, to] = co_await asio::async_connect(socket, found, kTuple);
  if (cec) co_return fail(client_error(cec));

  ConnectionPtr c;
  if (req.secure) {
    c.reset(new Connection(std::move(socket), setup->context));
    auto& tls_stream = std::get<TlsWs>(c->ws).next_layer();
    Result<> prepared = setup->prepare(tls_stream.native_handle(), req.host);
    if (!prepared) co_return fail(std::move(prepared).error());
    auto [hec] = co_await tls_stream.async_handshake(ssl::stream_base::client, kTuple);
    if (hec) co_return fail(setup->handshake_failure(tls_stream.native_handle(), hec));
  } else {
    c.reset(new Connection(std::move(socket)));
  }

  beast::websocket::response_type response;
  std::visit([](auto& ws) { ws.set_option(beast::websocket::stream_base::decorator(set_request_headers)); }, c->ws);
  auto [wec] = co_await std::visit(
      [&](auto& ws) { return ws.async_handshake(response, req.host_header, req.target, kTuple); }, c->ws);
  if (wec) {
    if (wec == beast::websocket::error::upgrade_declined) http_status = response.result_int();
    co_return fail(client_error(wec));
  }
  co_return c;
}

}  // namespace

asio::awaitable<Result<ConnectionPtr>> ws_connect_attempt(std::string url, std::uint64_t timeout_ms, TlsType tls_type,
                                                          std::uint8_t accept_invalid,
                                                          std::uint8_t initial_accept_invalid, bool tls_from_cache) {
  Result<Request> req = request_for(url);
  if (!req) co_return fail(std::move(req).error());
  const std::string shown = proxy::mask_user_info(url);

  std::optional<TlsSetup> setup;
  if (req->secure) {
    const bool accept = accept_invalid == kAcceptInvalidYes;
    if (tls_type == TlsType::PlatformTls) {
      // The connector's defaults, but for the certificate check.
      platform_tls::PlatformTlsSettings settings;
      settings.peer_name = req->host;
      settings.accept_invalid = accept;
      auto context = platform_tls::make_platform_tls_context(settings);
      if (!context) co_return fail(TlsSetup::platform_error(context.error()));
      setup = TlsSetup{std::move(*context), std::move(settings)};
    } else {
      Result<tls::TlsClientConfig> config = tls::build_tls_client_config(accept);
      if (config) {
        setup = TlsSetup{std::move(*config), std::nullopt};
      } else {
        LOG_WARN(kLogTarget, "Failed to get client config: {}, fallback to default connector", config.error());
        setup = TlsSetup{default_tls_context(), std::nullopt};
      }
    }
  }

  unsigned http_status = 0;
  Result<ConnectionPtr> connection =
      co_await stream::with_timeout(timeout_ms, open_connection(std::move(*req), std::move(setup), http_status));
  if (connection) {
    tls::remember_tls_choice(url, tls_type, accept_invalid == kAcceptInvalidYes);
    co_return connection;
  }
  const Error err = std::move(connection).error();
  if (stream::is_deadline_elapsed(err)) co_return fail(err);

  const bool undecided = accept_invalid == kAcceptInvalidUndecided;
  if (tls_type == TlsType::BuiltinTls && undecided) {
    LOG_WARN(kLogTarget,
             "WebSocket connection with built-in TLS failed, trying again accepting invalid certificates: {}, {:?}",
             shown, err);
    co_return co_await ws_connect_attempt(std::move(url), timeout_ms, TlsType::BuiltinTls, kAcceptInvalidYes,
                                          initial_accept_invalid, tls_from_cache);
  }
  if (tls_type == TlsType::BuiltinTls && !tls_from_cache) {
    LOG_WARN(kLogTarget, "WebSocket connection with built-in TLS failed, trying platform TLS: {}, {:?}", shown, err);
    co_return co_await ws_connect_attempt(std::move(url), timeout_ms, TlsType::PlatformTls, initial_accept_invalid,
                                          initial_accept_invalid, false);
  }
  if (tls_type == TlsType::PlatformTls && undecided) {
    LOG_WARN(kLogTarget,
             "WebSocket connection with platform TLS failed, trying again accepting invalid certificates: {}, {:?}",
             shown, err);
    co_return co_await ws_connect_attempt(std::move(url), timeout_ms, TlsType::PlatformTls, kAcceptInvalidYes,
                                          initial_accept_invalid, tls_from_cache);
  }

  LOG_ERROR(kLogTarget, "WebSocket connection failed with tls_type {}: {}, {:?}", tls_type_name(tls_type), shown, err);
  if (http_status >= 300 && http_status <= 399)
    co_return fail("WebSocket connection failed (" + err.message() + "). The server may not support WebSocket.");
  co_return fail("WebSocket error: " + err.message());
}

FramedWsStream::FramedWsStream(ConnectionPtr connection, Endpoint local, std::uint64_t send_timeout_ms)
    : connection_(std::move(connection)), local_(local), send_timeout_ms_(send_timeout_ms) {}
FramedWsStream::FramedWsStream(FramedWsStream&&) noexcept = default;
FramedWsStream& FramedWsStream::operator=(FramedWsStream&&) noexcept = default;
FramedWsStream::~FramedWsStream() = default;

asio::awaitable<Result<FramedWsStream>> FramedWsStream::connect(std::string url, std::uint64_t timeout_ms) {
  const std::optional<TlsType> cached = tls::cached_tls_type(url);
  const std::uint8_t accept = tls::cached_accept_invalid_cert(url);
  Result<ConnectionPtr> c = co_await ws_connect_attempt(
      std::move(url), timeout_ms, cached.value_or(TlsType::BuiltinTls), accept, accept, cached.has_value());
  if (!c) co_return fail(std::move(c).error());
  boost::system::error_code ec;
  const Endpoint local = (*c)->socket().local_endpoint(ec);
  if (ec) co_return fail(stream::io_error(ec));
  co_return FramedWsStream(std::move(*c), local, timeout_ms);
}

asio::awaitable<Result<std::optional<bytes_codec::Bytes>>> FramedWsStream::next_frame() {
  using Frame = std::optional<bytes_codec::Bytes>;
  if (ended_) co_return Frame();
  Connection& c = *connection_;
  // The client answers pings and closes itself and hands on only data messages. The read is
  // not cancelled when this call is (the client could not resume it): the next call waits
  // for the same read.
  std::shared_ptr<PendingRead> read = c.read;
  if (!read->started) {
    read->started = true;
    read->data.clear();
    read->data.reserve(read->last_size);
    std::visit(
        [&read](auto& ws) {
          ws.async_read(read->buffer, [read](boost::system::error_code ec, std::size_t n) { read->complete(ec, n); });
        },
        c.ws);
  }
  if (!read->done) {
    auto [wait_ec] = co_await async_wait_for(read, kTuple);
    if (wait_ec) co_return fail(client_error(wait_ec));
  }
  const auto [ec, n] = *read->done;
  read->done.reset();
  read->started = false;
  if (ec == beast::websocket::error::closed) {
    ended_ = true;
    co_return Frame();
  }
  if (ec) {
    ended_ = true;
    LOG_ERROR(kLogTarget, "{}", ec.message());
    co_return fail_io(ErrorKind::Other, "WebSocket protocol error: " + ec.message());
  }
  read->last_size = n;
  bytes_codec::Bytes frame = read->data.split_to(read->data.size());
  const bool text = std::visit([](auto& ws) { return ws.got_text(); }, c.ws);
  if (cipher_ && !text) {
    Result<> opened = cipher_->open(frame);
    if (!opened) co_return fail(std::move(opened).error());
  }
  co_return Frame(std::move(frame));
}

asio::awaitable<Result<>> FramedWsStream::send_payload(std::vector<std::uint8_t> payload) {
  if (cipher_) co_return co_await send_frame_timed(cipher_->seal(payload));
  co_return co_await send_frame_timed(bytes_codec::Bytes(std::move(payload)));
}

namespace {

asio::awaitable<Result<>> write_message(Connection& c, bytes_codec::Bytes frame) {
  auto [ec, n] = co_await std::visit(
      [&](auto& ws) {
        ws.binary(true);
        return ws.async_write(asio::buffer(frame.span().data(), frame.size()), kTuple);
      },
      c.ws);
  if (ec) co_return fail(client_error(ec));
  co_return Result<>();
}

}  // namespace

asio::awaitable<Result<>> FramedWsStream::send_frame_timed(bytes_codec::Bytes frame) {
  if (send_timeout_ms_ == 0) co_return co_await write_message(*connection_, std::move(frame));
  co_return co_await stream::with_timeout(send_timeout_ms_, write_message(*connection_, std::move(frame)));
}

}  // namespace zeb_common::websocket
