// A local API server for the benchmarks: a real library in a temporary data directory, a
// stand-in orchestrator that answers getStatus with a status body, and the server on
// 127.0.0.1 port 0; with blocking WebSocket clients.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "recorder/api/server.h"
#include "recorder/api/state.h"
#include "recorder/data_dir_lock.h"
#include "recorder/inbox/handle.h"
#include "recorder/inbox/message.h"
#include "recorder/platform/secret_key_store.h"
#include "runtime/files/file_ops.h"
#include "runtime/runtime.h"
#include "runtime/shards.h"
#include "memory_secret_key_store.h"

namespace api_bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace papi = ovist_protocol::api;
using tcp = asio::ip::tcp;
namespace orch = ovist_recorder::orchestrator;

// Ends once recv yields nothing. The receiver comes in through a shared_ptr taken by value, so the
// coroutine frame itself keeps it alive while suspended.
inline ovist_runtime::Task<void> respond(std::shared_ptr<ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>> rx) {
  while (auto m = co_await rx->recv()) {
    // Messages of other kinds are dropped unanswered; a Request of whatever content gets the same
    // default Status, so no orchestrator work enters a measurement.
    auto* r = std::get_if<orch::messages::Request>(&m->value);
    if (r == nullptr) continue;
    (void)r->reply.send(orch::DispatchReply(papi::ResponseBody(papi::bodies::Status{})));
  }
}

// Usable as soon as the constructor returns: the port is bound and the server spawned. Setup
// failures abort the process, since there is nothing to measure without a library.
class Server {
 public:
  explicit Server(unsigned workers = 4) : rt_(ovist_runtime::RuntimeOptions{.worker_threads = workers, .blocking_threads = 2}) {
    // The process id keeps benchmark processes running at once apart; two Servers alive in one
    // process would share this directory.
    dir_ = std::filesystem::temp_directory_path() / ("halvane-api-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto held = ovist_recorder::DataDirLock::acquire(dir_);
    if (!held) std::abort();
    lock_.emplace(std::move(*held));
    // The coroutine holds the lock by reference, which is sound because block_on returns only once
    // it has finished and lock_ outlives the call.
    auto opened = rt_.block_on([](const ovist_recorder::DataDirLock& l)
                                   -> ovist_runtime::Task<std::optional<ovist_recorder::library::LibraryResult<ovist_recorder::library::Library>>> {
      co_return co_await ovist_recorder::library::Library::open(
          l, std::make_shared<ovist_recorder::platform::MemorySecretKeyStore>(),
          std::make_shared<ovist_runtime::files::PosixFileOps>());
    }(*lock_));
    // Two layers: co_return always fills the outer optional, while the inner result is what can
    // carry an error.
    if (!*opened) std::abort();
    auto [tx, rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(orch::kRequestCapacity);
    // The responder and the API's commands_shard use this same shard.
    const auto orchestrator_shard = ovist_runtime::next_shard(rt_.executor());
    responder_ = ovist_runtime::spawn(orchestrator_shard,
                                      respond(std::make_shared<ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>>(std::move(rx))));
    auto [up_tx, up_rx] = ovist_runtime::watch::channel(ovist_protocol::status::UploadStatus{});
    uploads_.emplace(std::move(up_tx));
    // Starts false; the destructor sends true to end the server.
    auto [sd_tx, sd_rx] = ovist_runtime::watch::channel(false);
    shutdown_.emplace(std::move(sd_tx));
    ovist_recorder::library::Library lib = std::move(**opened);
    orch::OrchestratorHandle handle(std::move(tx));
    ovist_recorder::api::ApiState state{
        .token = token,
        .library = lib,
        .orchestrator = handle,
        .commands = std::make_shared<const ovist_recorder::door::Answerers>(
            ovist_recorder::door::Answerers{.orchestrator = handle}),
        .events = events,
        .uploads = std::move(up_rx),
        .shutdown = std::move(sd_rx),
        .derivatives = {lib, std::make_shared<ovist_recorder::derivatives::StripCache>(), &rt_.blocking()},
        .roots = std::make_shared<ovist_recorder::api::ServeRoots>(std::vector<std::filesystem::path>{dir_}),
        .blocking = &rt_.blocking(),
        .installed_games = nullptr,
        .audio_desk = nullptr,
        .audio_programs = nullptr,
        .commands_shard = orchestrator_shard,
    };
    // Port 0 lets the system pick a free port, so the real number must be read back before the
    // acceptor is moved into serve.
    tcp::acceptor acceptor(rt_.executor(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    port = acceptor.local_endpoint().port();
    server_.emplace(ovist_recorder::api::serve(std::move(state), std::move(acceptor)));
  }
  ~Server() {
    // Order matters: the server is told to stop and joined while the responder can still answer
    // its pending requests, then the responder is aborted, and the directory goes last, once the
    // runtime is shut down.
    shutdown_->send(true);
    (void)rt_.block_on(server_->join());
    responder_->abort();
    rt_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A connected client that has read its first frame.
  std::unique_ptr<websocket::stream<tcp::socket>> connect(asio::io_context& io) const {
    // The stream is bound to io, which must outlive it. The calls below block, so io need not be
    // run, and they throw on failure.
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    ws->next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    // Without this, Nagle's algorithm could hold back small frames and show up as latency.
    ws->next_layer().set_option(tcp::no_delay(true));
    ws->handshake("127.0.0.1", "/v1/ws?token=" + token);
    beast::flat_buffer first;
    // Taken off here so that a benchmark's first read gets the answer to its own request.
    ws->read(first);
    return ws;
  }

  // Plain letters, so it fits the query string in connect without escaping.
  const std::string token = std::string(64, 'b');
  ovist_recorder::events::EventStream events;
  std::uint16_t port = 0;

 private:
  // Declared before the handles and senders below, so it is destroyed after them.
  ovist_runtime::Runtime rt_;
  std::filesystem::path dir_;
  // Still held while the destructor removes the directory, as members are destroyed only after its
  // body.
  std::optional<ovist_recorder::DataDirLock> lock_;
  std::optional<ovist_runtime::JoinHandle<void>> responder_;
  std::optional<ovist_runtime::watch::Sender<ovist_protocol::status::UploadStatus>> uploads_;
  std::optional<ovist_runtime::watch::Sender<bool>> shutdown_;
  std::optional<ovist_runtime::JoinHandle<void>> server_;
};

}  // namespace api_bench
