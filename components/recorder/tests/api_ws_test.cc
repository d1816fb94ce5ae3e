// The WebSocket /v1/ws against a real server: the upgrade checks, the first frames, commands
// and their answers, malformed and binary messages, audio levels, lag and shutdown.
#include <gmock/gmock.h>

#include <thread>

#include "api_support.h"
#include "protocol/json.h"
#include "runtime/broadcast.h"

namespace ovist_recorder::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// An audio desk with a level broadcast of 16 that counts its registrations.
class TestDesk : public ovist_recorder::api::AudioDeskView {
 public:
  // The guard is a shared_ptr whose deleter counts the release, so `released` rises when the last
  // copy of one subscription's guard goes away, not when levels stop being read. The deleter keeps
  // `alive` itself, so the pointer stays valid, and it writes to the desk, which therefore has to
  // outlive its subscriptions.
  ovist_recorder::api::LevelSubscription subscribe_levels() override {
    ++subscriptions;
    auto alive = std::make_shared<int>(0);
    return {tx_.subscribe(), std::shared_ptr<void>(alive.get(), [this, alive](void*) { ++released; })};
  }
  std::optional<std::filesystem::path> test_file(const ovist_protocol::AudioTestId&) const override {
    return std::nullopt;
  }
  // The send result is ignored because the tests judge delivery by the frames a client reads, not
  // by the number of receivers.
  void publish(std::vector<pstatus::TrackLevel> levels) { (void)tx_.send(std::move(levels)); }
  std::atomic<int> subscriptions{0};
  std::atomic<int> released{0};

 private:
  // Only the sender half is kept. The receiver that comes with the channel is dropped here, so the
  // receivers that exist are the ones subscribe_levels() makes.
  ovist_runtime::broadcast::Sender<std::vector<pstatus::TrackLevel>> tx_ =
      ovist_runtime::broadcast::channel<std::vector<pstatus::TrackLevel>>(16).first;
};

class WsTest : public ApiServerTest {
 protected:
  // The desk has to be in place before the server starts. Each test calls start() itself, after it
  // has changed whatever fixture state it needs.
  void SetUp() override {
    ApiServerTest::SetUp();
    audio_desk_ = desk_;
  }
  // Doubled braces are fmt's escape for literal ones: request(3, "getStatus") yields
  // {"id":3,"command":{"type":"getStatus"}}. It suits commands that carry no fields beyond their
  // type.
  static std::string request(std::uint32_t id, std::string_view type) {
    return fmt::format(R"({{"id":{},"command":{{"type":"{}"}}}})", id, type);
  }
  // Reads frames until the response with `id`, which it returns.
  static std::string response(WsClient& c, std::uint32_t id) {
    // The comma after the id belongs to the prefix: without it, waiting for id 1 would also accept
    // the answer to id 10.
    const std::string prefix = fmt::format(R"({{"type":"response","id":{},)", id);
    for (;;) {
      auto f = c.read();
      // Events and answers to other ids are skipped and lost to the caller. A close or an error is
      // returned as well, so a dead connection fails the caller's assertion with its own text
      // instead of looping here forever.
      if (f.starts_with(prefix) || f.starts_with("close") || f.starts_with("error")) return f;
    }
  }
  std::shared_ptr<TestDesk> desk_ = std::make_shared<TestDesk>();
};

TEST_F(WsTest, UpgradeChecksAfterTheToken) {
  start();
  const std::string target = with_token("/v1/ws");
  const Headers upgrade = {{"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Sec-WebSocket-Version", "13"}};
  // Copies the valid upgrade headers minus `name`, then adds `name` back with the replacement if
  // one is given. A name that is not among them, such as Origin, removes nothing and is simply
  // added.
  auto without = [&](std::string_view name, std::optional<std::string> replacement = std::nullopt) {
    Headers h;
    for (auto& [k, v] : upgrade)
      if (k != name) h.emplace_back(k, v);
    if (replacement) h.emplace_back(std::string(name), *replacement);
    return h;
  };
  struct Case {
    Headers headers;
    int status;
    std::string body;
  };
  // After the first case, which sends no headers at all and so shows that Connection is checked
  // first, each case differs from a valid upgrade in one header. The last one must pass: the
  // Connection value is a list, and its entries match in any letter case.
  const std::vector<Case> cases = {
      {{}, 400, "Connection header did not include 'upgrade'"},
      {without("Upgrade", "h2c"), 400, "`Upgrade` header did not include 'websocket'"},
      {without("Sec-WebSocket-Key"), 400, "`Sec-WebSocket-Key` header missing"},
      {without("Sec-WebSocket-Version", "12"), 400, "`Sec-WebSocket-Version` header did not include '13'"},
      {without("Origin", "http://evil.example"), 403, error_body("unauthorized", "origin not allowed")},
      {without("Connection", "keep-alive, UPGRADE"), 101, ""},
  };
  for (const auto& c : cases) {
    auto r = get(target, c.headers);
    EXPECT_EQ(r.result_int(), c.status) << c.body;
    // A successful upgrade has no body worth comparing; for the refusals the exact text is part of
    // the contract.
    if (c.status != 101) {
      EXPECT_EQ(r.body(), c.body);
    }
  }
  // The headers are complete here and only the token is absent, so the 401 can come from nothing
  // but the token check.
  EXPECT_EQ(get("/v1/ws", upgrade).result_int(), 401);
}

TEST_F(WsTest, FirstFramesStatusThenUploadsWhenNotIdle) {
  // An upload state other than idle is what makes a new connection send a second opening frame. It
  // is set before start() so that the first client already finds it.
  uploads_.state = pstatus::UploadState{pstatus::UploadState::Uploading{}};
  start();
  auto c = connect_ws();
  EXPECT_THAT(c->read(), StartsWith(R"({"type":"event","event":{"type":"status",)"));
  EXPECT_THAT(c->read(), StartsWith(R"({"type":"event","event":{"type":"uploadsChanged",)"));
  // A default UploadStatus takes the place of the uploading one, so the next connection should
  // open with its status frame alone.
  uploads_tx_->send(pstatus::UploadStatus{});
  auto idle = connect_ws("", {{"Origin", "http://127.0.0.1:5173"}});
  EXPECT_THAT(idle->read(), StartsWith(R"({"type":"event","event":{"type":"status",)"));
  // The absence of a frame can't be read directly. Publishing a known event gives the client
  // something to receive: had an uploadsChanged frame been queued at the start, it would be read
  // here in place of openClip.
  events_.publish(pstatus::DaemonEvent(pstatus::DaemonEvent::OpenClip{ClipId::generate()}));
  EXPECT_THAT(idle->read(), StartsWith(R"({"type":"event","event":{"type":"openClip",)"));
}

TEST_F(WsTest, CommandsAndMalformedMessages) {
  start();
  auto c = connect_ws();
  (void)c->read();
  c->send(R"({"id":7,"command":{"type":"noSuchCommand"}})");
  auto bad = response(*c, 7);
  // The envelope and its id were readable, so the fault is reported as an answer to id 7 and the
  // connection stays usable, as the requests below show. Messages whose envelope can't be read
  // close the connection instead.
  EXPECT_THAT(bad, StartsWith(R"({"type":"response","id":7,"result":{"type":"err","error":{"code":"badRequest","message":"invalid command: unknown variant `noSuchCommand`, expected one of `getStatus`, )"));
  EXPECT_THAT(bad, HasSubstr("`listAudioPrograms` at line 1 column "));
  // Ids are not compared: two requests with one id get two answers with it. A connection's
  // answers come back in the order they finish, so the client matches them by id.
  c->send(request(3, "getStatus"));
  c->send(request(3, "getSettings"));
  // Elements of a braced list are evaluated left to right, so the two reads happen one after the
  // other. The matcher ignores the order, since either command may finish first.
  const std::vector<std::string> answers = {response(*c, 3), response(*c, 3)};
  EXPECT_THAT(answers, UnorderedElementsAre(HasSubstr(R"("result":{"type":"ok","body":{"type":"status")"),
                                            HasSubstr(R"("result":{"type":"ok","body":{"type":"empty"}})")));

  // Covers text that is not JSON, JSON of the wrong shape, and ids that are negative, a string,
  // fractional or too large: 4294967296 is 2^32, one more than a 32-bit unsigned id can hold.
  for (const std::string text : {"hello", "[1,2,3]", R"({"id":-1})", R"({"id":"7","command":{"type":"getStatus"}})",
                                 R"({"id":4294967296,"command":{"type":"getStatus"}})", R"({"id":1.5})"}) {
    // A fresh connection for each text, because the expected close ends the one it was sent on.
    auto d = connect_ws();
    (void)d->read();
    d->send(text);
    EXPECT_EQ(d->read(), "close 1007 messages must be ClientMessage JSON") << text;
  }
  auto b = connect_ws();
  (void)b->read();
  // The flag applies to the writes that follow on this stream. The two bytes are refused for their
  // frame type, with 1003, before their content matters; unreadable text gets 1007.
  b->ws.binary(true);
  b->ws.write(asio::buffer(std::string("\x01\x02")));
  EXPECT_EQ(b->read(), "close 1003 binary messages are not supported");
}

// The orchestrator publishes a command's events before it answers: the client reads them
// before the reply, whichever of the writer's sources it polls first.
TEST_F(WsTest, ACommandsEventsComeBeforeItsReply) {
  answer_ = [this](const papi::Command& command) {
    // A connection's opening status frame also comes from a status request, so GetStatus is
    // answered without events. Otherwise extra openClip frames would upset the count of the first
    // round.
    if (command.is<papi::commands::GetStatus>()) return orchestrator::DispatchReply(status_body());
    for (int i = 0; i < 2; ++i) events_.publish(pstatus::DaemonEvent(pstatus::DaemonEvent::OpenClip{ClipId::generate()}));
    return orchestrator::DispatchReply(papi::ResponseBody(papi::bodies::Empty{}));
  };
  start();
  auto c = connect_ws();
  (void)c->read();
  // One round could pass by luck, since the order depends on which source the writer happens to
  // poll first; forty rounds make a wrong order likely to show.
  for (std::uint32_t id = 1; id <= 40; ++id) {
    c->send(request(id, "bookmark"));
    int events = 0;
    for (;;) {
      const auto f = c->read();
      if (f.starts_with(R"({"type":"event","event":{"type":"openClip",)")) {
        ++events;
        continue;
      }
      // Whatever is not an openClip event has to be exactly this round's reply, so a stray frame
      // or an answer with another id fails here.
      EXPECT_EQ(f, fmt::format(R"({{"type":"response","id":{},"result":{{"type":"ok","body":{{"type":"empty"}}}}}})", id));
      break;
    }
    // Fewer than two means an event came after the reply. It would then be counted in the next
    // round, so the test stops at the first bad one.
    ASSERT_EQ(events, 2) << "request " << id;
  }
}

TEST_F(WsTest, AQueuedCloseIsTheLastFrame) {
  start();
  auto c = connect_ws();
  (void)c->read();
  c->send("hello");
  // This command is valid and follows the malformed message at once. The next frame read must
  // still be the close, so no answer may slip in ahead of it.
  c->send(request(1, "getStatus"));
  EXPECT_EQ(c->read(), "close 1007 messages must be ClientMessage JSON");
}

TEST_F(WsTest, AudioLevelSubscriptions) {
  start();
  auto c = connect_ws();
  (void)c->read();
  const std::string empty_ok = R"("result":{"type":"ok","body":{"type":"empty"}})";
  // Unsubscribing without a subscription is not an error; it gets the same empty answer.
  c->send(request(1, "unsubscribeAudioLevels"));
  EXPECT_THAT(response(*c, 1), HasSubstr(empty_ok));
  c->send(request(2, "subscribeAudioLevels"));
  // The second subscribe is acknowledged but must not register with the desk again. The count is
  // read after both answers, when both commands have been handled.
  c->send(request(3, "subscribeAudioLevels"));
  EXPECT_THAT(response(*c, 2), HasSubstr(empty_ok));
  EXPECT_THAT(response(*c, 3), HasSubstr(empty_ok));
  EXPECT_EQ(desk_->subscriptions.load(), 1);
  // The writer takes the subscription from its own queue; give it the moment to.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto level = [](float peak) {
    return std::vector<pstatus::TrackLevel>{pstatus::TrackLevel{ovist_protocol::AudioTrackId{"mic"}, peak, -20.0f, false}};
  };
  desk_->publish(level(-1.0f));
  desk_->publish(level(-2.0f));
  int first = 0;
  int second = 0;
  // Reading goes on until the -2 batch turns up. By then the -1 batch must have been seen exactly
  // once: zero would mean a lost batch, two a doubled subscription.
  while (second == 0) {
    auto f = c->read();
    ASSERT_THAT(f, StartsWith(R"({"type":"event","event":{"type":"audioLevels",)"));
    // The key is part of the search text because the other level in each batch is -20, which a
    // bare "-2" would match. Leaving the number open at its end accepts both -1 and -1.0.
    if (f.find("\"peakDb\":-1") != std::string::npos) ++first;
    if (f.find("\"peakDb\":-2") != std::string::npos) ++second;
  }
  EXPECT_EQ(first, 1);
  c->send(request(4, "unsubscribeAudioLevels"));
  EXPECT_THAT(response(*c, 4), HasSubstr(empty_ok));
  // The answer may arrive before the writer has let go of its guard, so the release gets up to 50
  // times 10 ms, half a second.
  for (int i = 0; i < 50 && desk_->released.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(desk_->released.load(), 1);
}

TEST_F(WsTest, AfterTheOrchestratorStopsEveryCommandIsUnavailable) {
  start();
  auto c = connect_ws();
  (void)c->read();
  // The connection was opened earlier and survives this: its commands are still read and answered,
  // now with an error.
  stop_orchestrator();
  c->send(request(5, "getSettings"));
  EXPECT_THAT(response(*c, 5),
              HasSubstr(R"("error":{"code":"unavailable","message":"the recorder is shutting down"})"));
  // Level subscriptions are the exception to the test's name: they are accepted without the
  // orchestrator, so they still succeed.
  c->send(request(6, "subscribeAudioLevels"));
  EXPECT_THAT(response(*c, 6), HasSubstr(R"("type":"ok")"));
  // A connection opened now is dropped after the upgrade: its status request fails.
  auto late = connect_ws();
  // The upgrade itself went through, or connect_ws() could not have returned a client to read
  // from. What follows is a broken connection, with neither a status frame nor a close frame.
  EXPECT_THAT(late->read(), StartsWith("error"));
}

TEST_F(WsTest, ALaggingClientIsClosedAndOthersAreNot) {
  start();
  CapturedLog logs("trace");
  // The slow client's receive buffer is small, so the server's writes stall soon.
  auto slow = std::make_unique<WsClient>();
  // The socket is opened by hand so that its receive buffer can be shrunk before connecting; the
  // TCP window is negotiated during the connect, so a later change may have less effect.
  slow->ws.next_layer().open(tcp::v4());
  slow->ws.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
  slow->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_));
  slow->ws.handshake("127.0.0.1", with_token("/v1/ws"));
  (void)slow->read();
  auto fast = connect_ws();
  (void)fast->read();

  std::atomic<bool> reading{true};
  std::atomic<int> fast_events{0};
  // Reads on its own thread, as read() blocks while the main thread publishes. It leaves the loop
  // when the connection ends, which keeps the join below from waiting forever on a closed client.
  std::thread reader([&] {
    while (reading.load()) {
      auto f = fast->read();
      if (f.starts_with("close") || f.starts_with("error")) break;
      if (f.find("clipsDeleted") != std::string::npos) ++fast_events;
    }
  });
  // Large events fill the slow client's socket buffers soon; the publisher keeps within 200
  // events of what the fast client has read, so only the slow one falls 1024 behind.
  std::vector<ClipId> ids(200, ClipId::generate());
  // Well above the 1024 events a client may fall behind, because the socket buffers swallow some
  // events before the slow client's backlog starts to grow.
  const int total = 2500;
  for (int i = 0; i < total; ++i) {
    // Event 1000, for example, waits until the fast client has read at least 800. Each wait gives
    // up after 1000 times 5 ms, so a stuck reader ends in a failed count, not in a hang.
    for (int w = 0; w < 1000 && fast_events.load() + 200 < i; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    events_.publish(pstatus::DaemonEvent(pstatus::DaemonEvent::ClipsDeleted{ids}));
  }
  std::string last;
  for (;;) {
    // Event frames written before the close are still in the buffers and come first. They are JSON
    // objects, so the first text without a leading brace is the end of the connection.
    last = slow->read();
    if (!last.starts_with("{")) break;
  }
  EXPECT_EQ(last, "close 1013 client fell behind the event stream; reconnect");
  auto lines = logs.with("websocket client lagged; closing");
  // Exactly one line: the slow client was reported once and the fast one not at all.
  EXPECT_EQ(lines.size(), 1u);
  if (!lines.empty()) {
    EXPECT_THAT(lines[0], HasSubstr("WARN ovist_recorder::api::ws: websocket client lagged; closing missed="));
  }
  // The publisher may finish up to 200 events ahead of the fast client, so it gets up to 8 seconds
  // to catch up. The total must then match exactly, with no event lost.
  for (int i = 0; i < 400 && fast_events.load() < total; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fast_events.load(), total);
  // The flag has to be cleared before the request is sent. The reply wakes the blocked read, and
  // the loop then sees the flag; in the other order the reader could consume the reply and block
  // again, and the join would never return.
  reading.store(false);
  fast->send(request(9, "getStatus"));
  reader.join();
}

// Replies pile up for a client that sends commands and reads nothing; past the backlog limit it
// is dropped, while a reply larger than the limit on its own still reaches a reading client.
TEST_F(WsTest, AClientThatDoesNotReadIsDroppedPastItsBacklog) {
  // The limit is 64 KiB and each status reply below carries a 96 KiB name, so a single reply
  // already exceeds it. Both are set before start().
  limits_.ws_queued_bytes = 64u << 10;
  answer_ = [](const papi::Command&) {
    pstatus::RecorderStatus status;
    status.computer_name = std::string(96u << 10, 'n');
    return orchestrator::DispatchReply(papi::ResponseBody(papi::bodies::Status{status}));
  };
  start();
  CapturedLog logs("info");
  auto reading = connect_ws();
  (void)reading->read();
  // Nothing else is waiting for this client, so its one oversized reply must be delivered, not
  // counted as a backlog.
  reading->send(request(1, "getStatus"));
  EXPECT_THAT(response(*reading, 1), HasSubstr(R"("computerName":"nnnn)"));

  auto deaf = std::make_unique<WsClient>();
  deaf->ws.next_layer().open(tcp::v4());
  deaf->ws.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
  deaf->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_));
  deaf->ws.handshake("127.0.0.1", with_token("/v1/ws"));
  (void)deaf->read();
  // Commands go out without a single read until the server logs the drop. The ids start at 10, and
  // the limit of 2000 ends the loop if the drop never comes.
  int sent = 0;
  for (; sent < 2000; ++sent) {
    beast::error_code ec;
    deaf->ws.text(true);
    // The error code overload is used because the server may cut the connection during a write;
    // that ends the loop and is an expected outcome, not a thrown failure.
    deaf->ws.write(asio::buffer(request(static_cast<std::uint32_t>(sent + 10), "getStatus")), ec);
    if (ec) break;
    if (!logs.with("websocket client lagged; closing").empty()) break;
  }
  // A failed write can be noticed before the log line is there, so the line gets up to 5 seconds.
  for (int i = 0; i < 500 && logs.with("websocket client lagged; closing").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto lines = logs.with("websocket client lagged; closing");
  ASSERT_EQ(lines.size(), 1u) << "after " << sent << " commands";
  // The message is the same as for a client that missed events; the field tells them apart,
  // `queued=` for a reply backlog and `missed=` for the event stream.
  EXPECT_THAT(lines[0], HasSubstr("WARN ovist_recorder::api::ws: websocket client lagged; closing queued="));
  std::string last;
  // Replies that were already on their way are read and discarded until the connection reports its
  // end.
  do {
    last = deaf->read();
  } while (last.starts_with("{"));
  EXPECT_THAT(last, StartsWith("error")) << "dropped, without a close frame";

  // The client that does read keeps its connection through all this and still gets oversized
  // replies.
  reading->send(request(2, "getStatus"));
  EXPECT_THAT(response(*reading, 2), HasSubstr(R"({"type":"response","id":2,"result":{"type":"ok")"));
}

TEST_F(WsTest, ShutdownClosesEveryConnectionWith1001) {
  start();
  auto a = connect_ws();
  auto b = connect_ws();
  (void)a->read();
  (void)b->read();
  const auto began = std::chrono::steady_clock::now();
  // Only signals the shutdown. Both clients then read their close frame, which also completes the
  // close handshake on their side, so stop() has no connection left to wait for.
  set_shutdown();
  EXPECT_EQ(a->read(), "close 1001 daemon shutting down");
  EXPECT_EQ(b->read(), "close 1001 daemon shutting down");
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
}

TEST_F(WsTest, ShutdownDoesNotWaitForAClientThatNeverAnswersTheClose) {
  start();
  auto silent = connect_ws();
  (void)silent->read();
  // An idle keep-alive HTTP connection too.
  asio::io_context io;
  // Connects and never sends a byte, so the server holds a connection on which no request arrives.
  // Both sockets stay open until the test ends, so the server gets no help from a disconnect.
  tcp::socket idle(io);
  idle.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_));
  const auto began = std::chrono::steady_clock::now();
  stop();  // nobody reads `silent`, so its close handshake is never answered
  // The limit shows that the server gives up on the handshake by itself; a wait for the silent
  // client's answer would have no end.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
}

}  // namespace
}  // namespace ovist_recorder::testing
