#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ipc/client.h"
#include "ipc/fs/ipc_fs.h"
#include "ipc/fs/tests/ipc_test_support.h"
#include "ipc/fs/listener.h"
#include "ipc/tests/ipc_settings_test_home.h"
#include "zeb_common/config/config.h"

namespace libvantrel::ipc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test_support::run_on;
using zeb_common::Error;
using zeb_common::config::Config;
using zeb_common::config::Socks5Server;

constexpr uid_t kNobody = 65534;

const Socks5Server kLocalSocks{"127.0.0.1:1080", "local-user", "local-pass"};

// Answers the first message of each connection with `reply` (nothing when it is absent),
// keeping the requests.
// g++ 12 takes the coroutine frame's own allocation and release for a mismatched pair
// (a false warning, gone in g++ 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> answer(IpcListener& listener, const std::optional<Data>& reply, std::vector<Data>& requests) {
  for (;;) {
    auto accepted = co_await accept_ipc_stream(listener);
    if (!accepted) co_return;
    IpcConnection conn(std::move(accepted->socket));
    auto request = co_await conn.next();
    if (request && *request) requests.push_back(**request);
    if (reply) {
      auto sent = co_await conn.send(*reply);
      (void)sent;
    }
    // Hold the connection until the client closes it.
    (void)co_await conn.next();
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

class IpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override { set_local_settings(); }

  static void set_local_settings() {
    Config::set_socks(kLocalSocks);
    Config::set_option("allow-websocket", "N");
  }

  static void expect_local_settings_kept(const SocksWsSettings& got) {
    EXPECT_EQ(got.first, kLocalSocks);
    EXPECT_EQ(got.second, "N");
    EXPECT_EQ(Config::get_socks(), kLocalSocks);
    EXPECT_EQ(Config::get_option("allow-websocket"), "N");
  }

  // Listens on the main channel and answers the first message of each connection with
  // `reply_` (nothing when it is absent), keeping what the clients asked in `requests_`.
  void serve_main_channel() {
    auto listener = run_on(ctx_, bind_ipc_listener("", open_probe_channel));
    ASSERT_TRUE(listener.has_value()) << listener.error();
    listener_.emplace(std::move(*listener));
    asio::co_spawn(ctx_, answer(*listener_, reply_, requests_), asio::detached);
  }

  // The settings store starts afresh under a home folder of this test's own.
  testing::SettingsTestHome home_;
  test_support::ScopedIpcName names_{"ipc-client-test"};
  asio::io_context ctx_{1};
  std::optional<IpcListener> listener_;
  std::optional<Data> reply_;
  std::vector<Data> requests_;
};

TEST_F(IpcClientTest, ConnectsWithinLimitOrFailsWithTheSocketError) {
  auto listener = run_on(ctx_, bind_ipc_listener("_t", open_probe_channel));
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const std::string path = zeb_common::config::ipc_path("_t");
  // A connection that is made at once wins even against a limit of 0 ms.
  EXPECT_TRUE(run_on(ctx_, connect_ipc_socket(path, 0)).has_value());
  EXPECT_TRUE(run_on(ctx_, connect(1000, "_t")).has_value());

  // Failures come at once, with the socket's own error rather than the deadline's.
  struct Case {
    std::string path;
    std::string message;
  };
  const std::string unbound = fs::path(path).parent_path() / "ipc_unbound";
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_TRUE(os::bind_unix_socket(fd, unbound).has_value());
    ::close(fd);
  }
  const Case cases[] = {
      {unbound, fmt::format("{}", Error::from_errno(ECONNREFUSED))},
      {path + "-missing", fmt::format("{}", Error::from_errno(ENOENT))},
      {"/tmp/" + std::string(99, 'p'), "path must be shorter than SUN_LEN"},
      {std::string("/tmp/a\0b", 8), "path must not contain a NUL byte"},
  };
  for (const Case& c : cases) {
    auto conn = run_on(ctx_, connect_ipc_socket(c.path, 60'000));
    ASSERT_FALSE(conn.has_value()) << c.path;
    EXPECT_EQ(conn.error().message(), c.message);
  }
  test_support::ScopedIpcName long_name("long", 100);
  auto too_long = run_on(ctx_, connect(60'000, "_t"));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(), "path must be shorter than SUN_LEN");
}

TEST_F(IpcClientTest, StoresWhatTheMainProcessAnswers) {
  struct Case {
    const char* what;
    std::optional<Socks5Server> socks;
    std::string websocket;
  };
  const Case cases[] = {
      {"no proxy, websocket on", std::nullopt, "Y"},
      {"proxy, empty websocket value", Socks5Server{"socks5://10.0.0.1:1080", "u", "p"}, ""},
  };
  serve_main_channel();
  for (const Case& c : cases) {
    set_local_settings();
    reply_ = Data{data::SocksWs{std::pair{c.socks, c.websocket}}};
    requests_.clear();

    SocksWsSettings got = run_on(ctx_, fetch_socks_ws());
    EXPECT_EQ(got.first, c.socks) << c.what;
    EXPECT_EQ(got.second, c.websocket) << c.what;
    EXPECT_EQ(Config::get_socks(), c.socks) << c.what;
    EXPECT_EQ(Config::get_option("allow-websocket"), c.websocket) << c.what;
    ASSERT_EQ(requests_.size(), 1u) << c.what;
    EXPECT_EQ(requests_[0], Data{data::SocksWs{}}) << c.what;
  }
}

TEST_F(IpcClientTest, FallsBackToLocalSettings) {
  // Nobody listens on the main channel.
  expect_local_settings_kept(run_on(ctx_, fetch_socks_ws()));

  // An answer of another kind, and a SocksWs answer without settings.
  serve_main_channel();
  for (Data reply : {Data{data::Close{}}, Data{data::SocksWs{}}}) {
    reply_ = reply;
    expect_local_settings_kept(run_on(ctx_, fetch_socks_ws()));
  }
}

TEST_F(IpcClientTest, SilentMainProcessTimesOut) {
  serve_main_channel();
  expect_local_settings_kept(run_on(ctx_, fetch_socks_ws(1000, 50)));
  EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(IpcClientTest, MainChannelOfAnotherUserIsNotAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a server as another user needs root";
  ASSERT_TRUE(ipc_fs::prepare_ipc_parent_dir("").has_value());
  const std::string path = zeb_common::config::ipc_path("");

  std::string reply;
  {
    zeb_common::bytes_codec::BytesCodec codec;
    zeb_common::bytes_codec::BytesMut frame;
    Data answer{data::SocksWs{std::pair{std::optional<Socks5Server>{}, std::string("Y")}}};
    ASSERT_TRUE(encode_data_frame(codec, answer, frame).has_value());
    reply.assign(reinterpret_cast<const char*>(frame.data()), frame.size());
  }
  test_support::ForeignListener foreign(path, kNobody, reply);
  ASSERT_TRUE(foreign.ready());
  expect_local_settings_kept(run_on(ctx_, fetch_socks_ws()));
  EXPECT_EQ(foreign.finish(), 0) << "a request was sent to the other user's server";
}

TEST_F(IpcClientTest, BlockingFormRunsOnItsOwnRuntime) {
  SocksWsSettings got;
  std::thread([&] { got = fetch_socks_ws_blocking(); }).join();
  expect_local_settings_kept(got);
}

TEST_F(IpcClientTest, BlockingFormEndsItsThreadWhenNoRuntimeCanBeBuilt) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    // No descriptor left for the runtime's event queue.
    rlimit lim{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &lim);
    while (::dup(0) >= 0) {
    }
    bool returned = false;
    std::thread([&] {
      fetch_socks_ws_blocking();
      returned = true;
    }).join();
    ::_exit(returned ? 1 : 0);
  }
  ::close(err[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the thread went on after the runtime failed";
  EXPECT_TRUE(text.starts_with("Failed building the Runtime: ")) << text;
}

}  // namespace
}  // namespace libvantrel::ipc
