// The API server's task body over the bound listener.
#include "recorder/daemon/serve_api.h"

namespace ovist_recorder::daemon {

ovist_runtime::Task<std::expected<void, std::string>> serve_api(boost::asio::ip::tcp::acceptor listener,
                                                                ovist_runtime::watch::Receiver<bool> stop) {
  // Connections wait in the listen queue until the API server is built on this listener.
  while (!*stop.borrow()) {
    const auto changed = co_await stop.changed();
    if (!changed) break;
  }
  boost::system::error_code ec;
  listener.close(ec);
  co_return std::expected<void, std::string>{};
}

}  // namespace ovist_recorder::daemon
