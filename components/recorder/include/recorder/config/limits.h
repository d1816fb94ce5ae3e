// What the local API allows a client before it closes the connection: how long a request head and
// its body may take and how large the head may grow, how long a kept-alive connection may sit
// between requests, how long a reply may go unread, how many connections are held at once, how
// much of its replies the kernel may hold for one, and how many bytes may wait for a WebSocket
// client that does not read. The daemon's configuration carries them; tests shorten them.
#pragma once

#include <chrono>
#include <cstddef>

namespace ovist_recorder::config {

struct ServerLimits {
  // A whole request head must arrive within this of the connection's accept, or of the first
  // byte of a later request on a kept-alive connection.
  std::chrono::milliseconds head_timeout{10'000};
  // A longer request head is answered 431 (Request Header Fields Too Large) and its connection
  // closed.
  std::size_t head_bytes = 16 * 1024;
  // The body a head announces must arrive whole within this of the head's end. Until it has, the
  // connection counts as one waiting for its request, which a newcomer may take the place of.
  // A WebSocket message past its small size must end (or pass the command cap) within it of
  // taking its place, and one past the cap end within it of passing the cap.
  std::chrono::milliseconds body_timeout{10'000};
  // A kept-alive connection that sends nothing for this long after its last reply is closed.
  std::chrono::milliseconds keep_alive_idle{30'000};
  // An HTTP reply of which the socket takes no byte for this long closes its connection; each
  // byte taken counts, so a slow reader of a large file is not cut. A WebSocket message must be
  // written whole within it.
  std::chrono::milliseconds write_stall{10'000};
  // Connections held at once. At the limit a new connection takes the place of the oldest one
  // still waiting for a request (or for the body of one), else of the HTTP connection whose reply
  // has waited longest for the socket to take a byte; when every one is busy otherwise it is
  // closed unread.
  std::size_t max_connections = 512;
  // The send buffer of each accepted socket (SO_SNDBUF; the kernel doubles it for its own
  // bookkeeping). Bounded, so that clients that stop reading large replies pin little kernel
  // memory: loopback's autotuning would grow each one to some 4 MB.
  std::size_t send_buffer_bytes = 128 * 1024;
  // Bytes of replies waiting for one WebSocket client behind the frame being written; past it
  // the client is dropped. A lone frame may be larger.
  std::size_t ws_queued_bytes = 4 * 1024 * 1024;
};

// Fixed for every server. Requests carry no body worth reading; a larger one ends the connection.
inline constexpr std::size_t kRequestBodyLimit = 64u << 10;
// What a connection's read buffer may hold beyond the longest head: reads stop there, so what a
// client pipelines waits in its socket, not in the recorder's memory.
inline constexpr std::size_t kReadSlack = 4096;
// A /v1/ws client's longest message, and the write buffer of its session.
inline constexpr std::size_t kWsMessageLimit = 64u << 20;
inline constexpr std::size_t kWsWriteBufferBytes = 128u << 10;
// What any /v1/ws connection may hold of a message under way; past it a message waits for one of
// the few places for larger ones, shared by every connection (see runtime/ws_message.h).
inline constexpr std::size_t kWsSmallMessageBytes = 64u << 10;
inline constexpr std::size_t kWsLargeMessages = 16;

}  // namespace ovist_recorder::config
