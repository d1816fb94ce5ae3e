// The gateway connection and its reconnect loop against the stand-in's gateway, with the
// daemon's events, a real library, an orchestrator played by the test and a clock the test
// moves: the upgrade, commands and their replies, events and their loss, the closes and drops,
// the back-off, link changes and the shutdown.
#include "recorder/cloud/connector/gateway.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cloud_support.h"
#include "recorder/door/cloud_gateway.h"
#include "protocol/api/server_message.h"
#include "recorder/cloud/link/link_status.h"
#include "runtime/mpsc.h"
#include "runtime/time.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace api = ovist_protocol::api;
namespace st = ovist_protocol::status;
namespace connector = cloud::connector;
using namespace std::chrono_literals;
using ovist_runtime::Task;

TEST(GatewayUrl, TheSchemeBecomesItsWebSocketOneOnlyInLowerCase) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://h", "wss://h/v1/gateway"},
      {"http://127.0.0.1:5000", "ws://127.0.0.1:5000/v1/gateway"},
      {"HTTPS://h", "ws://HTTPS://h/v1/gateway"},
      {"cloud.example", "ws://cloud.example/v1/gateway"},
      {"https://h/", "wss://h//v1/gateway"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(connector::gateway_url(base), url) << base;
}

// Answers the orchestrator's requests with an empty body: `getStatus` once `status_open` holds,
// everything else at once; counts the commands the cloud sent.
Task<void> play_orchestrator(ovist_runtime::mpsc::Receiver<orchestrator::OrchestratorMessage> rx,
                             std::shared_ptr<std::atomic<int>> seen, std::shared_ptr<std::atomic<bool>> status_open) {
  const auto ex = co_await boost::asio::this_coro::executor;
  // The loop ends when the channel yields nothing more, which takes every sender to be gone.
  // TearDown relies on this when it joins the task.
  while (auto message = co_await rx.recv()) {
    auto* request = std::get_if<orchestrator::messages::Request>(&message->value);
    // Messages of other kinds are dropped without an answer and without being counted.
    if (!request) continue;
    // The full passes ask for the PC settings (and stop at the empty answer): not the cloud's.
    if (!request->command->is<api::commands::GetPcSettings>()) ++*seen;
    const bool gated = request->command->is<api::commands::GetStatus>();
    // Each answer runs in a task of its own, so a held getStatus does not keep the commands behind
    // it waiting. The reply slot and the flag are passed as parameters, not captured, because the
    // closure is a temporary that is gone before the coroutine resumes. A null flag means there is
    // no gate and the answer goes out at once.
    ovist_runtime::spawn(ex, [](orchestrator::ReplySlot reply, std::shared_ptr<std::atomic<bool>> open) -> Task<void> {
      while (open && !open->load()) co_await ovist_runtime::time::sleep(5ms);
      (void)reply.send(api::ResponseBody(api::bodies::Empty{}));
    }(std::move(request->reply), gated ? status_open : nullptr));
  }
}

// Fixture that plays both neighbours of the gateway loop: the orchestrator behind it and the owner
// that starts and stops it. A test calls start(), takes sessions from the test cloud by index, and
// moves clock_ to let back-offs and deadlines pass.
class CloudGateway : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    auto [tx, rx] = ovist_runtime::mpsc::channel<orchestrator::OrchestratorMessage>(16);
    orchestrator_.emplace(std::move(tx));
    player_ = rt_.spawn(play_orchestrator(std::move(rx), commands_, status_open_));
  }
  // The order matters. The loop and its door hold copies of the orchestrator handle, so the loop
  // has to end first; then the fixture's own handle goes, which closes the channel and lets the
  // player finish. Joining the player before that would wait on a receive that cannot end.
  void TearDown() override {
    stop();
    orchestrator_.reset();
    if (player_) (void)wait(player_->join());
  }

  // Starts the gateway loop on a handle linked to the stand-in.
  void start(bool linked = true) {
    // With `linked` false the handle starts without a link, so the loop has nothing to connect to
    // until the test calls set_link.
    make_handle(linked, {}, clock_);
    loop_ = rt_.spawn(connector::run(
        handle_, *orchestrator_,
        door::cloud_gateway_door(
            std::make_shared<const door::Answerers>(door::Answerers{.orchestrator = *orchestrator_, .cloud = handle_})),
        stop_.second));
  }
  // May be called twice: a test that checks the shutdown calls it itself, and TearDown calls it
  // again. The empty loop_ makes the second call do nothing.
  void stop() {
    if (!loop_) return;
    stop_.first.send(true);
    (void)wait(loop_->join());
    loop_.reset();
  }
  // Counts from zero over all connections the test cloud has accepted, so session(1) is the first
  // reconnect. On a timeout the failure is recorded and null comes back, which is why callers
  // assert on the pointer before using it.
  std::shared_ptr<GatewaySession> session(std::size_t n) {
    auto s = cloud_.wait_session(n, 30s);
    EXPECT_TRUE(s) << "no gateway session " << n;
    return s;
  }
  // Waits for the text frame that holds `part`.
  bool received(GatewaySession& s, const std::string& part) {
    // Looks through all text frames collected so far, not just the next one, so a frame that
    // arrived before the call also counts. It says nothing about order; a test that cares compares
    // positions itself.
    return s.wait_texts(
        [&](const std::vector<std::string>& texts) {
          return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
        },
        30s);
  }
  std::size_t lost(const ovist_runtime::testing::CapturedLog& log) {
    return log.with("WARN ovist_recorder::cloud::connector: cloud gateway connection lost").size();
  }
  // Waits for the `n`-th failure and the back-off sleep after it; the sleep's length.
  std::optional<cloud::Clock::duration> backoff_after(const ovist_runtime::testing::CapturedLog& log, std::size_t n) {
    // The log line comes first and the sleep after it, so both are awaited. Checking for a sleeper
    // alone could pick up a timer from before the failure, and moving the clock before the
    // back-off sleep has begun would not shorten that sleep.
    if (!eventually([&] { return lost(log) >= n; }) || !clock_->wait_sleepers(1)) return std::nullopt;
    return clock_->sleeps().back();
  }
  void emit(st::DaemonEvent event) { (void)events_.sender().send(std::move(event)); }
  // Builds an event whose frame grows with `n`, for tests that need to fill the connection
  // quickly.
  static st::DaemonEvent clips_deleted(std::size_t n) {
    std::vector<ClipId> ids(n);
    for (auto& id : ids) id = ClipId::generate();
    return st::DaemonEvent{st::DaemonEvent::ClipsDeleted{std::move(ids)}};
  }

  // Shared with the handle, so the loop's back-offs, deadlines and minute timer pass only when a
  // test advances it. The waits given in real seconds, such as 30s in wait_session, do not depend
  // on it.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(false);
  // Optional so that TearDown can drop this sender while the rest of the fixture still stands.
  std::optional<orchestrator::OrchestratorHandle> orchestrator_;
  std::optional<ovist_runtime::JoinHandle<void>> player_;
  std::optional<ovist_runtime::JoinHandle<void>> loop_;
  // Shared with the player task and atomic, because the test reads it while the runtime may be
  // adding to it.
  std::shared_ptr<std::atomic<int>> commands_ = std::make_shared<std::atomic<int>>(0);
  // Open by default, so getStatus is answered like any other command unless a test stores false.
  std::shared_ptr<std::atomic<bool>> status_open_ = std::make_shared<std::atomic<bool>>(true);
  std::pair<ovist_runtime::watch::Sender<bool>, ovist_runtime::watch::Receiver<bool>> stop_ =
      ovist_runtime::watch::channel(false);
};

TEST_F(CloudGateway, TheUpgradeCarriesTheBearerAloneAndTheLinkShowsConnected) {
  ovist_runtime::testing::CapturedLog log;
  start();
  auto s = session(0);
  ASSERT_TRUE(s);
  const auto& upgrade = s->upgrade();
  EXPECT_EQ(upgrade.target, "/v1/gateway");
  EXPECT_EQ(upgrade.header("authorization"), "Bearer " + handle_->link()->token);
  // An empty optional means the header was not sent at all, which is stricter than an empty value.
  EXPECT_EQ(upgrade.header("user-agent"), std::nullopt);
  EXPECT_EQ(upgrade.header("origin"), std::nullopt);
  EXPECT_EQ(upgrade.header("sec-websocket-protocol"), std::nullopt);
  EXPECT_EQ(upgrade.header("sec-websocket-version"), "13");

  // The test cloud can have the session before the client has handled the upgrade's answer, so the
  // connected state and the log line are polled for.
  ASSERT_TRUE(eventually([&] { return handle_->connected(); }));
  ASSERT_TRUE(eventually([&] {
    return !log.matching({" INFO ovist_recorder::cloud::connector: connected to the cloud gateway", "api=" + cloud_.url()}).empty();
  }));
  const auto events = published();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find(R"("connected":true)"), std::string::npos) << events.back();
  // The connect's full sync reported the capabilities.
  EXPECT_TRUE(cloud_.wait_requests("PATCH /v1/devices/me", 1, 30s));

  // The shutdown closes without a status, and nothing reconnects.
  stop();
  ASSERT_TRUE(s->wait_ended(30s));
  // The outer optional says that a close arrived, the inner one that it carried no status code. A
  // bare nullopt would compare against the outer one and mean that no close was seen, hence the
  // in_place construction.
  EXPECT_EQ(s->closed_with(), std::optional<std::optional<std::uint16_t>>(std::in_place, std::nullopt));
  EXPECT_EQ(cloud_.gateway_sessions(), 1u);
  EXPECT_FALSE(handle_->connected());
}

TEST_F(CloudGateway, CommandsAreAnsweredInFinishOrderAndBadFramesAreSkipped) {
  ovist_runtime::testing::CapturedLog log;
  start();
  auto s = session(0);
  ASSERT_TRUE(s);
  // The gate has to shut before the command goes out; otherwise getStatus could be answered first
  // and the order below would prove nothing.
  status_open_->store(false);
  s->send_text(R"({"id":1,"command":{"type":"getStatus"}})");
  s->send_text(R"({"id":2,"command":{"type":"listJobs"}})");
  // This reply arriving while getStatus is still held shows that commands run side by side. If
  // they were handled in turn, the wait would time out here.
  ASSERT_TRUE(received(*s, R"("id":2)"));
  status_open_->store(true);
  ASSERT_TRUE(received(*s, R"("id":1)"));
  auto texts = s->texts();
  const auto at = [&](std::string_view part) {
    return std::find_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  // Both iterators point into the same snapshot `texts`, which is what makes them comparable.
  EXPECT_LT(at(R"("id":2)"), at(R"("id":1)")) << "the quick command answers first";
  EXPECT_NE(std::find(texts.begin(), texts.end(), R"({"type":"response","id":2,"result":{"type":"ok","body":{"type":"empty"}}})"),
            texts.end());

  // An unknown command, a frame that is no message and a binary frame get nothing back.
  s->send_text(R"({"id":3,"command":{"type":"makeCoffee"}})");
  s->send_text("not json");
  s->send_binary("\x01\x02");
  // A good command after the bad frames serves as a marker: once its reply is in, the frames sent
  // before it have been read, and the absence of replies to them can be checked.
  s->send_text(R"({"id":4,"command":{"type":"listJobs"}})");
  ASSERT_TRUE(received(*s, R"("id":4)"));
  // The two are the unknown command and the text that is not JSON. The binary frame is skipped
  // without this warning.
  EXPECT_EQ(log.with("WARN ovist_recorder::cloud::connector: ignoring a malformed gateway frame").size(), 2u);
  const auto later = s->texts();
  EXPECT_TRUE(std::none_of(later.begin(), later.end(), [](const std::string& t) { return t.find(R"("id":3)") != std::string::npos; }));
  // getStatus once and listJobs twice. The player counts a command before it answers, so the
  // number is settled once the reply to id 4 has arrived.
  EXPECT_EQ(commands_->load(), 3);

  // Pings are answered at once; the connection is still the first.
  s->ping();
  EXPECT_TRUE(s->wait_pongs(1, 30s));
  EXPECT_EQ(cloud_.gateway_sessions(), 1u);
  EXPECT_EQ(lost(log), 0u);
}

// The cloud's commands go through the command routes: the link's own are answered without the
// orchestrator, and the audio-level subscriptions, which only a local client makes, are refused.
TEST_F(CloudGateway, TheLinksCommandsSkipTheOrchestratorAndLocalOnlyOnesAreRefused) {
  start();
  auto s = session(0);
  ASSERT_TRUE(s);
  // Taken as a baseline, since what matters is that neither command adds to it.
  const int before = commands_->load();
  s->send_text(R"({"id":5,"command":{"type":"getCloudLink"}})");
  s->send_text(R"({"id":6,"command":{"type":"subscribeAudioLevels"}})");
  ASSERT_TRUE(received(*s, R"("id":5)"));
  ASSERT_TRUE(received(*s, R"("id":6)"));
  const auto texts = s->texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    // Only the start of the reply is compared, because the rest holds the details of the link,
    // which differ from run to run.
    return t.starts_with(R"({"type":"response","id":5,"result":{"type":"ok","body":{"type":"cloudLink",)");
  })) << ::testing::PrintToString(texts);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      R"({"type":"response","id":6,"result":{"type":"err","error":{"code":"unavailable","message":"audio levels are only sent over the local WebSocket"}}})"),
            texts.end())
      << ::testing::PrintToString(texts);
  EXPECT_EQ(commands_->load(), before);
}

// The cloud's commands are held to the caps and checks of the local WebSocket's: a list past its
// cap, a frame far past the whole cap and a folder path holding a NUL are refused at the gateway,
// before any answerer sees them, and the connection goes on.
TEST_F(CloudGateway, CommandsPastTheirCapsAreRefusedAsLocallyAndNeverReachTheDoor) {
  start();
  auto s = session(0);
  ASSERT_TRUE(s);
  const int before = commands_->load();
  std::string ids;
  // One entry more than the cap of 10,000. The same id is repeated throughout, so the cap counts
  // the entries as sent and does not merge duplicates first.
  for (int i = 0; i < 10'001; ++i) ids += std::string(i ? "," : "") + R"("01900000-0000-7000-8000-000000000002")";
  s->send_text(R"({"id":8,"command":{"type":"deleteClips","clipIds":[)" + ids + "]}}");
  // In a raw string the escape stays as six plain characters, so the frame itself holds no NUL
  // byte. The NUL appears only once the JSON has been decoded, and that decoded path is what gets
  // refused.
  s->send_text(R"({"id":9,"command":{"type":"addGame","exePath":"/g/a.exe\u0000.lnk"}})");
  // Far past the whole cap, its id last; and as long without one, which gets nothing back.
  const std::string pad(8u << 20, 'x');
  // The id stands behind the padding, so the gateway must still find it at the far end of an
  // oversized frame to address its refusal.
  s->send_text(R"({"command":{"type":"getStatus","pad":")" + pad + R"("},"id":11})");
  s->send_text(R"({"command":{"type":"getStatus","pad":")" + pad + R"("}})");
  s->send_text(R"({"id":10,"command":{"type":"listJobs"}})");
  ASSERT_TRUE(received(*s, R"("id":8)"));
  ASSERT_TRUE(received(*s, R"("id":9)"));
  ASSERT_TRUE(received(*s, R"("id":11)"));
  ASSERT_TRUE(received(*s, R"("id":10)"));
  const auto texts = s->texts();
  for (const std::string expected : {
           R"({"type":"response","id":8,"result":{"type":"err","error":{"code":"badRequest","message":"invalid command: clipIds holds more than 10000 entries"}}})",
           R"({"type":"response","id":9,"result":{"type":"err","error":{"code":"badRequest","message":"invalid command: exePath must not contain a NUL character"}}})",
           R"({"type":"response","id":11,"result":{"type":"err","error":{"code":"badRequest","message":"invalid command: command is longer than 1048576 bytes"}}})",
       })
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << ::testing::PrintToString(texts);
  // Of the five frames, four are refused or dropped at the gateway, which leaves one for the
  // player to count.
  EXPECT_EQ(commands_->load(), before + 1) << "only listJobs reached the orchestrator";
  EXPECT_EQ(cloud_.gateway_sessions(), 1u) << "the connection is still the first";
}

TEST_F(CloudGateway, EventsAreForwardedAndALossIsReported) {
  ovist_runtime::testing::CapturedLog log;
  start();
  auto s = session(0);
  ASSERT_TRUE(s);
  // Waits until the loop reports the connection, so that the event below belongs to a running
  // session and not to the time before it.
  ASSERT_TRUE(eventually([&] { return !log.with("connected to the cloud gateway").empty(); }));
  emit(st::DaemonEvent{st::DaemonEvent::OpenClip{ClipId::generate()}});
  ASSERT_TRUE(received(*s, R"({"type":"event","event":{"type":"openClip")"));
  for (const auto& t : s->texts()) EXPECT_EQ(t.find("cloudLinkChanged"), std::string::npos) << "the announcement is not sent";

  // The stand-in stops reading: writes back up, the subscription falls behind.
  s->stall_reads(true);
  // Each of these frames holds 2,000 ids of 36 characters plus quotes and commas, about 78 KB, so
  // 400 of them come to some 31 MB. That is meant to outgrow the socket buffers and block the
  // writer; the 1,100 small events then pile up behind it.
  for (int i = 0; i < 400; ++i) emit(clips_deleted(2000));
  for (int i = 0; i < 1100; ++i) emit(st::DaemonEvent{st::DaemonEvent::OpenClip{ClipId::generate()}});
  // Known in advance so that this one event can be told from the hundreds before it. It is emitted
  // last, and its arrival shows that forwarding resumed after the gap.
  const auto last = ClipId::generate();
  emit(st::DaemonEvent{st::DaemonEvent::OpenClip{last}});
  s->stall_reads(false);
  ASSERT_TRUE(eventually([&] { return !log.with("cloud link fell behind the daemon's events").empty(); }, 60s));
  EXPECT_EQ(log.matching({" WARN ovist_recorder::cloud::connector: cloud link fell behind the daemon's events", "skipped="}).size(), 1u);
  EXPECT_TRUE(received(*s, last.to_string())) << "the events after the loss are forwarded";
  // Falling behind costs events but not the connection: no failure is logged and no back-off
  // starts.
  EXPECT_EQ(lost(log), 0u);
}

TEST_F(CloudGateway, FailuresBackOffUpToAMinuteAndALinkChangeCutsTheWait) {
  ovist_runtime::testing::CapturedLog log;
  const std::string token = cloud_.add_device(self_);
  start(false);
  // The first address is a local port where nobody listens, so each attempt fails without needing
  // the clock to move. The token is one the test cloud knows, so the link set later differs only
  // in that address.
  handle_->set_link(cloud::LinkState{fmt::format("http://127.0.0.1:{}", closed_port()), cloud_.url(), token});
  // The wait doubles from one second and is capped: after 32 s the next would be 64 s and becomes
  // 60 s. The second 60 shows that it stays there.
  const std::vector<std::string> waits{"1s", "2s", "4s", "8s", "16s", "32s", "60s", "60s"};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    auto slept = backoff_after(log, i + 1);
    ASSERT_TRUE(slept) << i;
    const auto line = log.with("cloud gateway connection lost")[i];
    EXPECT_NE(line.find("retry_in=" + waits[i]), std::string::npos) << line;
    EXPECT_NE(line.find("err="), std::string::npos) << line;
    EXPECT_EQ(*slept, std::chrono::seconds(std::stoi(waits[i]))) << line;
    // The last wait is left running, so the connection below can only come from the link change
    // and not from the clock.
    if (i + 1 < waits.size()) clock_->advance(*slept);
  }
  // In the last 60 s wait, a working link connects at once.
  handle_->set_link(cloud::LinkState{cloud_.url(), cloud_.url(), token});
  auto s = session(0);
  ASSERT_TRUE(s);
  EXPECT_TRUE(eventually([&] { return handle_->connected(); }));
  EXPECT_FALSE(handle_->link()->token.empty());
  // The token was used in links throughout, for failed and successful attempts alike, and must not
  // show up in any log line.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(CloudGateway, CloudClosesDropsAndRefusalsAreFailuresAndUnlinkingEndsQuietly) {
  ovist_runtime::testing::CapturedLog log;
  start();
  auto first = session(0);
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return handle_->connected(); }));
  (void)published();

  // Status 1000 is the normal closure, yet it still counts as a failure here: the loop backs off
  // and reconnects.
  first->close(1000, "bye");
  auto slept = backoff_after(log, 1);
  ASSERT_TRUE(slept);
  EXPECT_EQ(*slept, 1s);
  EXPECT_EQ(log.matching({"cloud gateway connection lost", "closed by the cloud: ", "1000", "retry_in=1s"}).size(), 1u)
      << log.with("connection lost").back();
  // The session's end shows as a link that is not connected.
  EXPECT_FALSE(handle_->connected());
  const auto events = published();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find(R"("connected":false)"), std::string::npos);

  clock_->advance(1s);
  auto second = session(1);
  ASSERT_TRUE(second);
  // A close without a status is logged as "None". The wait is now 2 s, so a short session that did
  // connect does not put the back-off back to 1 s.
  second->close(std::nullopt);
  ASSERT_TRUE(backoff_after(log, 2));
  EXPECT_EQ(log.matching({"closed by the cloud: None", "retry_in=2s"}).size(), 1u);

  clock_->advance(2s);
  auto third = session(2);
  ASSERT_TRUE(third);
  // Cuts the connection without a close, which is reported with a text of its own and not as
  // closed by the cloud.
  third->drop();
  ASSERT_TRUE(backoff_after(log, 3));
  EXPECT_EQ(log.matching({"err=\"connection closed\"", "retry_in=4s"}).size(), 1u) << log.with("connection lost").back();

  // Set before the clock moves, because the retry starts as soon as the 4 s have passed. The same
  // holds for the stall further down.
  cloud_.refuse_upgrades(503);
  clock_->advance(4s);
  ASSERT_TRUE(backoff_after(log, 4));
  EXPECT_EQ(log.matching({"the gateway refused the upgrade: 503 Service Unavailable", "retry_in=8s"}).size(), 1u);
  cloud_.refuse_upgrades(std::nullopt);

  // A stalled upgrade fails after 30 s of the cloud's clock.
  cloud_.stall_upgrades(true);
  clock_->advance(8s);
  // Three sessions, one refused upgrade and the stalled one make five requests. Only then is the
  // sleeper awaited below the deadline of this attempt and no longer the back-off.
  ASSERT_TRUE(eventually([&] { return cloud_.requests("GET /v1/gateway").size() >= 5; }));
  ASSERT_TRUE(clock_->wait_sleepers(1));
  clock_->advance(30s);
  ASSERT_TRUE(backoff_after(log, 5));
  EXPECT_EQ(log.matching({"the cloud gateway did not answer within 30 s", "retry_in=16s"}).size(), 1u);
  cloud_.stall_upgrades(false);

  // A new token connects at once; unlinking closes without a status and nothing reconnects.
  const auto token = cloud_.add_device(self_);
  // The loop is inside its 16 s wait and the clock is not moved, so the fourth session can only
  // come from the new link.
  handle_->set_link(cloud::LinkState{cloud_.url(), cloud_.url(), token});
  auto fourth = session(3);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->upgrade().header("authorization"), "Bearer " + token);
  ASSERT_TRUE(eventually([&] { return handle_->connected(); }));
  const auto sessions = cloud_.gateway_sessions();
  handle_->set_link(std::nullopt);
  ASSERT_TRUE(fourth->wait_ended(30s));
  EXPECT_EQ(fourth->closed_with(), std::optional<std::optional<std::uint16_t>>(std::in_place, std::nullopt));
  ASSERT_TRUE(eventually([&] { return !handle_->connected(); }));
  ASSERT_TRUE(eventually([&] {
    const auto e = published();
    return std::any_of(e.begin(), e.end(), [](const std::string& t) { return t.find(R"("type":"unlinked")") != std::string::npos; });
  }));
  // Twice the longest back-off, followed by a short real pause in which a wrong reconnect would
  // have time to show up in the session count.
  clock_->advance(120s);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(cloud_.gateway_sessions(), sessions);
  // Still the five failures from above: unlinking is not logged as a lost connection.
  EXPECT_EQ(lost(log), 5u);
}

TEST_F(CloudGateway, ATokenThatIsNoHeaderValueOrPlainHttpToAnotherHostNeverConnects) {
  make_handle(false);
  auto link_watch = handle_->watch_link();
  auto shutdown = stop_.second;
  // Calls a single connection attempt directly, without the loop, so its error can be compared as
  // returned. The two watch receivers are passed by pointer; they live in the test body, which
  // waits here until the attempt has finished.
  const auto attempt = [&](cloud::LinkState link) {
    return wait([](std::shared_ptr<cloud::CloudHandle> h, orchestrator::OrchestratorHandle o, cloud::LinkState l,
                   ovist_runtime::watch::Receiver<std::optional<cloud::LinkState>>* w,
                   ovist_runtime::watch::Receiver<bool>* s) -> Task<connector::SessionResult> {
      auto routes =
          door::cloud_gateway_door(std::make_shared<const door::Answerers>(door::Answerers{.orchestrator = o, .cloud = h}));
      co_return co_await connector::connect_and_serve(h, o, std::move(routes), l, *w, *s);
    }(handle_, *orchestrator_, std::move(link), &link_watch, &shutdown));
  };
  // A line feed would end the header early, and the second token holds bytes outside ASCII. Both
  // are refused before a connection is made.
  for (const char* token : {"line\nfeed", "caf\xC3\xA9"}) {
    auto got = attempt(cloud::LinkState{cloud_.url(), cloud_.url(), token});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "the device token is not a valid header value");
  }
  auto plain = attempt(cloud::LinkState{"http://cloud.example", "http://cloud.example", "t"});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "refusing to send the device token over plain http to cloud.example");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudGateway, EachMinuteOfTheSessionRunsAFullSync) {
  start();
  auto s = session(0);
  ASSERT_TRUE(s);
  ASSERT_TRUE(cloud_.wait_requests("PATCH /v1/devices/me", 1, 30s));
  std::optional<std::string> mark = "1";
  // Marks the role as not yet reported, so the next full sync has a device report to send and can
  // be seen from outside.
  ok(lib().set_meta("cloud_role_dirty", mark));
  // The minute timer has to be sleeping before the clock moves. Then 59 s must leave it asleep,
  // and one more second completes the minute.
  ASSERT_TRUE(clock_->wait_sleepers(1));
  clock_->advance(59s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cloud_.requests("PATCH /v1/devices/me").size(), 1u);
  clock_->advance(1s);
  ASSERT_TRUE(cloud_.wait_requests("PATCH /v1/devices/me", 2, 30s));
  EXPECT_EQ(cloud_.requests("PATCH /v1/devices/me")[1].body, R"({"name":null,"role":"recorder"})");

  // The role wake-up runs a report at once; a recorded change goes up at once.
  handle_->set_role(ovist_protocol::settings::DeviceRole::storage_box);
  ok(lib().set_meta("cloud_role_dirty", mark));
  // The clock stands still from here on, so the third report must come from this wake-up and not
  // from the minute timer.
  handle_->role_wake().notify_one();
  ASSERT_TRUE(cloud_.wait_requests("PATCH /v1/devices/me", 3, 30s));
  EXPECT_EQ(cloud_.requests("PATCH /v1/devices/me")[2].body, R"({"name":null,"role":"storageBox"})");
  lib().changes().wake().notify_one();
  record_change();
  lib().changes().wake().notify_one();
  ASSERT_TRUE(cloud_.wait_requests("POST /v1/sync/changes", 1, 30s));
}

}  // namespace
}  // namespace ovist_recorder::testing
