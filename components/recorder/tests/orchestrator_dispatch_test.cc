// Command dispatch: the storage box's guard and the rows it reads, the refusals of commands other components answer,
// the placeholder of families not built yet, and how library failures reach the client.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <utility>

#include "orchestrator_state_support.h"
#include "recorder/commands/command_errors.h"
#include "recorder/commands/routes.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_recorder::testing {
namespace {

using api::ErrorCode;
using ovist_protocol::status::BufferState;

// Expected errors are built whole, so one comparison covers both the code and the text the client
// sees.
api::ApiError err(ErrorCode code, std::string message) { return {code, std::move(message)}; }

class DispatchTest : public StateTest {};

TEST_F(DispatchTest, AStorageBoxRefusesTheSevenCaptureCommandsAndNothingElse) {
  // Setting a receiving state in the dependencies is what makes this recorder a storage box.
  build([](orch::OrchestratorDeps& d) { d.receiving = BufferState::open; });
  const api::Command capture[] = {cmd::StartSession{}, cmd::StopSession{}, cmd::PauseBuffer{}, cmd::ResumeBuffer{},
                                  cmd::Bookmark{},     cmd::SaveReplay{30}, cmd::QuickCut{}};
  for (const auto& c : capture)
    EXPECT_EQ(refused(c), err(ErrorCode::conflict, "this PC is a storage box; it doesn't record")) << c.tag();
  EXPECT_EQ(answered(cmd::PauseUploads{}).serialize(), R"({"type":"empty"})");
  EXPECT_EQ(answered(cmd::ResumeUploads{}).serialize(), R"({"type":"empty"})");
  EXPECT_TRUE(answered(cmd::GetStatus{}).is<api::bodies::Status>());
  // Other commands reach their answers on a box too.
  const auto unknown = ovist_protocol::TransferId::generate();
  // The id was just generated, so no transfer has it. Getting not_found instead of the box's
  // conflict shows the command went past the guard to its own handler.
  EXPECT_EQ(refused(cmd::CancelTransfer{unknown}),
            err(ErrorCode::not_found, "transfer " + unknown.to_string() + " does not exist"));
  build();
  // A recorder that is no box refuses this with the same code, conflict, so only the text tells
  // the two refusals apart.
  EXPECT_EQ(refused(cmd::StopSession{}), err(ErrorCode::conflict, "no session is recording"));
}

// The rows that record against what a box refuses as recording work: every command, with its
// default members, on a box of its own.
TEST_F(DispatchTest, ABoxRefusesAsRecordingWorkTheCommandsOfTheRowsThatRecordAndNoOther) {
  // Written out by hand instead of taken from the routes, so a row whose records flag changes
  // fails here until this list agrees.
  const std::set<std::string, std::less<>> recording = {"startSession", "stopSession", "pauseBuffer", "resumeBuffer",
                                                        "bookmark",     "saveReplay",  "quickCut"};
  const auto box = err(ErrorCode::conflict, "this PC is a storage box; it doesn't record");
  std::vector<api::Command> every;
  // Expands over the indexes of the command variant and adds one default-built command per
  // alternative. A command added to the variant is therefore covered without touching this test,
  // provided it can be built without arguments.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (every.emplace_back(std::variant_alternative_t<I, api::Command::Variants>{}), ...);
  }(std::make_index_sequence<api::kCommandCount>{});
  for (const auto& command : every) {
    const std::string tag(command.tag());
    const bool records = ::ovist_recorder::commands::route_of(command).records;
    EXPECT_EQ(records, recording.contains(tag)) << tag;
    // Each command gets a fresh box, so what one command changes cannot alter the answer to the
    // next.
    build([](orch::OrchestratorDeps& d) { d.receiving = BufferState::open; });
    const auto reply = run(command);
    // Only the box's exact refusal counts. A command that fails for another reason, such as an id
    // that does not exist, is treated as let through, just like one that succeeds.
    EXPECT_EQ(!reply && reply.error().to_api_error() == box, records) << tag;
  }
}

TEST_F(DispatchTest, CommandsThatOthersAnswerAreRefusedWithTheirTexts) {
  const auto clip = ClipId::generate();
  // This PC's own device id, which sends the last row below to the local library.
  const auto own_device = pl::PlacementLocation::device(self_);
  struct Case {
    api::Command command;
    api::ApiError want;
  };
  const std::string cloud = "internal error: cloud commands are answered by the cloud link";
  const std::string corvane = "internal error: Corvane commands are answered by the Corvane link";
  const std::string installed = "internal error: installed games are answered off the recorder state";
  const std::string levels = "audio levels are only sent over the local WebSocket";
  const std::string tests = "internal error: audio tests are answered by the audio desk";
  // The three RemovePlacement rows differ only in location, and that decides the answer. A cloud
  // copy is refused as internal and a copy on another device as unavailable. One on this device
  // goes on to the clip lookup, which finds nothing because the clip was never added.
  const Case cases[] = {
      {cmd::ServePlayback{}, err(ErrorCode::internal, cloud)},
      {cmd::PlaybackSignal{}, err(ErrorCode::internal, cloud)},
      {cmd::RelayPlayback{}, err(ErrorCode::internal, cloud)},
      {cmd::StopPlayback{}, err(ErrorCode::internal, cloud)},
      {cmd::UploadDiagnostics{}, err(ErrorCode::internal, cloud)},
      {cmd::LinkCloud{}, err(ErrorCode::internal, cloud)},
      {cmd::UnlinkCloud{}, err(ErrorCode::internal, cloud)},
      {cmd::GetCloudLink{}, err(ErrorCode::internal, cloud)},
      {cmd::SyncCatalog{}, err(ErrorCode::internal, cloud)},
      {cmd::GetCorvaneLink{}, err(ErrorCode::internal, corvane)},
      {cmd::LinkCorvane{}, err(ErrorCode::internal, corvane)},
      {cmd::UnlinkCorvane{}, err(ErrorCode::internal, corvane)},
      {cmd::ListInstalledGames{}, err(ErrorCode::internal, installed)},
      {cmd::AddGame{}, err(ErrorCode::internal, installed)},
      {cmd::RemoveAddedGame{}, err(ErrorCode::internal, installed)},
      {cmd::SubscribeAudioLevels{}, err(ErrorCode::unavailable, levels)},
      {cmd::UnsubscribeAudioLevels{}, err(ErrorCode::unavailable, levels)},
      {cmd::StartAudioTest{}, err(ErrorCode::internal, tests)},
      {cmd::StopAudioTest{}, err(ErrorCode::internal, tests)},
      {cmd::ListAudioPrograms{},
       err(ErrorCode::internal, "internal error: audio programs are answered off the recorder state")},
      {cmd::RemovePlacement{clip, pl::PlacementLocation::cloud()},
       err(ErrorCode::internal, "internal error: cloud placements are removed through the cloud link")},
      {cmd::RemovePlacement{clip, pl::PlacementLocation::device(DeviceId::generate(), VolumeId::generate())},
       err(ErrorCode::unavailable, "copies on other PCs are removed by that PC or through the cloud")},
      {cmd::RemovePlacement{clip, own_device}, err(ErrorCode::not_found, "clip " + clip.to_string() + " does not exist")},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.command), c.want) << c.command.tag();
  // A refused command must leave no event behind for subscribers.
  EXPECT_TRUE(published().empty());
}

TEST_F(DispatchTest, LibraryFailuresAnswerInternalWithTheLibraryText) {
  RawDb raw(db_path());
  // Dropping the table makes the next query on it fail with a real SQLite error, whose text must
  // reach the client behind both prefixes.
  ASSERT_EQ(raw.exec("DROP TABLE jobs"), "");
  EXPECT_EQ(refused(cmd::ListJobs{}), err(ErrorCode::internal, "internal error: database error: no such table: jobs"));
  // A body that throws, or one that never runs, is a failed pool task.
  auto thrown = wait(lib().call([](library::Db&) -> library::LibraryResult<int> { throw std::runtime_error("boom"); }));
  // The exception does not escape from wait(): the library turns it into an error result, which is
  // then mapped the way a command's failure would be.
  ASSERT_FALSE(thrown.has_value());
  const auto panicked = ::ovist_recorder::commands::errors::from_library(thrown.error()).to_api_error();
  EXPECT_EQ(panicked.code, ErrorCode::internal);
  // Start and end are checked apart because the text between them names the task, which the test
  // does not fix.
  EXPECT_TRUE(panicked.message.starts_with("internal error: database task failed: task ")) << panicked.message;
  EXPECT_TRUE(panicked.message.ends_with(" panicked with message \"boom\"")) << panicked.message;
  // After the shutdown a call's body is not run and its task reports as cancelled. This comes last
  // because the library answers nothing useful from here on.
  lib().shutdown();
  const auto failed = refused(cmd::ListSessions{});
  EXPECT_EQ(failed.code, ErrorCode::internal);
  EXPECT_TRUE(failed.message.starts_with("internal error: database task failed: task ")) << failed.message;
  EXPECT_TRUE(failed.message.ends_with(" was cancelled")) << failed.message;
}

TEST_F(DispatchTest, PausingUploadsWakesTheWorkerOnlyWhenTheSwitchMoves) {
  auto& pause = *state().upload_pause;
  // Races the wake against a 20 ms sleep; index 0 means the wake won. The command has already been
  // answered when this waits, so the wake has to be kept until then. Waiting also uses it up, so
  // the next call sees only a newer one.
  auto woken = [&] {
    auto first = wait(ovist_runtime::select(pause.wake.notified(), ovist_runtime::time::sleep(std::chrono::milliseconds(20))));
    return first.index() == 0;
  };
  EXPECT_TRUE(answered(cmd::PauseUploads{}).is<api::bodies::Empty>());
  EXPECT_TRUE(pause.paused.load());
  EXPECT_TRUE(woken());
  EXPECT_TRUE(answered(cmd::PauseUploads{}).is<api::bodies::Empty>());
  // Uploads were already paused, so the repeated command succeeds without waking the worker.
  EXPECT_FALSE(woken());
  EXPECT_TRUE(answered(cmd::ResumeUploads{}).is<api::bodies::Empty>());
  EXPECT_FALSE(pause.paused.load());
  EXPECT_TRUE(woken());
  EXPECT_TRUE(answered(cmd::ResumeUploads{}).is<api::bodies::Empty>());
  EXPECT_FALSE(woken());
}

// These tests start the orchestrator and send commands through its loop, where the tests above run
// them on the state directly.
class DispatchLoopTest : public OrchestratorTest {};

TEST_F(DispatchLoopTest, AFailingDeviceListingAnswersUnavailableWhileTheLoopServesOn) {
  backend_->listing_error = media::MediaError::other("no audio server answered");
  // Held before the start, so the device listing is sure to be unfinished when the status request
  // goes in. If the loop waited for the listing, that request would get no answer, since the
  // release comes only after it.
  backend_->hold_listings();
  start();
  auto pending = send(cmd::GetCaptureDevices{});
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(request(cmd::GetStatus{}).has_value());
  backend_->release_listings();
  // The reply is awaited only after the release; send() handed it back unfinished, and awaiting
  // consumes it.
  auto listed = wait(orch::await_reply(std::move(pending)));
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().to_api_error(), err(ErrorCode::unavailable, "no audio server answered"));
  // The listing error is still set, so a second kind of listing, now without the hold, fails with
  // the same text. The settings request after it shows that the loop survived both failures.
  auto monitors = request(cmd::ListMonitors{});
  ASSERT_FALSE(monitors.has_value());
  EXPECT_EQ(monitors.error().to_api_error(), err(ErrorCode::unavailable, "no audio server answered"));
  EXPECT_TRUE(request(cmd::GetSettings{}).has_value());
}

TEST_F(DispatchLoopTest, ASoundPreviewChecksItsVolume) {
  start();
  const api::ApiError bad{ErrorCode::bad_request, "volume must be within 0.0..=1.0"};
  // NaN is here because its comparisons with 0 and 1 are both false, so a check that only looks
  // for values below or above the range would let it through. 1.0001 sits just past the upper
  // limit.
  for (const float v : {1.0001f, -0.1f, 2.0f, std::numeric_limits<float>::quiet_NaN()}) {
    auto r = request(cmd::PreviewSound{ps::SoundPack::chime, v});
    ASSERT_FALSE(r.has_value()) << v;
    EXPECT_EQ(r.error().to_api_error(), bad) << v;
  }
  // Both ends of the range are accepted, so the limits are inclusive.
  for (const float v : {0.0f, 1.0f}) EXPECT_TRUE(request(cmd::PreviewSound{ps::SoundPack::tape, v}).has_value()) << v;
  EXPECT_TRUE(request(cmd::PreviewSound{ps::SoundPack::none, 0.5f}).has_value());
}

}  // namespace
}  // namespace ovist_recorder::testing
