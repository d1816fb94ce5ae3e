// The pages' WebSocket plug-in: connect {url, headers} → id once the handshake is done; send
// {id, message: {type:"text",data} | {type:"close",code,reason}}; every message that arrives goes
// to the calling window as the event `websocket-message` {id, message}. Beast over OpenSSL,
// the peer verified against the system roots (or SSL_CERT_FILE). Only addresses the grant's
// URL patterns take are reached. Calls arrive on the main thread; the sockets live on the
// runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"
#include "runtime/runtime.h"

namespace ovist_desktop::plugins {

class WebSocketPlugin {
 public:
  // Sends an event's JSON payload to the window of that label (any thread).
  using Emit = std::function<void(const std::string& label, const std::string& payload)>;
  WebSocketPlugin(ovist_runtime::Runtime& runtime, Emit emit) : runtime_(runtime), emit_(std::move(emit)) {}
  ~WebSocketPlugin();

  void handle(std::string_view name, const framework::Call& call, const std::vector<std::string>& scopes, framework::Reply reply);

  static constexpr std::size_t kMessageCap = 16u << 20;
  static constexpr std::size_t kQueueCap = 256;  // outgoing messages waiting for the socket

  struct Connection;

 private:
  // The open sockets: shared with the tasks of each, which outlive the plug-in by as long as a
  // connect or a read takes to end after it has gone.
  struct Table {
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<Connection>> connections;  // lock
    std::uint64_t next = 1;                                             // lock
    bool closed = false;                                                // lock: the plug-in is gone
  };

  ovist_runtime::Runtime& runtime_;
  Emit emit_;
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace ovist_desktop::plugins
