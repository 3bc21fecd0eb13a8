// TCP sockets for outgoing connections, made with the options Asio does not set, then
// handed to Asio.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"

namespace os {

// A TCP socket of `local`'s family, bound to `local` and registered with the runtime of
// `ex`, ready for async_connect:
//  - close-on-exec, so child processes never inherit a connection;
//  - writing to a peer that has gone never raises SIGPIPE. Where the platform has a socket
//    option for that (SO_NOSIGPIPE) it is set; Linux has none, and there every send must
//    carry MSG_NOSIGNAL, which Asio's socket send adds on Linux by itself;
//  - non-blocking;
//  - SO_REUSEPORT, then SO_REUSEADDR, set to 1; a refusal of either is ignored. With both
//    on, several sockets can be bound to one local address and port at the same time (the
//    NAT test connects twice from the same local port);
//  - bound to `local`, for IPv6 with its flow label and scope id; port 0 lets the system
//    pick the port.
// Fails with the OS error of socket creation, an option the socket must have, the
// non-blocking switch, the bind or the registration with the runtime; the socket is closed
// then.
zeb_common::Result<boost::asio::ip::tcp::socket> make_bound_socket(const boost::asio::any_io_executor& ex,
                                                                   const boost::asio::ip::tcp::endpoint& local);

}  // namespace os
