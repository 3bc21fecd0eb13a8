#include "ipc/server.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>

#include "ipc/connection.h"
#include "ipc/handler.h"
#include "ipc/tests/ipc_full_socket.h"
#include "ipc/tests/ipc_settings_test_home.h"
#include "zeb_common/bytes_codec.h"
#include "zeb_common/config/paths.h"
#include "base/log.h"

namespace libvantrel::ipc {
namespace {

namespace asio = boost::asio;
using zeb_common::config::Config;
using zeb_common::config::Config2;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;
using Message = zeb_common::Result<std::optional<Data>>;
using Records = std::pair<Config, Config2>;

Data sync_read() { return data::SyncConfig{}; }
Data sync_write(Records records) { return data::SyncConfig{std::move(records)}; }
Records current_records() { return {Config::get(), Config2::get()}; }

std::optional<ino_t> inode_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_ino;
}

// What the peer does: send these frames in order, reading one message after each frame
// that expects a reply, then close. The outcome of every read is kept.
struct Step {
  std::string frame;      // raw bytes of one frame
  bool expect_reply = false;
};
struct Script {
  std::vector<Step> steps;
  bool read_until_closed = false;  // finally wait for the server to end the connection
  std::vector<Message> replies{};
  std::optional<Message> final_read{};
};

std::string frame_bytes(std::string_view payload) {
  zeb_common::bytes_codec::BytesCodec codec;
  zeb_common::bytes_codec::BytesMut out(64);
  EXPECT_TRUE(codec.encode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), out)
                  .has_value());
  return std::string(out.str());
}
std::string frame_of(const Data& d) {
  zeb_common::bytes_codec::BytesCodec codec;
  zeb_common::bytes_codec::BytesMut out(64);
  EXPECT_TRUE(encode_data_frame(codec, d, out).has_value());
  return std::string(out.str());
}

asio::awaitable<void> play(IpcConnection& peer, Script& script) {
  for (const auto& step : script.steps) {
    co_await asio::async_write(peer.socket(), asio::buffer(step.frame), asio::use_awaitable);
    if (step.expect_reply) script.replies.push_back(co_await peer.next());
  }
  if (script.read_until_closed) script.final_read = co_await peer.next();
  peer.socket().close();
}

// Serves one end of a socket pair on `postfix` while the script plays the other end.
void run(std::string postfix, Script& script) {
  asio::io_context io(1);
  IpcConnection::Socket a(io), b(io);
  asio::local::connect_pair(a, b);
  IpcConnection peer(std::move(a));
  asio::co_spawn(io, serve_ipc_connection(IpcConnection(std::move(b)), std::move(postfix)), asio::detached);
  asio::co_spawn(io, play(peer, script), asio::detached);
  io.run();
}

bool closed_by_server(const std::optional<Message>& m) {
  return m && !m->has_value() && m->error().message() == "reset by the peer";
}

// Records of the service's own modules, optionally of one level only (the settings store
// logs its first use under its own target).
std::vector<std::string> service_messages(const CaptureSink& sink, std::optional<Level> level = {}) {
  std::vector<std::string> out;
  for (const auto& e : sink.entries())
    if (e.target.starts_with("libvantrel::") && (!level || e.level == *level)) out.push_back(e.message);
  return out;
}

class IpcServer : public ::testing::Test {
 protected:
  testing::SettingsTestHome home;
};

TEST_F(IpcServer, ReadReturnsBothRecordsAsTheyAre) {
  Records records = current_records();
  records.first.password = "secret-as-stored";
  records.second.options["api-server"] = "https://api.example";
  records.second.unlock_pin = "4321";
  Config::set(records.first);
  Config2::set(records.second);

  Script script{{{frame_of(sync_read()), true}, {frame_of(sync_read()), true}}};
  run("_service", script);
  ASSERT_EQ(script.replies.size(), 2u);
  for (const auto& reply : script.replies) {
    ASSERT_TRUE(reply.has_value() && reply->has_value());
    EXPECT_EQ(**reply, sync_write(current_records()));
  }
}

TEST_F(IpcServer, WriteIsStoredAcknowledgedThenSideEffectsRun) {
  Records records = current_records();
  records.first.password = "new-password";
  records.second.options["stop-service"] = "Y";
  records.second.options["audio-input"] = "Mic";

  CaptureSink sink;
  Script script{{{frame_of(sync_write(records)), true}, {frame_of(sync_read()), true}}};
  run("_service", script);
  ASSERT_EQ(script.replies.size(), 2u);
  ASSERT_TRUE(script.replies[0].has_value() && script.replies[0]->has_value());
  EXPECT_EQ(**script.replies[0], sync_read()) << "the acknowledgement carries nothing";
  EXPECT_EQ(Config::get().password, "new-password");
  EXPECT_EQ(Config2::get().options.at("stop-service"), "Y");
  ASSERT_TRUE(script.replies[1].has_value() && script.replies[1]->has_value());
  EXPECT_EQ(**script.replies[1], sync_write(current_records())) << "the next read sees the write";
  EXPECT_EQ(service_messages(sink, Level::Info),
            (std::vector<std::string>{"server restart", "restart the audio service, freezing now..."}));
}

TEST_F(IpcServer, IdenticalWriteStoresNothingAndHasNoSideEffect) {
  Records records = current_records();
  records.second.options["stop-service"] = "Y";
  Config::set(records.first);
  Config2::set(records.second);
  records = current_records();
  auto identity = inode_of(zeb_common::config::config_file_path(""));
  auto settings = inode_of(zeb_common::config::config_file_path("2"));
  ASSERT_TRUE(settings.has_value());

  CaptureSink sink;
  Script script{{{frame_of(sync_write(records)), true}}};
  run("_service", script);
  ASSERT_EQ(script.replies.size(), 1u);
  EXPECT_EQ(**script.replies[0], sync_read());
  EXPECT_EQ(inode_of(zeb_common::config::config_file_path("")), identity);
  EXPECT_EQ(inode_of(zeb_common::config::config_file_path("2")), settings);
  EXPECT_TRUE(service_messages(sink, Level::Info).empty());
  EXPECT_TRUE(service_messages(sink, Level::Warn).empty());
}

TEST_F(IpcServer, ServiceChannelTakesOnlyDecodableSync) {
  struct Case {
    const char* name;
    std::string frame;
    std::vector<std::string> warnings;
  };
  const std::string uid = std::to_string(::geteuid());
  const Case cases[] = {
      {"close request", frame_of(Data(data::Close{})),
       {"Rejected non-sync data on protected _service IPC channel: postfix=_service, data_kind=Discriminant(7), "
        "peer_uid=Some(" + uid + ")"}},
      {"options write", frame_of(Data(data::Options{StringMap{{"stop-service", "Y"}}})),
       {"Rejected non-sync data on protected _service IPC channel: postfix=_service, data_kind=Discriminant(11), "
        "peer_uid=Some(" + uid + ")"}},
      {"not JSON", frame_bytes("not json"), {}},
      {"not UTF-8", frame_bytes("\xFF\xFE"), {}},
      {"empty frame", frame_bytes(""), {}},
  };
  for (const auto& c : cases) {
    CaptureSink sink;
    // A read request after the rejected frame is never answered: the connection is gone.
    Script script{{{c.frame, false}, {frame_of(sync_read()), false}}, true};
    run("_service", script);
    EXPECT_TRUE(closed_by_server(script.final_read)) << c.name;
    EXPECT_EQ(service_messages(sink), c.warnings) << c.name;
    EXPECT_NE(Config2::get().options.count("stop-service"), 1u) << c.name << ": the handler must not run";
  }
}

TEST_F(IpcServer, OtherChannelsSkipUndecodableFrames) {
  for (const char* postfix : {"", "_uinput_1", "_service2"}) {
    CaptureSink sink;
    Script script{{{frame_bytes("not json"), false},
                   {frame_of(Data(data::Test{})), false},  // a kind without a branch: dropped
                   {frame_of(sync_read()), true}}};
    run(postfix, script);
    ASSERT_EQ(script.replies.size(), 1u) << postfix;
    ASSERT_TRUE(script.replies[0].has_value() && script.replies[0]->has_value()) << postfix;
    EXPECT_EQ(**script.replies[0], sync_write(current_records())) << postfix;
    EXPECT_TRUE(service_messages(sink, Level::Warn).empty()) << postfix;
  }
}

TEST_F(IpcServer, PeerClosingEndsTheTaskWithATraceRecord) {
  CaptureSink sink;
  Script script{{{frame_of(sync_read()), true}}};
  run("_service", script);
  auto entries = sink.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().level, Level::Trace);
  EXPECT_EQ(service_messages(sink), std::vector<std::string>{"ipc '_service' connection closed: reset by the peer"});
}

// The handler alone, on a connection whose peer has gone or does not read.
asio::awaitable<void> handle_owned(IpcConnection connection, Data message) {
  co_await handle(std::move(message), connection);
}

TEST_F(IpcServer, FailedAcknowledgementIsOneDebugRecordAndChangesNothingElse) {
  Records records = current_records();
  records.second.options["disable-udp"] = "Y";
  asio::io_context io(1);
  IpcConnection::Socket a(io), b(io);
  asio::local::connect_pair(a, b);
  a.close();  // the peer has gone before the acknowledgement
  CaptureSink sink;
  asio::co_spawn(io, handle_owned(IpcConnection(std::move(b)), sync_write(records)), asio::detached);
  io.run();
  EXPECT_EQ(Config2::get().options.at("disable-udp"), "Y");
  auto debug = service_messages(sink, Level::Debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_TRUE(debug[0].starts_with("Broken pipe (os error 32), libvantrel::ipc:src/ipc/handler.cpp:")) << debug[0];
  EXPECT_EQ(service_messages(sink, Level::Info), std::vector<std::string>{"server restart"});
}

TEST_F(IpcServer, AbandonedDuringTheAcknowledgementStillRunsSideEffectsOnce) {
  Records records = current_records();
  records.second.options["api-server"] = "https://elsewhere";
  CaptureSink sink;
  bool suspended = false;
  {
    auto io = std::make_unique<asio::io_context>(1);
    IpcConnection::Socket a(*io), b(*io);
    asio::local::connect_pair(a, b);
    asio::co_spawn(*io, testing::handle_on_full_socket(IpcConnection(std::move(b)), sync_write(records), suspended),
                   asio::detached);
    io->poll();
    ASSERT_TRUE(suspended) << "the handler must be waiting to send";
    EXPECT_TRUE(service_messages(sink, Level::Info).empty()) << "no side effect before the acknowledgement";
    a.close();
    io.reset();  // drops the task with its pending send
  }
  EXPECT_EQ(Config2::get().options.at("api-server"), "https://elsewhere");
  EXPECT_EQ(service_messages(sink, Level::Info), std::vector<std::string>{"server restart"});
  EXPECT_TRUE(service_messages(sink, Level::Debug).empty()) << "a discarded send is not a failed one";
}

// The lowest descriptor number a new open would take.
int lowest_free_fd() {
  int fd = ::dup(0);
  ::close(fd);
  return fd;
}

TEST_F(IpcServer, AcceptOutOfDescriptorsPausesThenGoesOn) {
  const std::string app = "VtLoop" + std::to_string(::getpid());
  zeb_common::config::set_app_name(app);
  const std::string socket_path = zeb_common::config::ipc_path("");
  asio::io_context io(1);
  asio::co_spawn(io, ipc_server_loop(""), asio::detached);
  while (!std::filesystem::exists(socket_path + ".pid")) io.run_one();

  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest_free_fd());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<std::string> errors;
  {
    CaptureSink sink;
    // Without the pause every turn of the runtime would retry and log again.
    for (int i = 0; i < 200; ++i) io.poll_one();
    errors = service_messages(sink, Level::Error);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(errors, std::vector<std::string>{"Couldn't get client: " +
                                             io_error_description(zeb_common::Error::from_errno(EMFILE))});

  // After the pause the waiting connection is taken and served.
  std::string request = frame_of(sync_read());
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  pollfd readable{client, POLLIN, 0};
  while (::poll(&readable, 1, 0) == 0) io.run_one();
  char byte;
  EXPECT_EQ(::recv(client, &byte, 1, 0), 1);
  ::close(client);
  std::filesystem::remove_all(std::filesystem::path(socket_path).parent_path());
  zeb_common::config::set_app_name(std::string(zeb_common::config::DEFAULT_APP_NAME));
}

// The accept loop checks the peer (user id, then executable) on protected postfixes only.
// The peer here is a Python process: its executable is not this program's, and unless
// this test runs as root its user is not the console's owner either, so it fails the
// check wherever the check is made.
TEST_F(IpcServer, AcceptLoopChecksPeersOnProtectedPostfixesOnly) {
  const std::string app = "VtAuth" + std::to_string(::getpid());
  zeb_common::config::set_app_name(app);
  std::string hex;
  for (unsigned char ch : frame_of(sync_read())) hex += fmt::format("{:02x}", ch);
  constexpr const char* kPeer =
      "import socket, sys\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "s.sendall(bytes.fromhex(sys.argv[2]))\n"
      "s.settimeout(5)\n"
      "try:\n"
      "    served = len(s.recv(1)) == 1\n"
      "except OSError:\n"
      "    served = False\n"
      "sys.exit(0 if served else 3)\n";
  struct Case {
    const char* postfix;
    bool served;
  };
  const Case cases[] = {{"", true}, {"_auth_t", true}, {"_service", false}, {"_uinput_auth", false}};
  for (const Case& c : cases) {
    const std::string socket_path = zeb_common::config::ipc_path(c.postfix);
    asio::io_context io(1);
    asio::co_spawn(io, ipc_server_loop(c.postfix), asio::detached);
    while (!std::filesystem::exists(socket_path + ".pid")) io.run_one();
    const pid_t peer = ::fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
      ::execl("/usr/bin/python3", "python3", "-c", kPeer, socket_path.c_str(), hex.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(peer, &status, WNOHANG) == 0) io.run_one_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(WIFEXITED(status)) << c.postfix;
    ASSERT_NE(WEXITSTATUS(status), 127) << "no /usr/bin/python3";
    EXPECT_EQ(WEXITSTATUS(status) == 0, c.served) << "postfix '" << c.postfix << "'";
    std::filesystem::remove_all(std::filesystem::path(socket_path).parent_path());
  }
  zeb_common::config::set_app_name(std::string(zeb_common::config::DEFAULT_APP_NAME));
}

TEST(IpcServerText, DataKindAndIoErrorDescription) {
  EXPECT_EQ(data_kind_text(Data(data::SyncConfig{})), "Discriminant(18)");
  EXPECT_EQ(io_error_description(zeb_common::Error::from_errno(EMFILE)),
            "Os { code: 24, kind: " + std::string(zeb_common::error_kind_name(zeb_common::error_kind_from_errno(EMFILE))) +
                ", message: \"Too many open files\" }");
  for (int code : {EMFILE, ENFILE, ENOBUFS, ENOMEM})
    EXPECT_TRUE(is_resource_exhaustion(zeb_common::Error::from_errno(code))) << code;
  for (int code : {ECONNABORTED, EINTR, EPROTO})
    EXPECT_FALSE(is_resource_exhaustion(zeb_common::Error::from_errno(code))) << code;
}

}  // namespace
}  // namespace libvantrel::ipc
