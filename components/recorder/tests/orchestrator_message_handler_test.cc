// Message handling through the spawned orchestrator: listings answered by tasks of their own,
// derivative queries, and the inputs' branches.
#include <gtest/gtest.h>

#include "orchestrator_support.h"

namespace ovist_recorder::testing {
namespace {

namespace cmd = api::commands;
namespace jobs = ovist_protocol::jobs;
using ovist_runtime::Task;

// The orchestrator runs as a task of its own here. Tests reach it by a command through the routes,
// by a message straight into its channel, or through the input channels.
class MessageHandlerTest : public OrchestratorTest {
 protected:
  template <class M>
  void post(M message) {
    orch::OrchestratorMessage m{std::move(message)};
    // The coroutine takes the handle and the message as parameters, which live in its frame;
    // captures would live in the lambda object. The pointer stays valid because wait() returns
    // only after the coroutine is done.
    wait([](const orch::OrchestratorHandle* h, orch::OrchestratorMessage msg) -> Task<bool> {
      auto sent = co_await h->sender().send(std::move(msg));
      co_return sent.has_value();
    }(&*handle_, std::move(m)));
  }
  // Sends a one-shot reply channel along with the question and waits on the other end. The answer
  // needs a turn of the loop, so the tests also use this to see that the loop still takes
  // messages. A sender dropped without an answer reads as false.
  bool derivatives_pending(jobs::DerivativeOwner owner) {
    auto slot = ovist_runtime::oneshot::channel<bool>();
    post(orch::messages::DerivativesPending{std::move(owner), std::move(slot.first)});
    auto rx = std::move(slot.second);
    return wait([](ovist_runtime::oneshot::Receiver<bool>* r) -> Task<bool> {
      auto got = co_await r->recv();
      co_return got && *got;
    }(&rx));
  }
};

TEST_F(MessageHandlerTest, ListingsAnswerFromTheBackendWithoutHoldingTheLoop) {
  ovist_protocol::status::MonitorInfo screen;
  screen.id = "screen-1";
  backend_->devices.monitors.push_back(screen);
  start();
  backend_->hold_listings();
  // Spawned and not waited for, since the reply cannot come before the listings are released
  // below.
  auto slow = rt_.spawn(door::request(*routes_, door::Caller::local, api::Command(cmd::GetCaptureDevices{})));
  // Waits until the listing has really reached the backend. Otherwise the next query could be
  // served before the listing began and would prove nothing.
  ASSERT_TRUE(eventually_holds([&] { return backend_->listings() == 1; }));
  // The loop goes on serving while the listing waits.
  EXPECT_FALSE(derivatives_pending(jobs::DerivativeOwner{jobs::DerivativeOwner::Clip{ClipId::generate()}}));
  // The later query was answered while the earlier command is still open, so the two did not run
  // in turn.
  EXPECT_FALSE(slow.is_finished());
  backend_->release_listings();
  auto answer = wait([](ovist_runtime::JoinHandle<orch::DispatchReply>* h) -> Task<orch::DispatchReply> {
    auto r = co_await h->join();
    // A failed join becomes an error reply, so the assertion below fails with it instead of
    // reading an empty result.
    co_return r ? std::move(*r) : orch::DispatchReply(std::unexpected(api::CommandError::internal("join")));
  }(&slow));
  ASSERT_TRUE(answer);
  const auto* devices = answer->get<api::bodies::CaptureDevices>();
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->devices.monitors.size(), 1u);

  auto monitors = request(api::Command(cmd::ListMonitors{}));
  ASSERT_TRUE(monitors);
  ASSERT_TRUE(monitors->get<api::bodies::Monitors>());
  EXPECT_EQ(monitors->get<api::bodies::Monitors>()->monitors[0].id, "screen-1");
}

TEST_F(MessageHandlerTest, FailingListingAnswersUnavailableWithItsText) {
  // Both listing commands meet the same backend error, and its text must reach the caller
  // unchanged.
  backend_->listing_error = media::MediaError::other("the device probe failed: no display");
  start();
  for (auto command : {api::Command(cmd::GetCaptureDevices{}), api::Command(cmd::ListMonitors{})}) {
    auto reply = request(command);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), api::CommandError::unavailable("the device probe failed: no display"));
  }
  // The loop serves on.
  EXPECT_FALSE(derivatives_pending(jobs::DerivativeOwner{jobs::DerivativeOwner::Clip{ClipId::generate()}}));
}

TEST_F(MessageHandlerTest, CommandsOfFamiliesNotBuiltAnswerUnavailable) {
  start();
  struct Case {
    api::Command command;
    std::string text;
  };
  // The quoted name in the text is the command's name on the wire, not its C++ type.
  const std::vector<Case> cases{
      {api::Command(cmd::StopPlayback{}), "`stopPlayback` is not available in this build yet"},
      {api::Command(cmd::GetCorvaneLink{}), "`getCorvaneLink` is not available in this build yet"},
  };
  for (const auto& c : cases) {
    auto reply = request(c.command);
    ASSERT_FALSE(reply) << c.text;
    EXPECT_EQ(reply.error(), api::CommandError::unavailable(c.text));
  }
}

TEST_F(MessageHandlerTest, GameChangesAndPresenceAreLogged) {
  // Capturing starts before the orchestrator does, so no line it writes can be missed.
  CapturedLog log("trace");
  start();
  orch::GameStarted started;
  started.game = ovist_protocol::games::GameRef{ovist_protocol::GameId{"cs2"}, "Counter-Strike 2"};
  started.exe = "cs2";
  started.pid = 4242;
  wait(inputs_->games.send(orch::GameChange{started}));
  wait(inputs_->presence.send(presence::Presence{presence::Active{std::string("CS2")}}));
  wait(inputs_->games.send(orch::GameChange{orch::GameStopped{started.game}}));
  // The inputs are served from a random start, so their order across channels is not fixed.
  ASSERT_TRUE(eventually_holds([&] { return !log.with("game stopped").empty() && !log.with("presence changed").empty(); }));
  // The whole line is matched, with level and module. It names the game by id, cs2, and not by its
  // title.
  EXPECT_EQ(log.with(" INFO ovist_recorder::orchestrator::capture: game started game=cs2 pid=4242").size(), 1u);
  EXPECT_EQ(log.with("presence changed").size(), 1u);
  EXPECT_EQ(log.with("game stopped game=cs2").size(), 1u);
}

}  // namespace
}  // namespace ovist_recorder::testing
