// The input as what a peer sent on a connection before closing its end: a Beast test stream to
// read it from, as a session reads its socket.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <string_view>

namespace halvane_fuzz {

class SentBytes {
 public:
  explicit SentBytes(std::string_view bytes) {
    stream_.connect(peer_);
    stream_.append(bytes);
    peer_.close();
  }
  boost::beast::test::stream& stream() { return stream_; }

 private:
  boost::asio::io_context ioc_;
  boost::beast::test::stream peer_{ioc_};
  boost::beast::test::stream stream_{ioc_};
};

}  // namespace halvane_fuzz
