// The end of a connection whose client may still be sending when its last answer has been
// written: a refused request head, a refused WebSocket message.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>

#include "runtime/task.h"

namespace ovist_recorder::api {

// Closes the sending side, then reads and drops what the client still sends for a moment (a
// second, 64 KiB at most), since closing a socket with bytes unread resets the connection and may
// take the answer with it; the caller closes the socket after. So little is read that however
// much the client had still to send, its connection costs no more than that.
ovist_runtime::Task<void> linger_before_close(boost::beast::tcp_stream& stream);

}  // namespace ovist_recorder::api
