// The benchmarks' footprint peer: the smallest Asio server of a Unix socket, one thread and
// one runtime, accepting connections and answering nothing. Its idle resident memory and
// thread count are the floor a service on the same libraries can be held to.
//
// Usage: asio_idle_server SOCKET_PATH
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <cstdio>
#include <functional>
#include <optional>

namespace asio = boost::asio;
using asio::local::stream_protocol;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SOCKET_PATH\n", argv[0]);
    return 2;
  }
  asio::io_context io(1);
  stream_protocol::acceptor acceptor(io, stream_protocol::endpoint(argv[1]));
  std::optional<stream_protocol::socket> held;
  std::function<void()> accept = [&] {
    acceptor.async_accept([&](boost::system::error_code ec, stream_protocol::socket s) {
      if (!ec) held.emplace(std::move(s));
      accept();
    });
  };
  accept();
  io.run();
}
