// The command routes: every command reaches the answerer its row names, local or from the cloud;
// the audio-level subscriptions are refused from the cloud with their text; a command that must
// see earlier changes waits for the orchestrator's turn, and the others do not.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "backend_twin.h"
#include "recorder/commands/routes.h"
#include "recorder/door/door.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace ovist_recorder::testing {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace pl = ovist_protocol::library;
using commands::Answerer;
using door::Caller;
using ovist_runtime::Task;

// Who answers each command, as the recorder documents it.
const std::map<std::string, Answerer, std::less<>>& documented() {
  // Built once, on first use. std::less<> lets find() take a string_view without making a string
  // for each lookup. Only the exceptions are listed here.
  static const std::map<std::string, Answerer, std::less<>> table = [] {
    std::map<std::string, Answerer, std::less<>> t;
    for (const char* tag :
         {"servePlayback", "playbackSignal", "relayPlayback", "stopPlayback", "uploadDiagnostics", "linkCloud",
          "unlinkCloud", "getCloudLink", "syncCatalog"})
      t[tag] = Answerer::cloud_side;
    for (const char* tag : {"getCorvaneLink", "linkCorvane", "unlinkCorvane"}) t[tag] = Answerer::corvane;
    for (const char* tag : {"listInstalledGames", "addGame", "removeAddedGame"}) t[tag] = Answerer::installed_games;
    for (const char* tag : {"subscribeAudioLevels", "unsubscribeAudioLevels"}) t[tag] = Answerer::local_only;
    for (const char* tag : {"startAudioTest", "stopAudioTest"}) t[tag] = Answerer::audio_desk;
    t["listAudioPrograms"] = Answerer::audio_programs;
    for (const char* tag : {"getCaptureDevices", "listMonitors"}) t[tag] = Answerer::capture_listings;
    return t;
  }();
  return table;
}

// A tag without a row is expected at the orchestrator, so a new command that is answered elsewhere
// fails the route test until it gets its row.
Answerer documented_answerer(std::string_view tag) {
  const auto it = documented().find(tag);
  return it == documented().end() ? Answerer::orchestrator : it->second;
}

// One command of every kind, as decoded from an empty body.
std::vector<api::Command> every_command() {
  std::vector<api::Command> all;
  // The fold adds one default-made command for each index of the variant, in the variant's order,
  // so a newly added kind is covered without touching this test.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (all.emplace_back(std::variant_alternative_t<I, api::Command::Variants>{}), ...);
  }(std::make_index_sequence<api::kCommandCount>{});
  return all;
}

// An orchestrator that notes the tags it is asked and answers each with an empty body; while
// held it answers nothing, as one busy with an earlier command.
class StandInOrchestrator {
 public:
  explicit StandInOrchestrator(ovist_runtime::Runtime& rt) {
    auto [tx, rx] = ovist_runtime::mpsc::channel<orchestrator::OrchestratorMessage>(orchestrator::kRequestCapacity);
    handle_.emplace(std::move(tx));
    // The task gets its own shares of seen_ and held_, so they stay valid for it even if it runs
    // on after this object is destroyed.
    task_.emplace(rt.spawn(serve(std::move(rx), seen_, held_)));
  }
  ~StandInOrchestrator() {
    // The order matters: a task that is still held would go on sleeping and never get back to
    // recv(). Once it is let go and the last handle is dropped, the channel closes, recv() comes
    // back empty and the loop ends.
    held_->store(false);
    handle_.reset();
  }
  const orchestrator::OrchestratorHandle& handle() const { return *handle_; }
  // Returns a copy made under the lock, because the task writes the tags from a runtime thread.
  // Repeated tags are kept, so a count can show that one more request has come in.
  std::multiset<std::string> seen() const {
    std::lock_guard lock(seen_->m);
    return seen_->tags;
  }
  // Holding stops the answers, not the queue: senders can still put messages in until the channel
  // is full.
  void hold(bool on) { held_->store(on); }

 private:
  struct Seen {
    mutable std::mutex m;
    std::multiset<std::string> tags;
  };
  static Task<void> serve(ovist_runtime::mpsc::Receiver<orchestrator::OrchestratorMessage> rx,
                          std::shared_ptr<Seen> seen, std::shared_ptr<std::atomic<bool>> held) {
    // The message is taken first and then kept until the hold ends, checked every 2 ms. Later
    // messages wait behind it in the channel, so they are answered in the order they came.
    while (auto message = co_await rx.recv()) {
      while (held->load()) co_await ovist_runtime::time::sleep(std::chrono::milliseconds(2));
      // A Turn is answered but leaves no tag, so a command that merely waits for its turn is not
      // mistaken for one the orchestrator answered.
      if (auto* request = std::get_if<orchestrator::messages::Request>(&message->value)) {
        {
          // The tag is noted before the reply goes out, so whoever has the reply can already see
          // the tag. The inner block frees the lock before sending.
          std::lock_guard lock(seen->m);
          seen->tags.emplace(request->command->tag());
        }
        (void)request->reply.send(api::ResponseBody(api::bodies::Empty{}));
      } else if (auto* turn = std::get_if<orchestrator::messages::Turn>(&message->value)) {
        (void)turn->done.send(std::monostate{});
      }
    }
  }
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<orchestrator::OrchestratorHandle> handle_;
  std::optional<ovist_runtime::JoinHandle<void>> task_;
};

class CommandRoutes : public ::testing::Test {
 protected:
  template <class T>
  T wait(Task<T> task) {
    return rt_.block_on(std::move(task));
  }
  orchestrator::DispatchReply request(Caller caller, api::Command command) {
    return wait(door::request(answerers_, caller, std::move(command)));
  }
  // Puts both outcomes into one string: an empty body reads "ok empty", a refusal reads as its
  // message alone.
  static std::string text(const orchestrator::DispatchReply& reply) {
    return reply ? std::string("ok ") + std::string(reply->tag()) : reply.error().to_api_error().message;
  }

  ovist_runtime::Runtime rt_{ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  StandInOrchestrator orchestrator_{rt_};
  std::shared_ptr<BackendTwin> backend_ = std::make_shared<BackendTwin>();
  // Only the orchestrator and the media backend: every other answerer is missing from this run.
  door::Answerers answerers_{.orchestrator = orchestrator_.handle(), .backend = backend_};
};

TEST_F(CommandRoutes, EveryCommandReachesItsDocumentedAnswerer) {
  for (const auto caller : {Caller::local, Caller::cloud}) {
    for (auto& command : every_command()) {
      const std::string tag(command.tag());
      const auto want = documented_answerer(tag);
      EXPECT_EQ(commands::answerer_of(command), want) << tag;
      const auto before = orchestrator_.seen().count(tag);
      const auto reply = request(caller, command);
      const bool reached = orchestrator_.seen().count(tag) > before;
      EXPECT_EQ(reached, want == Answerer::orchestrator) << tag;
      // The missing answerers differ in their texts: without an audio desk the recorder is said to
      // be shutting down, while the default branch expects a text with the command's tag. The
      // listings succeed because the backend twin is present.
      switch (want) {
        case Answerer::orchestrator:
          EXPECT_EQ(text(reply), "ok empty") << tag;
          break;
        case Answerer::capture_listings:
          EXPECT_EQ(text(reply), tag == "listMonitors" ? "ok monitors" : "ok captureDevices") << tag;
          break;
        case Answerer::audio_desk:
          EXPECT_EQ(text(reply), "the recorder is shutting down") << tag;
          break;
        case Answerer::local_only:
          // This path refuses the local caller as well, with the same text, because both callers
          // go through door::request here.
          EXPECT_EQ(reply.error(), api::CommandError::unavailable("audio levels are only sent over the local WebSocket"))
              << tag;
          break;
        default:
          EXPECT_EQ(reply.error(), api::CommandError::unavailable("`" + tag + "` is not available in this build yet"))
              << tag;
      }
    }
  }
}

TEST_F(CommandRoutes, CopiesTheCloudCarriesGoToTheCloudSide) {
  const auto clip = ovist_protocol::ClipId::generate();
  const auto pc = ovist_protocol::DeviceId::generate();
  const auto other = ovist_protocol::DeviceId::generate();
  const auto volume = ovist_protocol::VolumeId::generate();
  const auto here = pl::PlacementLocation::device(pc, volume);
  const auto there = pl::PlacementLocation::device(other, volume);
  // Without with_transfer the transfer id stays empty. That field alone can change who answers.
  const auto change = [&](pl::PlacementLocation from, pl::PlacementLocation to, bool with_transfer = false) {
    cmd::PlacementChange c{clip, std::move(from), std::move(to), std::nullopt};
    if (with_transfer) c.transfer_id = ovist_protocol::TransferId::generate();
    return c;
  };
  struct Case {
    api::Command command;
    Answerer want;
  };
  // The route follows the two ends of the change. From here to there the device differs, so the
  // cloud side carries it; with another volume on the same PC, or the cloud as target, it stays
  // with the orchestrator. The last row is again here to there, but its transfer id sends it to
  // the orchestrator. For a removal, only the cloud copy goes to the cloud side.
  const Case cases[] = {
      {cmd::RemovePlacement{clip, pl::PlacementLocation::cloud()}, Answerer::cloud_side},
      {cmd::RemovePlacement{clip, here}, Answerer::orchestrator},
      {cmd::RemovePlacement{clip, there}, Answerer::orchestrator},
      {cmd::CopyPlacement{change(here, there)}, Answerer::cloud_side},
      {cmd::MovePlacement{change(there, here)}, Answerer::cloud_side},
      {cmd::CopyPlacement{change(here, pl::PlacementLocation::device(pc, ovist_protocol::VolumeId::generate()))},
       Answerer::orchestrator},
      {cmd::CopyPlacement{change(here, pl::PlacementLocation::cloud())}, Answerer::orchestrator},
      {cmd::MovePlacement{change(here, there, true)}, Answerer::orchestrator},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::answerer_of(c.command), c.want) << c.command.tag();
}

TEST_F(CommandRoutes, ACommandThatReadsEarlierChangesWaitsForTheOrchestratorsTurn) {
  // The orchestrator is busy with an earlier command.
  orchestrator_.hold(true);
  const auto clip = ovist_protocol::ClipId::generate();
  // send hands the command over and returns something to receive the reply from. door::request
  // would wait for the reply here and never return, since the hold is lifted further down on this
  // same thread.
  auto earlier = wait(door::send(answerers_, Caller::local, cmd::UpdateClip{}));
  ASSERT_TRUE(earlier);
  // This goes to the cloud side, not to the orchestrator, but it must still queue for a turn
  // behind the update.
  auto removal = wait(door::send(answerers_, Caller::cloud, cmd::RemovePlacement{clip, pl::PlacementLocation::cloud()}));
  ASSERT_TRUE(removal);
  // A link query does not wait.
  EXPECT_EQ(request(Caller::cloud, cmd::GetCloudLink{}).error(),
            api::CommandError::unavailable("`getCloudLink` is not available in this build yet"));
  // Gives a removal that wrongly skipped its turn the time to answer, so that the check below can
  // catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removal->try_recv().has_value()) << "answered before the earlier command";
  orchestrator_.hold(false);
  EXPECT_EQ(text(wait(orchestrator::await_reply(std::move(earlier)))), "ok empty");
  // Once the turn has come, the removal goes on to the cloud side, which is absent in this run,
  // hence this text and not "ok empty".
  EXPECT_EQ(wait(orchestrator::await_reply(std::move(removal))).error(),
            api::CommandError::unavailable("`removePlacement` is not available in this build yet"));
}

TEST_F(CommandRoutes, AStoppedOrchestratorAnswersShuttingDownForWhatNeedsIt) {
  // The receiver is destroyed when the lambda returns, so the handle that comes out belongs to a
  // closed channel, as after the orchestrator has stopped.
  door::Answerers stopped{.orchestrator = [] {
                                auto [tx, rx] = ovist_runtime::mpsc::channel<orchestrator::OrchestratorMessage>(1);
                                return orchestrator::OrchestratorHandle(std::move(tx));
                              }(),
                              .backend = backend_};
  const auto shutting = api::CommandError::unavailable("the recorder is shutting down");
  EXPECT_EQ(wait(door::request(stopped, Caller::local, cmd::GetStatus{})).error(), shutting);
  // The cloud side is absent here too, yet the answer is that of the shutdown: the turn is asked
  // for before the answerer is looked at.
  EXPECT_EQ(wait(door::request(stopped, Caller::cloud,
                                   cmd::RemovePlacement{ovist_protocol::ClipId::generate(), pl::PlacementLocation::cloud()}))
                .error(),
            shutting);
  // A listing waits for its turn too; the link's own commands do not need the orchestrator.
  EXPECT_EQ(wait(door::request(stopped, Caller::local, cmd::ListMonitors{})).error(), shutting);
  // The backend is present and could have answered, so a count of 0 shows that the failed turn
  // ended the command before it got there.
  EXPECT_EQ(backend_->listings(), 0u);
  EXPECT_EQ(wait(door::request(stopped, Caller::cloud, cmd::GetCloudLink{})).error(),
            api::CommandError::unavailable("`getCloudLink` is not available in this build yet"));
}

}  // namespace
}  // namespace ovist_recorder::testing
