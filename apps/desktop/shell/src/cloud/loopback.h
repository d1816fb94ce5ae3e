// A listener on 127.0.0.1 at a port the system picks, kept out of the processes the shell starts.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "process/close_on_exec.h"

namespace ovist_desktop::cloud {

inline boost::system::error_code listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(at.protocol(), ec);
  if (!ec) process::close_on_exec(acceptor.native_handle());
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

}  // namespace ovist_desktop::cloud
