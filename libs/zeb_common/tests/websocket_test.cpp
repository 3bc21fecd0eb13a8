// WebSocket connections against a real server (Debian's python3-websockets) on loopback,
// plain and over TLS with a test authority, and against bare TCP listeners that count the
// attempts of the TLS fallback chain.
#include "zeb_common/websocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "config_identity_fixture.h"
#include "proxy_test_support.h"
#include "ws_peer.h"
#include "zeb_common/config/options.h"
#include "zeb_common/frame_cipher.h"
#include "zeb_common/stream.h"
#include "zeb_common/tls.h"

namespace {

using namespace proxy_test;
using zeb_common::Result;
using zeb_common::bytes_codec::Bytes;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;
using zeb_common::tls::TlsType;
using zeb_common::websocket::FramedWsStream;

constexpr std::uint64_t kTimeoutMs = 10'000;

std::vector<std::uint8_t> raw(std::string_view s) { return {s.begin(), s.end()}; }

// What next_frame gives, as text: the frame's bytes, "<end>", or "<error: text>".
std::string frame_text(const Result<std::optional<Bytes>>& r) {
  if (!r) return "<error: " + r.error().message() + ">";
  if (!*r) return "<end>";
  return std::string((*r)->str());
}

// A TCP listener on 127.0.0.1, on a thread of its own, that counts the connections it accepts
// and closes each at once, or holds them open without a word.
class CountingListener {
 public:
  explicit CountingListener(bool hold) : hold_(hold), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~CountingListener() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int accepted() const { return accepted_; }

 private:
  asio::awaitable<void> serve() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ++accepted_;
      if (hold_) held_.push_back(std::move(socket));
    }
  }

  bool hold_;
  std::atomic<int> accepted_{0};
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<asio::ip::tcp::socket> held_;
  std::thread thread_;
};

// A WebSocket server on 127.0.0.1, scripted byte for byte, on a thread of its own: it answers
// one opening handshake, writes `after_handshake` and never closes the connection. It keeps
// what the client sends and reports it when the client closes.
class NeverClosingServer {
 public:
  explicit NeverClosingServer(std::string after_handshake)
      : after_handshake_(std::move(after_handshake)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~NeverClosingServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // What the client sent after the handshake, once it has closed the connection; none when it
  // has not closed within `ms`.
  std::optional<std::string> sent_until_close(std::chrono::milliseconds ms) {
    if (closed_.wait_for(ms) != std::future_status::ready) return std::nullopt;
    return closed_.get();
  }

 private:
  static std::string accept_key(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char text[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(text, digest, SHA_DIGEST_LENGTH);
    return reinterpret_cast<const char*>(text);
  }

  asio::awaitable<void> serve() {
    const auto token = asio::as_tuple(asio::use_awaitable);
    auto [aec, socket] = co_await acceptor_.async_accept(token);
    if (aec) co_return;
    socket_.emplace(std::move(socket));
    std::string request;
    auto [rec, n] = co_await asio::async_read_until(*socket_, asio::dynamic_buffer(request), "\r\n\r\n", token);
    if (rec) co_return;
    std::smatch key;
    if (!std::regex_search(request, key, std::regex("Sec-WebSocket-Key: ([^\r]+)\r\n"))) co_return;
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " +
                              accept_key(key[1]) + "\r\n\r\n" + after_handshake_;
    auto [wec, written] = co_await asio::async_write(*socket_, asio::buffer(reply), token);
    if (wec) co_return;
    std::string sent = request.substr(n);
    for (char buf[512];;) {
      auto [ec, got] = co_await socket_->async_read_some(asio::buffer(buf), token);
      if (ec) break;
      sent.append(buf, got);
    }
    promise_.set_value(std::move(sent));
  }

  std::string after_handshake_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::optional<asio::ip::tcp::socket> socket_;
  std::promise<std::string> promise_;
  std::future<std::string> closed_ = promise_.get_future();
  std::thread thread_;
};

// The status code of the one close message a client sent (masked, as clients send), or -1.
int close_code(const std::string& sent) {
  if (sent.size() != 8 || static_cast<unsigned char>(sent[0]) != 0x88 || static_cast<unsigned char>(sent[1]) != 0x82)
    return -1;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sent[6 + i] ^ sent[2 + i]); };
  return byte(0) << 8 | byte(1);
}

class WebSocketTest : public identity_test::IdentityFixture {
 protected:
  void SetUp() override {
    IdentityFixture::SetUp();
    if (!ws_peer::websockets_installed()) GTEST_SKIP() << "python3-websockets is not installed (scripts/install-deps)";
    zeb_common::tls::clear_tls_caches();
  }
  void TearDown() override {
    zeb_common::tls::clear_tls_caches();
    ::unsetenv("SSL_CERT_FILE");
    IdentityFixture::TearDown();
  }

  void allow_insecure_fallback(bool on) {
    set_layer(zeb_common::config::OVERRIDE_SETTINGS(), {{"allow-insecure-tls-fallback", on ? "Y" : "N"}});
  }

  Result<FramedWsStream> connect(const std::string& url, std::uint64_t timeout_ms = kTimeoutMs) {
    return run(io, FramedWsStream::connect(url, timeout_ms));
  }

  std::vector<std::string> read_frames(FramedWsStream& s, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(frame_text(run(io, s.next_frame())));
    return out;
  }

  // Room for the closing wait and a slow build; on a client that waits for the server, each
  // operation of expect_given_up ends at this limit instead.
  static constexpr std::uint64_t kClosingLimitMs = zeb_common::websocket::kCloseWaitMs + 1000;

  // `s` is connected to a server that has sent a message the client refuses (`refused`) or
  // a close message, and then keeps the connection open without reading: the client gives it
  // up after the closing wait, reports the error (logged) or the end, then only the end, and a
  // send fails at once.
  void expect_given_up(FramedWsStream& s, bool refused) {
    s.set_send_timeout(kClosingLimitMs);
    CaptureSink sink;
    const std::string first =
        frame_text(run_until_done(io, zeb_common::stream::with_timeout(kClosingLimitMs, s.next_frame())));
    const std::vector<std::string> errors = sink.messages(Level::Error);
    if (refused) {
      EXPECT_EQ(first, "<error: WebSocket protocol error: The WebSocket message exceeded the locally configured limit>");
      EXPECT_EQ(errors, (std::vector<std::string>{"The WebSocket message exceeded the locally configured limit"}));
    } else {
      EXPECT_EQ(first, "<end>");
      EXPECT_TRUE(errors.empty());
    }
    EXPECT_EQ(frame_text(run_until_done(io, zeb_common::stream::with_timeout(kClosingLimitMs, s.next_frame()))),
              "<end>");
    const Result<> sent = run_until_done(io, s.send_payload(raw("late")));
    ASSERT_FALSE(sent.has_value());
    EXPECT_FALSE(zeb_common::stream::is_deadline_elapsed(sent.error())) << sent.error();
  }

  std::string url(const ws_peer::Server& server, const std::string& path, const char* scheme = "ws",
                  const char* host = "127.0.0.1") {
    return std::string(scheme) + "://" + host + ":" + std::to_string(server.port()) + path;
  }

  asio::io_context io;
  proxy_peers::TempDir dir_;
};

TEST_F(WebSocketTest, BinaryAndTextAreFramesPingsAreSkippedCloseEndsTheStream) {
  ws_peer::Server server(dir_);
  ASSERT_TRUE(server.listening());
  Result<FramedWsStream> s = connect(url(server, "/script"));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->send_timeout(), kTimeoutMs);
  EXPECT_FALSE(s->has_cipher());
  EXPECT_EQ(s->local_address().address(), asio::ip::make_address("127.0.0.1"));
  EXPECT_NE(s->local_address().port(), 0);
  EXPECT_EQ(read_frames(*s, 5), (std::vector<std::string>{"one", "two", "three", "<end>", "<end>"}));
}

TEST_F(WebSocketTest, WithACipherBinaryIsOpenedTextIsNotAndAFailedOpeningDoesNotEndTheStream) {
  ws_peer::Server server(dir_);
  ASSERT_TRUE(server.listening());
  zeb_common::frame_cipher::Key key{};
  key[0] = 7;
  {
    // "one" and "three" were never sealed, so they fail to open; "two" is text.
    Result<FramedWsStream> s = connect(url(server, "/script"));
    ASSERT_TRUE(s.has_value()) << s.error();
    s->set_cipher(zeb_common::frame_cipher::FrameCipher(key));
    EXPECT_EQ(read_frames(*s, 4),
              (std::vector<std::string>{"<error: decryption error>", "two", "<error: decryption error>", "<end>"}));
  }
  {
    // A sealed payload is 16 bytes longer, an empty one too; the lengths come back as text,
    // which is never opened.
    Result<FramedWsStream> s = connect(url(server, "/sizes"));
    ASSERT_TRUE(s.has_value()) << s.error();
    s->set_cipher(zeb_common::frame_cipher::FrameCipher(key));
    for (const auto& [payload, sent] :
         std::vector<std::pair<std::string, std::string>>{{"0123456789", "26"}, {"", "16"}}) {
      ASSERT_TRUE(run(io, s->send_payload(raw(payload))).has_value());
      EXPECT_EQ(frame_text(run(io, s->next_frame())), sent);
    }
  }
  // The echo server sends back what was sealed; the same key and counters open it, empty
  // payloads included.
  Result<FramedWsStream> s = connect(url(server, "/echo"));
  ASSERT_TRUE(s.has_value()) << s.error();
  s->set_cipher(zeb_common::frame_cipher::FrameCipher(key));
  for (const std::string& payload : std::vector<std::string>{"ten bytes!", "", std::string(70'000, 'z'), "last"}) {
    ASSERT_TRUE(run(io, s->send_payload(raw(payload))).has_value());
    EXPECT_EQ(frame_text(run(io, s->next_frame())), payload);
  }
}

TEST_F(WebSocketTest, AProtocolErrorIsLoggedAndReturnedOnceThenTheEnd) {
  ws_peer::Server server(dir_);
  ASSERT_TRUE(server.listening());
  Result<FramedWsStream> s = connect(url(server, "/bad-frame"));
  ASSERT_TRUE(s.has_value()) << s.error();
  CaptureSink sink;
  const std::vector<std::string> frames = read_frames(*s, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], "<end>");
  const std::vector<std::string> errors = sink.messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(frames[0], "<error: WebSocket protocol error: " + errors[0] + ">");
}

TEST_F(WebSocketTest, TheHandshakeCarriesExactlyTheListedHeaders) {
  ws_peer::Server server(dir_);
  ASSERT_TRUE(server.listening());
  Result<FramedWsStream> s = connect(url(server, "/headers", "ws", "user:secret@127.0.0.1"));
  ASSERT_TRUE(s.has_value()) << s.error();
  const std::string seen = frame_text(run(io, s->next_frame()));
  const std::regex expected("Host: 127\\.0\\.0\\.1:" + std::to_string(server.port()) +
                            "\r\n"
                            "Connection: Upgrade\r\n"
                            "Upgrade: websocket\r\n"
                            "Sec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: [A-Za-z0-9+/]{22}==\r\n");
  EXPECT_TRUE(std::regex_match(seen, expected)) << seen;
}

TEST_F(WebSocketTest, ARedirectAndAMissingPathEndWithTheirOwnTexts) {
  ws_peer::Server server(dir_);
  ASSERT_TRUE(server.listening());
  CaptureSink sink;
  Result<FramedWsStream> moved = connect(url(server, "/moved", "ws", "user:secret@127.0.0.1"));
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message(),
            "WebSocket connection failed (The WebSocket handshake was declined by the remote peer). The server may "
            "not support WebSocket.");
  Result<FramedWsStream> missing = connect(url(server, "/missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "WebSocket error: The WebSocket handshake was declined by the remote peer");
  // One Plain attempt each: no warning, one error line, the user-info masked.
  EXPECT_TRUE(sink.messages(Level::Warn).empty());
  const std::vector<std::string> errors = sink.messages(Level::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("WebSocket connection failed with tls_type Plain: ws://***@127.0.0.1:" +
                                    std::to_string(server.port()) + "/moved, "))
      << errors[0];
  EXPECT_EQ(errors[0].find("secret"), std::string::npos);
}

// Every row of the fallback table against a server that closes each connection at once,
// so every attempt fails with the TLS handshake.
TEST_F(WebSocketTest, FailedAttemptsFallBackInTheFixedOrder) {
  struct Case {
    const char* name;
    const char* scheme;
    bool insecure_fallback;
    std::optional<std::pair<TlsType, bool>> cached;
    int attempts;
    std::size_t warnings;
    const char* final_type;
  };
  const std::vector<Case> cases = {
      {"checking only: built-in, then platform", "wss", false, std::nullopt, 2, 1, "PlatformTls"},
      {"insecure fallback allowed: four attempts", "wss", true, std::nullopt, 4, 3, "PlatformTls"},
      {"cached built-in accepting invalid: one attempt", "wss", true, std::pair{TlsType::BuiltinTls, true}, 1, 0,
       "BuiltinTls"},
      {"cached built-in checking: one attempt", "wss", false, std::pair{TlsType::BuiltinTls, false}, 1, 0,
       "BuiltinTls"},
      {"cached platform checking: one attempt", "wss", true, std::pair{TlsType::PlatformTls, false}, 1, 0,
       "PlatformTls"},
      {"plain: one attempt", "ws", true, std::nullopt, 1, 0, "Plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeb_common::tls::clear_tls_caches();
    allow_insecure_fallback(c.insecure_fallback);
    CountingListener server(false);
    const std::string u = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/ws/id";
    if (c.cached) zeb_common::tls::remember_tls_choice(u, c.cached->first, c.cached->second);
    CaptureSink sink;
    Result<FramedWsStream> s = connect(u);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().message().starts_with("WebSocket error: ")) << s.error();
    EXPECT_EQ(server.accepted(), c.attempts);
    EXPECT_EQ(sink.messages(Level::Warn).size(), c.warnings);
    const std::vector<std::string> errors = sink.messages(Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with(std::string("WebSocket connection failed with tls_type ") + c.final_type + ": " +
                                      u + ", "))
        << errors[0];
  }
}

TEST_F(WebSocketTest, ARefusedConnectionTakesTwoAttemptsWhenOnlyCheckingIsAllowed) {
  allow_insecure_fallback(false);
  const std::string u = "wss://127.0.0.1:" + std::to_string(proxy_peers::free_port()) + "/";
  CaptureSink sink;
  Result<FramedWsStream> s = connect(u);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "WebSocket error: Connection refused (os error 111)");
  const std::vector<std::string> warnings = sink.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(
      warnings[0].starts_with("WebSocket connection with built-in TLS failed, trying platform TLS: " + u + ", "))
      << warnings[0];
  EXPECT_EQ(sink.messages(Level::Error).size(), 1u);
}

TEST_F(WebSocketTest, AnElapsedDeadlineEndsTheChainWithoutALogLine) {
  allow_insecure_fallback(true);
  for (const char* scheme : {"ws", "wss"}) {
    SCOPED_TRACE(scheme);
    CountingListener server(true);
    CaptureSink sink;
    Result<FramedWsStream> s =
        connect(std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/", 200);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "deadline has elapsed");
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_TRUE(sink.messages(Level::Warn).empty());
    EXPECT_TRUE(sink.messages(Level::Error).empty());
  }
}

// A server that stops at a message the client refuses, or at its own close message, and then
// keeps the connection open: the client answers with its close message and closes the socket
// itself after the closing wait.
TEST_F(WebSocketTest, AServerThatNeverClosesIsGivenUpAfterTheClosingWait) {
  struct Case {
    const char* name;
    std::string after_handshake;
    bool refused;
    int client_close_code;
  };
  const std::vector<Case> cases = {
      // A binary message announcing 32 MiB, past the client's 16 MiB limit, and nothing more.
      {"an oversized message", std::string("\x82\x7f\x00\x00\x00\x00\x02\x00\x00\x00", 10), true, 1009},
      {"a close message", std::string("\x88\x02\x03\xe8", 4), false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NeverClosingServer server(c.after_handshake);
    Result<FramedWsStream> s = connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_TRUE(s.has_value()) << s.error();
    expect_given_up(*s, c.refused);
    const std::optional<std::string> seen = server.sent_until_close(std::chrono::milliseconds(kClosingLimitMs));
    EXPECT_TRUE(seen.has_value()) << "the client did not close the connection";
    if (seen) {
      EXPECT_EQ(close_code(*seen), c.client_close_code);
    }
  }
}

class SecureWebSocketTest : public WebSocketTest {
 protected:
  void SetUp() override {
    WebSocketTest::SetUp();
    if (IsSkipped()) return;
    std::optional<ws_peer::Authority> a = ws_peer::make_authority(dir_);
    ASSERT_TRUE(a.has_value()) << "openssl could not make the test authority";
    authority_ = *a;
    ::setenv("SSL_CERT_FILE", authority_.ca_cert.c_str(), 1);
  }

  std::string echo_through(FramedWsStream& s, const std::string& payload) {
    Result<> sent = run(io, s.send_payload(raw(payload)));
    if (!sent) return sent.error().message();
    return frame_text(run(io, s.next_frame()));
  }

  ws_peer::Authority authority_;
};

TEST_F(SecureWebSocketTest, ACertificateOfTheAuthorityIsCheckedAndTheChoiceRemembered) {
  ws_peer::Server server(dir_, &authority_.signed_by_ca);
  ASSERT_TRUE(server.listening());
  allow_insecure_fallback(true);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const std::string u = url(server, "/echo", "wss", host);
    CaptureSink sink;
    Result<FramedWsStream> s = connect(u);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(echo_through(*s, "over tls"), "over tls");
    EXPECT_TRUE(sink.messages(Level::Warn).empty());
    EXPECT_EQ(zeb_common::tls::cached_tls_type(u), TlsType::BuiltinTls);
    EXPECT_EQ(zeb_common::tls::cached_accept_invalid_cert(u), zeb_common::tls::kAcceptInvalidNo);
  }
}

TEST_F(SecureWebSocketTest, TheRememberedPlatformFlavourConnectsInOneAttempt) {
  ws_peer::Server server(dir_, &authority_.signed_by_ca);
  ASSERT_TRUE(server.listening());
  const std::string u = url(server, "/echo", "wss", "localhost");
  zeb_common::tls::remember_tls_choice(u, TlsType::PlatformTls, false);
  CaptureSink sink;
  Result<FramedWsStream> s = connect(u);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(echo_through(*s, "platform"), "platform");
  EXPECT_TRUE(sink.messages(Level::Warn).empty());
}

TEST_F(SecureWebSocketTest, ASelfSignedCertificateIsAcceptedOnlyByTheRelaxedAttempt) {
  ws_peer::Server server(dir_, &authority_.self_signed);
  ASSERT_TRUE(server.listening());
  const std::string u = url(server, "/echo", "wss", "localhost");
  {
    allow_insecure_fallback(false);
    CaptureSink sink;
    Result<FramedWsStream> s = connect(u);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().message().starts_with("WebSocket error: ")) << s.error();
    EXPECT_NE(s.error().message().find("self-signed certificate"), std::string::npos) << s.error();
    EXPECT_EQ(sink.messages(Level::Warn).size(), 1u);
    EXPECT_FALSE(zeb_common::tls::cached_tls_type(u).has_value());
  }
  allow_insecure_fallback(true);
  {
    CaptureSink sink;
    Result<FramedWsStream> s = connect(u);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(echo_through(*s, "relaxed"), "relaxed");
    const std::vector<std::string> warnings = sink.messages(Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(
        "WebSocket connection with built-in TLS failed, trying again accepting invalid certificates: " + u + ", "))
        << warnings[0];
    EXPECT_EQ(zeb_common::tls::cached_tls_type(u), TlsType::BuiltinTls);
    EXPECT_EQ(zeb_common::tls::cached_accept_invalid_cert(u), zeb_common::tls::kAcceptInvalidYes);
  }
  // The remembered choice: one attempt, accepting, no warning.
  CaptureSink sink;
  Result<FramedWsStream> s = connect(u);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_TRUE(sink.messages(Level::Warn).empty());
}

// The same over TLS, where the client also waits for the server's closing alert.
TEST_F(SecureWebSocketTest, AServerThatNeverClosesIsGivenUpAfterTheClosingWait) {
  ws_peer::Server server(dir_, &authority_.signed_by_ca);
  ASSERT_TRUE(server.listening());
  for (const auto& [path, refused] :
       std::vector<std::pair<std::string, bool>>{{"/oversized-then-silent", true}, {"/close-then-silent", false}}) {
    SCOPED_TRACE(path);
    Result<FramedWsStream> s = connect(url(server, path, "wss", "localhost"));
    ASSERT_TRUE(s.has_value()) << s.error();
    expect_given_up(*s, refused);
  }
}

TEST_F(SecureWebSocketTest, ARedirectAndAMissingPathAfterTheFullChain) {
  ws_peer::Server server(dir_, &authority_.signed_by_ca);
  ASSERT_TRUE(server.listening());
  allow_insecure_fallback(false);
  CaptureSink sink;
  Result<FramedWsStream> moved = connect(url(server, "/moved", "wss", "localhost"));
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(moved.error().message().starts_with("WebSocket connection failed (")) << moved.error();
  EXPECT_TRUE(moved.error().message().ends_with("). The server may not support WebSocket.")) << moved.error();
  Result<FramedWsStream> missing = connect(url(server, "/missing", "wss", "localhost"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("WebSocket error: ")) << missing.error();
  EXPECT_EQ(sink.messages(Level::Warn).size(), 2u);
  const std::vector<std::string> errors = sink.messages(Level::Error);
  ASSERT_EQ(errors.size(), 2u);
  for (const std::string& e : errors)
    EXPECT_TRUE(e.starts_with("WebSocket connection failed with tls_type PlatformTls: ")) << e;
}

}  // namespace
