// Shared pieces of the local API tests: a real server on 127.0.0.1 port 0 over a real library
// in a temporary data directory with a library folder beside it, a stand-in orchestrator that
// answers from the test, and blocking HTTP and WebSocket clients.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "library_ops_support.h"
#include "protocol/api/server_message.h"
#include "recorder/api/server.h"
#include "recorder/api/state.h"
#include "recorder/inbox/handle.h"
#include "recorder/inbox/message.h"
#include "runtime/shards.h"

namespace ovist_recorder::testing {

using ovist_runtime::testing::CapturedLog;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace papi = ovist_protocol::api;
namespace pstatus = ovist_protocol::status;
using tcp = asio::ip::tcp;

// A status body the stand-in orchestrator answers getStatus with.
inline papi::ResponseBody status_body() { return papi::ResponseBody(papi::bodies::Status{}); }

class ApiServerTest : public LibraryOpsTest {
 protected:
  // How the stand-in orchestrator answers a command; by default getStatus gets a status body
  // and everything else `empty`.
  using Answer = std::function<orchestrator::DispatchReply(const papi::Command&)>;

  void SetUp() override {
    LibraryOpsTest::SetUp();
    library_dir_ = dir_.path() / "library";
    std::filesystem::create_directories(library_dir_ / "sessions");
    std::filesystem::create_directories(library_dir_ / "clips");
    roots_ = std::make_shared<api::ServeRoots>(std::vector<std::filesystem::path>{library_dir_, data_dir()});
  }
  void TearDown() override { stop(); }

  // Starts the server; call after seeding what the state needs.
  void start() {
    auto [tx, rx] = ovist_runtime::mpsc::channel<orchestrator::OrchestratorMessage>(orchestrator::kRequestCapacity);
    // Shared between the fixture and the respond() task, so the receiver is destroyed only after
    // both have let go of it; stop_orchestrator() relies on that.
    orchestrator_rx_ = std::make_shared<ovist_runtime::mpsc::Receiver<orchestrator::OrchestratorMessage>>(std::move(rx));
    // The stand-in orchestrator on a shard of its own, where WebSocket sessions then run.
    const auto orchestrator_shard = ovist_runtime::next_shard(rt_.executor());
    // `answer_` is copied into the task here, so assigning it after start() changes nothing.
    responder_ = ovist_runtime::spawn(orchestrator_shard, respond(orchestrator_rx_, answer_));
    // `uploads_` is just the initial value of the watch channel; a test publishes later values
    // through `uploads_tx_`.
    auto [up_tx, up_rx] = ovist_runtime::watch::channel(uploads_);
    uploads_tx_.emplace(std::move(up_tx));
    auto [sd_tx, sd_rx] = ovist_runtime::watch::channel(false);
    shutdown_tx_.emplace(std::move(sd_tx));
    orchestrator::OrchestratorHandle handle(std::move(tx));
    api::ApiState state{
        .token = token_,
        .library = lib(),
        .orchestrator = handle,
        .commands = std::make_shared<const door::Answerers>(door::Answerers{.orchestrator = handle}),
        .events = events_,
        .uploads = std::move(up_rx),
        .shutdown = std::move(sd_rx),
        .derivatives = {lib(), strips_, &rt_.blocking()},
        .roots = roots_,
        .blocking = &rt_.blocking(),
        .installed_games = nullptr,
        .audio_desk = audio_desk_,
        .audio_programs = nullptr,
        .commands_shard = orchestrator_shard,
    };
    // Port 0 makes the system pick a free port, so test processes can run side by side. The
    // constructor already binds and listens, which is why the real port can be read on the next
    // line.
    tcp::acceptor acceptor(rt_.executor(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    // A connection the hook opens waits in the listen backlog until the server accepts it, so a
    // hook that waits for a response here would block forever.
    if (before_serving_) before_serving_();
    server_.emplace(api::serve(std::move(state), std::move(acceptor), limits_));
  }
  // Sets the shutdown flag and waits for the server to end.
  void stop() {
    // Makes a second call harmless: a test may stop the server itself, or not start it at all, and
    // TearDown() still runs cleanly.
    if (!server_) return;
    // The flag has to go out before the join, which blocks until the server task ends.
    shutdown_tx_->send(true);
    auto joined = rt_.block_on(server_->join());
    EXPECT_TRUE(joined.has_value());
    server_.reset();
  }
  // Raises the flag without waiting, so a test can watch how open connections end. `server_` stays
  // set and TearDown() still joins it. Needs an earlier start().
  void set_shutdown() { shutdown_tx_->send(true); }
  // Ends the stand-in orchestrator: its request channel closes.
  void stop_orchestrator() {
    // Call once, after start(), because `responder_` is empty otherwise. The join waits for the
    // aborted task to finish before the fixture drops its own reference to the receiver.
    responder_->abort();
    (void)rt_.block_on(responder_->join());
    responder_.reset();
    orchestrator_rx_.reset();
  }

  // Static and with parameters by value: the coroutine frame owns its receiver reference and its
  // answer function, so the task does not depend on the fixture object.
  static ovist_runtime::Task<void> respond(
      std::shared_ptr<ovist_runtime::mpsc::Receiver<orchestrator::OrchestratorMessage>> rx, Answer answer) {
    while (auto m = co_await rx->recv()) {
      auto* r = std::get_if<orchestrator::messages::Request>(&m->value);
      // Messages of other kinds are dropped without a reply and the loop goes on.
      if (r == nullptr) continue;
      // A set `answer` replaces both defaults, so it must handle GetStatus too if the test
      // triggers it.
      orchestrator::DispatchReply reply =
          answer ? answer(*r->command)
                 : (r->command->is<papi::commands::GetStatus>() ? orchestrator::DispatchReply(status_body())
                                                                : orchestrator::DispatchReply(
                                                                      papi::ResponseBody(papi::bodies::Empty{})));
      (void)r->reply.send(std::move(reply));
    }
  }

  // --- HTTP ---------------------------------------------------------------------------------
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Opens a new connection for each call and blocks until the whole response is read. Connection,
  // write and read failures throw, since no error code is passed.
  http::response<http::string_body> request(http::verb method, const std::string& target, const Headers& headers = {}) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_));
    http::request<http::empty_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    // set() replaces a field of the same name, so a test can override the host above, and of two
    // pairs with one name the last wins.
    for (auto& [k, v] : headers) req.set(k, v);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default body limit to 1 GiB, so large media responses do not fail the read.
    parser.body_limit(1u << 30);
    // A HEAD response may announce a Content-Length but carries no body; without the skip the
    // parser would wait for bytes that do not come.
    if (method == http::verb::head) parser.skip(true);
    http::read(s, buf, parser);
    return parser.release();
  }
  http::response<http::string_body> get(const std::string& target, const Headers& headers = {}) {
    return request(http::verb::get, target, headers);
  }
  // "/v1/ws" becomes "/v1/ws?token=..." and "/x?a=1" becomes "/x?a=1&token=...".
  std::string with_token(const std::string& path) const {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token_;
  }
  static std::string header(const http::response<http::string_body>& r, http::field f) {
    auto it = r.find(f);
    return it == r.end() ? std::string("<none>") : std::string(it->value());
  }
  // Nothing is escaped, so pass text without quotes or backslashes. The field order matters when a
  // test compares whole bodies.
  static std::string error_body(std::string_view code, std::string_view message) {
    return "{\"code\":\"" + std::string(code) + "\",\"message\":\"" + std::string(message) + "\"}";
  }

  // --- WebSocket ----------------------------------------------------------------------------
  struct WsClient {
    // Declared before `ws`, which is built on it and must be destroyed first.
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    // The next text frame, or the close reason after the server closed ("close <code> <reason>"),
    // or the failure.
    std::string read() {
      beast::flat_buffer buf;
      beast::error_code ec;
      ws.read(buf, ec);
      if (ec == websocket::error::closed)
        return "close " + std::to_string(ws.reason().code) + " " +
               std::string(ws.reason().reason.data(), ws.reason().reason.size());
      if (ec) return "error " + ec.message();
      return beast::buffers_to_string(buf.data());
    }
    void send(const std::string& text) {
      ws.text(true);
      ws.write(asio::buffer(text));
    }
  };
  std::unique_ptr<WsClient> connect_ws(const std::string& target = "", const Headers& headers = {}) {
    auto c = std::make_unique<WsClient>();
    c->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_));
    // Must be set before the handshake, which runs it on the upgrade request.
    c->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (auto& [k, v] : headers) req.set(k, v);
    }));
    // A target given by the test is used as it stands, without a token, which allows requests with
    // a missing or wrong one. A refused upgrade throws.
    c->ws.handshake("127.0.0.1", target.empty() ? with_token("/v1/ws") : target);
    return c;
  }

  // --- Seeds --------------------------------------------------------------------------------
  std::filesystem::path write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // The row goes in first, then its file is set by id. The returned clip is the value as inserted
  // and does not reflect the later set_clip_file() call.
  pl::Clip add_clip_with_file(const std::string& bytes, pl::ClipState state = pl::ClipState{pl::ClipReady{}}) {
    pl::Clip c = make_clip(session_for_clips());
    c.state = std::move(state);
    ok(library::clips::insert_clip(lib(), c));
    auto file = write_file(library_dir_ / "clips" / (c.id.to_string() + ".mp4"), bytes);
    ok(library::clips::set_clip_file(lib(), c.id, file));
    return c;
  }
  SessionId session_for_clips() {
    // The first call inserts one session and later calls reuse its id, so all clips seeded this
    // way share it. Its directory is not created on disk, unlike in add_session_in_library().
    if (!clip_session_) {
      auto s = new_session(SessionId::generate());
      s.dir = library_dir_ / "sessions" / s.id.to_string();
      ok(library::sessions::insert_session(lib(), s));
      clip_session_ = s.id;
    }
    return *clip_session_;
  }
  SessionId add_session_in_library() {
    auto s = new_session(SessionId::generate());
    s.dir = library_dir_ / "sessions" / s.id.to_string();
    std::filesystem::create_directories(s.dir);
    ok(library::sessions::insert_session(lib(), s));
    return s.id;
  }

  // Swaps the first six of 64 characters for six others, so the length stays 64.
  std::string token_ = std::string(64, 'a').replace(0, 6, "0123ab");
  std::filesystem::path library_dir_;
  events::EventStream events_;
  std::shared_ptr<derivatives::StripCache> strips_ = std::make_shared<derivatives::StripCache>();
  std::shared_ptr<api::ServeRoots> roots_;
  std::shared_ptr<api::AudioDeskView> audio_desk_;
  Answer answer_;
  // Runs once the listener listens on `port_` and before the server accepts a connection.
  std::function<void()> before_serving_;
  config::ServerLimits limits_;
  pstatus::UploadStatus uploads_{};
  std::optional<SessionId> clip_session_;
  std::shared_ptr<ovist_runtime::mpsc::Receiver<orchestrator::OrchestratorMessage>> orchestrator_rx_;
  std::optional<ovist_runtime::JoinHandle<void>> responder_;
  std::optional<ovist_runtime::watch::Sender<pstatus::UploadStatus>> uploads_tx_;
  std::optional<ovist_runtime::watch::Sender<bool>> shutdown_tx_;
  std::optional<ovist_runtime::JoinHandle<void>> server_;
  std::uint16_t port_ = 0;
};

}  // namespace ovist_recorder::testing
