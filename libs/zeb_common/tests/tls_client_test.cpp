// The built-in TLS client and the platform TLS stand-in against `openssl s_server` on
// loopback, with certificates of a test authority made for the test.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>

#include "base/log.h"
#include "os/platform_tls.h"
#include "proxy_test_support.h"
#include "tls_peers.h"
#include "zeb_common/tls_client.h"
#include "zeb_common/verifier.h"

namespace {

namespace asio = boost::asio;
using tls_peers::CertFiles;
using tls_peers::ScopedEnv;
using tls_peers::SServer;
using zeb_common::Result;
using zeb_common::tls::TlsByteStream;
using zeb_common::tls::TlsClientConfig;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;

// Connects and wraps the socket but does not shake hands, which leaves callers room to prepare the
// session first. A failed connect leaves as an exception, since use_awaitable throws; only a
// failure of create comes back as a Result.
asio::awaitable<Result<std::unique_ptr<TlsByteStream>>> open_session(std::uint16_t port, TlsClientConfig config) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  co_return TlsByteStream::create(std::make_unique<zeb_common::stream::TcpByteStream>(std::move(socket)),
                                  std::move(config));
}

// Sends "hello\n" through the session and gives the server's answer line.
asio::awaitable<Result<std::string>> hello(TlsByteStream& tls) {
  const std::string line = "hello\n";
  Result<std::size_t> put = co_await tls.write_some(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  if (!put) co_return zeb_common::fail(put.error());
  EXPECT_EQ(*put, line.size());
  std::string got;
  // One read may deliver only part of the line, so the pieces are collected until the newline
  // shows up.
  while (got.find('\n') == std::string::npos) {
    std::uint8_t buf[64];
    Result<std::size_t> n = co_await tls.read_some(buf);
    if (!n) co_return zeb_common::fail(n.error());
    // Zero bytes mean the end of the stream. The partial text is returned, so the caller's
    // comparison fails instead of this loop spinning.
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buf), *n);
  }
  co_return got;
}

// Handshake for `host` with the built-in configuration, then one line each way.
asio::awaitable<Result<std::string>> builtin_exchange(std::uint16_t port, bool accept_invalid, std::string host) {
  // The configuration is built anew on every call, so it sees SSL_CERT_FILE and SSL_CERT_DIR as
  // they are at that moment. Tests that change these variables between exchanges rely on this.
  Result<TlsClientConfig> config = zeb_common::tls::build_tls_client_config(accept_invalid);
  if (!config) co_return zeb_common::fail(config.error());
  Result<std::unique_ptr<TlsByteStream>> tls = co_await open_session(port, *config);
  if (!tls) co_return zeb_common::fail(tls.error());
  Result<> shaken = co_await (*tls)->handshake(host);
  if (!shaken) co_return zeb_common::fail(shaken.error());
  // The session is owned by this coroutine's frame, so it has to be awaited here; handing out the
  // unfinished hello() would leave it with a dangling reference.
  co_return co_await hello(**tls);
}

// Flattens the failures of the several platform steps, each with its own error type, into one
// status and one text that a table can compare.
struct PlatformOutcome {
  std::int32_t status = 0;
  std::string text;  // the answer line on success, the failure's text otherwise
};

asio::awaitable<PlatformOutcome> platform_exchange(std::uint16_t port, os::platform_tls::PlatformTlsSettings settings) {
  auto ctx = os::platform_tls::make_platform_tls_context(settings);
  if (!ctx) co_return PlatformOutcome{ctx.error().status, ctx.error().text};
  Result<std::unique_ptr<TlsByteStream>> tls = co_await open_session(port, *ctx);
  if (!tls) co_return PlatformOutcome{-1, tls.error().message()};
  // The handshake below is given no host, so the peer name reaches the session only through this
  // step, which therefore has to come before it.
  auto prepared = os::platform_tls::prepare_platform_tls_session((*tls)->native_handle(), settings);
  if (!prepared) co_return PlatformOutcome{prepared.error().status, prepared.error().text};
  Result<> shaken = co_await (*tls)->handshake();
  if (!shaken) {
    // The platform status is worked out from the session's own state after the failure, so this
    // must run while the stream is still alive.
    auto e = os::platform_tls::platform_tls_handshake_failure((*tls)->native_handle(), (*tls)->last_tls_error(),
                                                              (*tls)->transport_failed(), shaken.error().message());
    co_return PlatformOutcome{e.status, e.text};
  }
  Result<std::string> answer = co_await hello(**tls);
  // The status describes the handshake alone: it stays 0 even when the exchange of lines fails,
  // and the text then holds that error. Callers expecting success must compare the text too.
  co_return PlatformOutcome{0, answer ? *answer : answer.error().message()};
}

class TlsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members are built before SetUp, so without the tool the authority has already failed by
    // now. The skip has to come before the assertion, or a missing tool would count as a test
    // failure.
    if (!proxy_peers::installed(tls_peers::kOpenssl)) GTEST_SKIP() << "openssl is not installed (scripts/install-deps)";
    ASSERT_TRUE(ca_.ok()) << "could not make the test authority; see " << dir_.file("openssl.log");
  }

  CertFiles good() { return ca_.issue("good", "localhost", "DNS:localhost,IP:127.0.0.1"); }

  // The order of these members matters: the authority keeps a reference to the directory, and the
  // variable takes its path from the authority. Destruction runs backwards, so the environment is
  // restored before the directory object goes.
  proxy_peers::TempDir dir_;
  tls_peers::TestAuthority ca_{dir_};
  ScopedEnv cert_file_{"SSL_CERT_FILE", ca_.ca_file()};
  // Unset, so that a certificate directory configured on the machine cannot add roots to the test.
  ScopedEnv cert_dir_{"SSL_CERT_DIR", std::nullopt};
  asio::io_context io_;
};

struct CertCase {
  // Serves as the file stem and also selects how the certificate is made; a name the test does not
  // know falls through to the certificate for another host.
  const char* name;
  const char* refusal;  // the checking configuration's error; nullptr: accepted
};

TEST_F(TlsClientTest, ChecksCertificatesAndAcceptsAnyWhenAskedTo) {
  const CertCase cases[] = {
      {"authority", nullptr},
      {"self_signed", "invalid peer certificate: self-signed certificate"},
      {"expired", "invalid peer certificate: certificate has expired"},
      {"other_name", "invalid peer certificate: hostname mismatch"},
  };
  for (const CertCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stem = c.name;
    CertFiles cert = stem == "authority"     ? good()
                     : stem == "self_signed" ? ca_.self_signed(stem, "localhost", "DNS:localhost")
                     : stem == "expired" ? ca_.issue(stem, "localhost", "DNS:localhost", "20200101000000Z", "20200201000000Z")
                                         : ca_.issue(stem, "other.example", "DNS:other.example");
    // ok() stays false after the first failed openssl command, so one check covers every
    // certificate made up to here.
    ASSERT_TRUE(ca_.ok());
    SServer server(dir_, cert, stem);
    ASSERT_TRUE(server.ready()) << server.log_file();

    Result<std::string> checked = proxy_test::run(io_, builtin_exchange(server.port(), false, "localhost"));
    if (c.refusal == nullptr) {
      ASSERT_TRUE(checked.has_value()) << checked.error();
      EXPECT_EQ(*checked, "olleh\n");
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message(), c.refusal);
      EXPECT_EQ(checked.error().kind(), zeb_common::ErrorKind::InvalidData);
    }
    // The same server and certificate are used with checking turned off, so a refusal above and an
    // answer here differ only in the accept_invalid flag.
    Result<std::string> relaxed = proxy_test::run(io_, builtin_exchange(server.port(), true, "localhost"));
    ASSERT_TRUE(relaxed.has_value()) << relaxed.error();
    EXPECT_EQ(*relaxed, "olleh\n");
  }
}

TEST_F(TlsClientTest, SendsServerNameForNamesOnlyAndChecksAddresses) {
  SServer server(dir_, good());
  ASSERT_TRUE(server.ready()) << server.log_file();
  for (const char* host : {"localhost", "127.0.0.1"}) {
    Result<std::string> r = proxy_test::run(io_, builtin_exchange(server.port(), false, host));
    ASSERT_TRUE(r.has_value()) << host << ": " << r.error();
  }
  // Checked as the address ::1, which the certificate does not name.
  Result<std::string> wrong_ip = proxy_test::run(io_, builtin_exchange(server.port(), false, "::1"));
  ASSERT_FALSE(wrong_ip.has_value());
  EXPECT_EQ(wrong_ip.error().message(), "invalid peer certificate: IP address mismatch");
  EXPECT_THAT(server.server_names(), ::testing::ElementsAre("localhost", "", ""));
}

TEST_F(TlsClientTest, AcceptingConfigurationOffersTheThirteenSchemesInOrder) {
  // Wrong in two ways, by issuer and by name, so an answer proves that neither is held against the
  // server.
  SServer server(dir_, ca_.self_signed("self", "elsewhere", "DNS:elsewhere"));
  ASSERT_TRUE(server.ready()) << server.log_file();
  Result<std::string> r = proxy_test::run(io_, builtin_exchange(server.port(), true, "localhost"));
  ASSERT_TRUE(r.has_value()) << r.error();
  std::vector<unsigned> expected;
  for (const auto& s : zeb_common::verifier::kNoVerifierSchemes) expected.push_back(s.code);
  EXPECT_EQ(server.signature_schemes(), expected);
  // The comparison above takes its expectation from the client's own table, so it would still pass
  // if the table were reordered. This fixes the first entry independently.
  EXPECT_EQ(expected.front(), 0x0201u);
}

TEST_F(TlsClientTest, UnreadableRootFileWarnsOnceAndKeepsTheBuiltinRoots) {
  // Shadows the fixture's variable until the test ends. The file is never created, so opening it
  // fails with error 2.
  ScopedEnv missing("SSL_CERT_FILE", dir_.file("no-such-bundle.pem"));
  // Captures from the lowest level tested here, so that the emptiness check at the end also covers
  // messages below a warning.
  CaptureSink sink(Level::Trace);
  Result<TlsClientConfig> config = zeb_common::tls::build_tls_client_config(false);
  ASSERT_TRUE(config.has_value()) << config.error();
  const std::vector<std::string> warnings = sink.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "native root CA certificate loading errors: [\"could not load PEM file " +
                             dir_.file("no-such-bundle.pem") + ": No such file or directory (os error 2)\"]");
  // Taking the first entry also requires that nothing was logged ahead of the warning.
  EXPECT_EQ(sink.entries()[0].target, "zeb_common::verifier");
  // The store is borrowed from the context and must not be freed here. Its size shows that the
  // failed file did not cost the built-in roots.
  X509_STORE* store = SSL_CTX_get_cert_store((*config)->native_handle());
  EXPECT_GE(static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store))),
            zeb_common::verifier::builtin_root_count());
  // Without this the size comparison above would hold trivially for an empty built-in list.
  EXPECT_GT(zeb_common::verifier::builtin_root_count(), 100u);

  // Readable roots, and the accepting configuration, load without a word.
  sink.clear();
  {
    ScopedEnv readable("SSL_CERT_FILE", ca_.ca_file());
    ASSERT_TRUE(zeb_common::tls::build_tls_client_config(false).has_value());
  }
  // The inner scope has ended, so SSL_CERT_FILE names the missing file again; the silence shows
  // that the accepting configuration does not complain about it.
  ASSERT_TRUE(zeb_common::tls::build_tls_client_config(true).has_value());
  EXPECT_THAT(sink.messages(), ::testing::IsEmpty());
}

TEST_F(TlsClientTest, ABrokenBundleEntryCostsThatEntryAlone) {
  SServer server(dir_, good());
  ASSERT_TRUE(server.ready()) << server.log_file();
  const std::string authority = tls_peers::read_file(ca_.ca_file());
  // read_file gives an empty string for a file it cannot open, and the bundles below would then
  // lack the good entry without notice.
  ASSERT_NE(authority.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  const struct {
    const char* why;
    const char* entry;
    const char* reason;
  } broken[] = {
      {"not base64", "-----BEGIN CERTIFICATE-----\n@@@ not base64 @@@\n-----END CERTIFICATE-----\n",
       "bad base64 decode"},
      {"not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "wrong tag"},
  };
  for (const auto& b : broken) {
    for (const bool in_dir : {false, true}) {
      SCOPED_TRACE(std::string(b.why) + (in_dir ? ", in SSL_CERT_DIR" : ", in SSL_CERT_FILE"));
      // A new directory for each pass, so that in the directory case the bundle is the only file
      // found there.
      proxy_peers::TempDir roots;
      // The broken entry stands before the authority, so the handshake succeeds only if loading
      // goes on past it. The leading comment line is not counted, which makes the broken one entry
      // 1.
      const std::string bundle = roots.write("bundle.pem", "# site roots\n" + std::string(b.entry) + authority);
      // Each pass sets exactly one of the two variables and unsets the other, so the roots can
      // come from one source only.
      ScopedEnv file("SSL_CERT_FILE", in_dir ? std::nullopt : std::optional(bundle));
      ScopedEnv dir("SSL_CERT_DIR", in_dir ? std::optional(roots.path().string()) : std::nullopt);
      CaptureSink sink(Level::Trace);
      Result<std::string> r = proxy_test::run(io_, builtin_exchange(server.port(), false, "localhost"));
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, "olleh\n");
      // Comparing the whole list rather than searching it also proves that there is a single
      // warning.
      EXPECT_EQ(sink.messages(Level::Warn),
                std::vector<std::string>{"native root CA certificate loading errors: [\"could not parse entry 1 of "
                                         "PEM file " +
                                         bundle + ": " + b.reason + "\"]"});
    }
  }
}

TEST_F(TlsClientTest, EachConfigurationReadsTheRootsAfresh) {
  SServer server(dir_, good());
  ASSERT_TRUE(server.ready()) << server.log_file();
  {
    // (s_server sends the authority along, as it trusts it through the same variable.)
    ScopedEnv none("SSL_CERT_FILE", dir_.write("empty.pem", ""));
    Result<std::string> r = proxy_test::run(io_, builtin_exchange(server.port(), false, "localhost"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "invalid peer certificate: self-signed certificate in certificate chain");
  }
  // The scope's end has put the authority's file back. The same server is now accepted in the same
  // process, so the empty root set was not kept.
  Result<std::string> r = proxy_test::run(io_, builtin_exchange(server.port(), false, "localhost"));
  EXPECT_TRUE(r.has_value()) << r.error();
}

// Works on a session that is never connected, so it needs neither the fixture nor the openssl
// tool.
TEST(TlsSessionTest, RefusesHostsThatAreNeitherNamesNorAddresses) {
  Result<TlsClientConfig> config = zeb_common::tls::build_tls_client_config(true);
  ASSERT_TRUE(config.has_value());
  SSL* ssl = SSL_new((*config)->native_handle());
  for (const char* bad : {"", "bad name", "a..b", "-x.example", "[::1]", "10.0.0.256"}) {
    Result<> r = zeb_common::tls::prepare_tls_session(ssl, bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), "invalid dns name") << bad;
  }
  // The same session is used after six refusals, so a refused host must not spoil it for a later
  // one. A trailing dot, an underscore and a punycode label are all allowed.
  for (const char* good : {"relay", "relay.example.", "my_host.example", "10.0.0.5", "::1", "xn--bcher-kva.example"})
    EXPECT_TRUE(zeb_common::tls::prepare_tls_session(ssl, good).has_value()) << good;
  SSL_free(ssl);
}

TEST_F(TlsClientTest, PlatformConnectorReportsStatusCodes) {
  using namespace os::platform_tls;
  struct Case {
    const char* name;
    bool accept_invalid;
    Status status;
  };
  // Kept in named variables because the table below holds pointers to them.
  const CertFiles authority = good();
  const CertFiles self = ca_.self_signed("p_self", "localhost", "DNS:localhost");
  const CertFiles expired = ca_.issue("p_expired", "localhost", "DNS:localhost", "20200101000000Z", "20200201000000Z");
  const CertFiles other = ca_.issue("p_other", "other.example", "DNS:other.example");
  ASSERT_TRUE(ca_.ok());
  const std::pair<const CertFiles*, std::vector<Case>> table[] = {
      {&authority, {{"authority", false, kStatusOk}}},
      {&self, {{"self-signed", false, kStatusUnknownRoot}, {"self-signed accepted", true, kStatusOk}}},
      {&expired, {{"expired", false, kStatusCertExpired}, {"expired accepted", true, kStatusOk}}},
      {&other, {{"other name", false, kStatusHostNameMismatch}, {"other name accepted", true, kStatusOk}}},
  };
  for (const auto& [cert, cases] : table) {
    // The first four letters tell the servers apart ("auth", "self", "expi", "othe"), so each gets
    // its own log and trace.
    SServer server(dir_, *cert, "platform_" + std::string(cases.front().name).substr(0, 4));
    ASSERT_TRUE(server.ready()) << server.log_file();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      PlatformTlsSettings settings;
      settings.peer_name = "localhost";
      settings.accept_invalid = c.accept_invalid;
      PlatformOutcome got = proxy_test::run(io_, platform_exchange(server.port(), settings));
      EXPECT_EQ(got.status, c.status) << platform_tls_status_name(got.status) << ": " << got.text;
      // A failed exchange after a good handshake also reports success in the status, so the answer
      // has to be checked separately.
      if (c.status == kStatusOk) {
        EXPECT_EQ(got.text, "olleh\n");
      }
    }
  }
}

TEST(PlatformTlsTest, SettingsShapeTheContext) {
  using namespace os::platform_tls;
  PlatformTlsSettings defaults;
  EXPECT_EQ(defaults.min_version, TlsVersion::Tls10);
  auto ctx = make_platform_tls_context(defaults);
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(SSL_CTX_get_min_proto_version((*ctx)->native_handle()), TLS1_VERSION);
  // Checking the peer is the default; only accept_invalid turns it off, as the second context
  // shows.
  EXPECT_EQ(SSL_CTX_get_verify_mode((*ctx)->native_handle()), SSL_VERIFY_PEER);
  PlatformTlsSettings relaxed{TlsVersion::Tls12, "relay", true};
  auto relaxed_ctx = make_platform_tls_context(relaxed);
  ASSERT_TRUE(relaxed_ctx.has_value());
  EXPECT_EQ(SSL_CTX_get_min_proto_version((*relaxed_ctx)->native_handle()), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode((*relaxed_ctx)->native_handle()), SSL_VERIFY_NONE);

  SSL* ssl = SSL_new((*ctx)->native_handle());
  // The context came from other settings, so the refusal shows that the name is checked when the
  // session is prepared, before any connection exists.
  PlatformTlsSettings bad;
  bad.peer_name = "not a name";
  auto refused = prepare_platform_tls_session(ssl, bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, kStatusBadConfiguration);
  SSL_free(ssl);
}

}  // namespace

namespace {

// A TLS server in the test on the far end of a loopback pair (Asio's ssl::stream), run
// beside the client on one io_context.
class TlsSessionOverPair : public TlsClientTest {
 protected:
  void SetUp() override {
    TlsClientTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the set-up
    // would go on with certificates that were never made.
    if (IsSkipped()) return;
    const CertFiles cert = good();
    ASSERT_TRUE(ca_.ok());
    server_ctx_.use_certificate_chain_file(cert.cert);
    server_ctx_.use_private_key_file(cert.key, asio::ssl::context::pem);
    proxy_test::LoopbackPair pair = proxy_test::loopback_pair(io_);
    server_.emplace(std::move(pair.peer), server_ctx_);
    // Checking stays on, so the handshake in run() also verifies the certificate against
    // "localhost".
    Result<TlsClientConfig> config = zeb_common::tls::build_tls_client_config(false);
    ASSERT_TRUE(config.has_value()) << config.error();
    Result<std::unique_ptr<TlsByteStream>> tls = TlsByteStream::create(std::move(pair.client), *config);
    ASSERT_TRUE(tls.has_value()) << tls.error();
    client_ = std::move(*tls);
  }

  // The handshake of both sides, then `client` beside `server`.
  template <class T>
  T run(asio::awaitable<T> client, std::function<asio::awaitable<void>(asio::ssl::stream<asio::ip::tcp::socket>&)> server) {
    // A coroutine lambda keeps its captures in the closure, not in its frame. Both closures are
    // therefore named locals, which live until run_both returns.
    auto serve = [this, server]() -> asio::awaitable<void> {
      co_await server_->async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      co_await server(*server_);
    };
    // An awaitable does not start until it is awaited, so the client's body runs only after the
    // handshake. It can be moved but not copied, hence the move capture and the mutable lambda.
    auto shake = [this, c = std::move(client)]() mutable -> asio::awaitable<T> {
      Result<> shaken = co_await client_->handshake("localhost");
      EXPECT_TRUE(shaken.has_value()) << shaken.error();
      co_return co_await std::move(c);
    };
    // Each side's handshake waits for messages from the other, so running them one after the other
    // would never finish.
    return proxy_test::run_both(io_, shake(), serve());
  }

  // Appends what arrived to `out`, which stays untouched on failure; a count of 0 means the peer
  // ended the stream properly.
  asio::awaitable<Result<std::size_t>> read(std::string& out) {
    std::uint8_t buf[4096];
    Result<std::size_t> n = co_await client_->read_some(buf);
    if (n) out.append(reinterpret_cast<const char*>(buf), *n);
    co_return n;
  }

  // Declared before the stream because the stream is built on it and must be destroyed first.
  asio::ssl::context server_ctx_{asio::ssl::context::tls_server};
  std::optional<asio::ssl::stream<asio::ip::tcp::socket>> server_;
  std::unique_ptr<TlsByteStream> client_;
};

TEST_F(TlsSessionOverPair, ReadsAndWritesTogetherAcrossManyRecords) {
  std::string sent(1 << 20, '\0');
  // The second term keeps blocks of 4096 from being alike: 4096 * 7 is a multiple of 256, so
  // without it byte 4096 would equal byte 0, and a swapped or repeated block could go unnoticed.
  // With it they are 1 and 0.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received;
  auto client = [&]() -> asio::awaitable<bool> {
    auto writer = [&]() -> asio::awaitable<void> {
      const auto* p = reinterpret_cast<const std::uint8_t*>(sent.data());
      for (std::size_t put = 0; put < sent.size();) {
        // A write may take only part of the data, so the next one starts where the last stopped.
        Result<std::size_t> n = co_await client_->write_some(std::span(p + put, sent.size() - put));
        if (!n || *n == 0) co_return;
        put += *n;
      }
    };
    // Writing runs beside the reading: the server echoes as it reads, so a client that sent the
    // whole megabyte first could fill the buffers in both directions and stall both sides.
    asio::co_spawn(co_await asio::this_coro::executor, writer(), asio::detached);
    while (received.size() < sent.size()) {
      Result<std::size_t> n = co_await read(received);
      // An early end or an error gives false, which fails the test instead of waiting for bytes
      // that will not come.
      if (!n || *n == 0) co_return false;
    }
    co_return true;
  };
  const bool done = run(client(), [](auto& s) -> asio::awaitable<void> {
    char buf[8192];
    // The limit has to match the size of `sent`, as the client neither closes nor signals the end
    // of its data.
    for (std::size_t echoed = 0; echoed < (1u << 20);) {
      auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      co_await asio::async_write(s, asio::buffer(buf, n), asio::use_awaitable);
      echoed += n;
    }
  });
  EXPECT_TRUE(done);
  // Compared inside EXPECT_TRUE so that a failure prints the length and not a megabyte of bytes.
  EXPECT_TRUE(received == sent) << "echo differs after " << received.size() << " bytes";
}

TEST_F(TlsSessionOverPair, ClosingAlertsEndReadingForGoodBothWays) {
  std::string got;
  std::vector<std::size_t> counts;
  // Starts out as an error, so a shutdown that never completes fails the check below as well.
  boost::system::error_code server_shutdown = asio::error::would_block;
  // The lambda is a temporary, but it lives to the end of the full expression, and run() has the
  // client's result before it returns, so the captured references stay valid.
  run([&]() -> asio::awaitable<int> {
    // The first read gives the 3 bytes, the second gives 0 for the closing alert, and the third
    // shows that the end is reported again and not turned into an error.
    for (int i = 0; i < 3; ++i) {
      Result<std::size_t> n = co_await read(got);
      EXPECT_TRUE(n.has_value()) << n.error();
      // A failed read is recorded as 99, which matches none of the expected counts.
      counts.push_back(n.value_or(99));
    }
    // Our closing alert completes the server's shutdown, which waits for it.
    Result<> closed = co_await client_->shutdown();
    EXPECT_TRUE(closed.has_value()) << closed.error();
    co_return 0;
  }(), [&](auto& s) -> asio::awaitable<void> {
    co_await asio::async_write(s, asio::buffer(std::string_view("bye")), asio::use_awaitable);
    // as_tuple hands the error back as a value instead of throwing it, so it can be kept for the
    // check after the run.
    auto [ec] = co_await s.async_shutdown(asio::as_tuple(asio::use_awaitable));
    server_shutdown = ec;
  });
  EXPECT_FALSE(server_shutdown) << server_shutdown.message();
  EXPECT_EQ(got, "bye");
  EXPECT_EQ(counts, (std::vector<std::size_t>{3, 0, 0}));
}

TEST_F(TlsSessionOverPair, PeerVanishingWithoutTheAlertIsUnexpectedEof) {
  Result<std::size_t> n = run([&]() -> asio::awaitable<Result<std::size_t>> {
    std::string got;
    co_return co_await read(got);
  }(), [](auto& s) -> asio::awaitable<void> {
    // Closes the TCP socket underneath the TLS stream, so no closing alert is sent. Reporting this
    // as 0 bytes would make a cut-off stream look like a complete one.
    s.next_layer().close();
    co_return;
  });
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().kind(), zeb_common::ErrorKind::UnexpectedEof);
}

TEST_F(TlsSessionOverPair, AReadAbandonedAtItsDeadlineLeavesTheSessionUsable) {
  std::string got;
  std::optional<Result<std::size_t>> timed_out;
  asio::steady_timer later(io_);
  run([&]() -> asio::awaitable<int> {
    // The server stays silent for 100 ms after its handshake, so the 20 ms deadline passes with
    // nothing received.
    timed_out = co_await zeb_common::stream::with_timeout(20, read(got));
    // Receives the whole "late", so the abandoned read neither swallowed the data nor left the
    // session blocked.
    Result<std::size_t> n = co_await read(got);
    EXPECT_TRUE(n.has_value()) << n.error();
    co_return 0;
  }(), [&](auto& s) -> asio::awaitable<void> {
    later.expires_after(std::chrono::milliseconds(100));
    co_await later.async_wait(asio::use_awaitable);
    co_await asio::async_write(s, asio::buffer(std::string_view("late")), asio::use_awaitable);
  });
  ASSERT_TRUE(timed_out.has_value());
  ASSERT_FALSE(timed_out->has_value());
  EXPECT_EQ(timed_out->error().message(), "deadline has elapsed");
  EXPECT_EQ(got, "late");
}

}  // namespace
