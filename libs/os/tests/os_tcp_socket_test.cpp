#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>

#include "os/tcp_socket.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

int int_option(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &len), 0);
  return value;
}

tcp::acceptor listener_on(asio::io_context& io, const tcp::endpoint& at) {
  tcp::acceptor acceptor(io, at);
  return acceptor;
}

TEST(MakeBoundSocket, SetsItsOptionsAndBindsEachFamily) {
  asio::io_context io;
  for (const tcp::endpoint& local : {tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
                                     tcp::endpoint(asio::ip::make_address("::1"), 0),
                                     tcp::endpoint(tcp::v6(), 0)}) {
    SCOPED_TRACE(local.address().to_string());
    auto socket = os::make_bound_socket(io.get_executor(), local);
    ASSERT_TRUE(socket.has_value()) << socket.error();
    const int fd = socket->native_handle();
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(socket->non_blocking());
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_REUSEPORT), 1);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_TYPE), SOCK_STREAM);
    const tcp::endpoint bound = socket->local_endpoint();
    EXPECT_EQ(bound.address(), local.address());
    EXPECT_NE(bound.port(), 0);
  }
}

TEST(MakeBoundSocket, TwoSocketsShareOneLocalPortAndBothConnect) {
  asio::io_context io;
  const auto loopback = asio::ip::make_address("127.0.0.1");
  tcp::acceptor first_peer = listener_on(io, {loopback, 0});
  tcp::acceptor second_peer = listener_on(io, {loopback, 0});

  auto a = os::make_bound_socket(io.get_executor(), {loopback, 0});
  ASSERT_TRUE(a.has_value()) << a.error();
  const tcp::endpoint shared = a->local_endpoint();
  auto b = os::make_bound_socket(io.get_executor(), shared);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->local_endpoint(), shared);

  boost::system::error_code ec_a, ec_b;
  a->async_connect(first_peer.local_endpoint(), [&](boost::system::error_code ec) { ec_a = ec; });
  b->async_connect(second_peer.local_endpoint(), [&](boost::system::error_code ec) { ec_b = ec; });
  io.run();
  EXPECT_FALSE(ec_a) << ec_a.message();
  EXPECT_FALSE(ec_b) << ec_b.message();
  EXPECT_EQ(a->local_endpoint(), shared);
  EXPECT_EQ(b->local_endpoint(), shared);
}

TEST(MakeBoundSocket, BindFailureIsTheOsError) {
  asio::io_context io;
  // A documentation address that no interface of this machine holds.
  auto socket = os::make_bound_socket(io.get_executor(), {asio::ip::make_address("203.0.113.9"), 0});
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error().os_code(), EADDRNOTAVAIL);
  EXPECT_EQ(socket.error().kind(), zeb_common::ErrorKind::AddrNotAvailable);
}

TEST(MakeBoundSocket, WritingToAClosedPeerFailsWithoutASignal) {
  asio::io_context io;
  const auto loopback = asio::ip::make_address("127.0.0.1");
  tcp::acceptor acceptor = listener_on(io, {loopback, 0});
  auto socket = os::make_bound_socket(io.get_executor(), {loopback, 0});
  ASSERT_TRUE(socket.has_value()) << socket.error();
  boost::system::error_code ec;
  socket->async_connect(acceptor.local_endpoint(), [&](boost::system::error_code e) { ec = e; });
  io.run();
  ASSERT_FALSE(ec) << ec.message();
  acceptor.accept().close();

  // The first write may still be taken; the reset it provokes makes a later one fail.
  const char byte = 'x';
  boost::system::error_code write_ec;
  for (int i = 0; i < 100 && !write_ec; ++i) {
    io.restart();
    asio::async_write(*socket, asio::buffer(&byte, 1), [&](boost::system::error_code e, std::size_t) { write_ec = e; });
    io.run();
  }
  EXPECT_TRUE(write_ec == asio::error::broken_pipe || write_ec == asio::error::connection_reset) << write_ec.message();
}

}  // namespace
