// The cloud side's commands and requests against the stand-in with a real library: removing the
// cloud copy of a clip, the playback table, the role report and the catalog push.
#include "recorder/cloud/answers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cloud_commands_support.h"
#include "cloud_support.h"
#include "recorder/cloud/link/link_status.h"
#include "recorder/cloud/sync/push.h"
#include "recorder/cloud/sync/role_report.h"
#include "recorder/library/changes.h"
#include "recorder/library/clips.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace cat = ovist_protocol::catalog;
using api::ErrorCode;
using ovist_protocol::PlaybackId;
using ovist_protocol::settings::DeviceRole;
using namespace std::chrono_literals;

class CloudCommands : public CloudTest {
 protected:
  // Every test starts linked; the tests of an unlinked PC drop the link later with
  // `set_link(std::nullopt)`.
  void SetUp() override {
    CloudTest::SetUp();
    make_handle(true);
  }

  cloud::CommandResult run(api::Command command) { return wait(handle_command(handle_, std::move(command))); }
  // An unexpected answer is recorded as a failure and gives a default code with an empty message.
  // The caller's comparison then fails as well, and `error()` is not read on a result that has
  // none.
  std::pair<ErrorCode, std::string> refusal(cloud::CommandResult r) {
    if (r) {
      ADD_FAILURE() << "answered " << r->serialize();
      return {};
    }
    const auto e = r.error().to_api_error();
    return {e.code, e.message};
  }
  std::string meta(const std::string& key) { return one("SELECT value FROM meta WHERE key = '" + key + "'"); }

  // A clip with present copies at `at`.
  pl::Clip clip_at(const std::vector<pl::PlacementLocation>& at) {
    auto clip = make_clip(add_session());
    ok(library::clips::insert_clip(lib(), clip));
    for (const auto& location : at)
      ok(library::clips::set_placement(lib(), clip.id,
                                       pl::MediaPlacement{location, pl::PlacementState::present, 10, std::nullopt,
                                                          UnixMillis{3000}}));
    return clip;
  }
  // A clip that is not in the library gives an empty list, the same as a clip without placements.
  std::vector<pl::PlacementLocation> locations(const ClipId& id) {
    auto row = ok(library::clips::get_clip(lib(), id));
    std::vector<pl::PlacementLocation> out;
    if (row)
      for (const auto& p : row->clip.placements) out.push_back(p.location);
    return out;
  }
  api::Command remove_cloud_copy(const ClipId& id) {
    return api::Command(cmd::RemovePlacement{id, pl::PlacementLocation::cloud()});
  }

  // `n` change rows straight into the table.
  void fill(int n) {
    // Goes past the library with SQL. The recursive query yields 1 to n (3 gives 1, 2, 3), and its
    // first row is there whatever n is, so n must be at least 1. The table numbers `seq` itself
    // and goes on from earlier fills. The JSON stands unescaped between single quotes, so it must
    // not contain one. A failed assertion leaves only this helper; the calling test runs on.
    RawDb raw(db_path());
    const std::string change = ovist_protocol::json::to_json(cat::CatalogChangeKind{cat::ClipPurged{ClipId::generate()}});
    ASSERT_EQ(raw.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
                       ") INSERT INTO changes (at, change) SELECT i, '" + change + "' FROM k"),
              "");
  }
  std::expected<void, api::CommandError> push() { return wait(cloud::push_changes(handle_)); }
  std::vector<std::size_t> push_sizes() {
    std::vector<std::size_t> out;
    for (const auto& p : cloud_.pushes()) out.push_back(p.changes.size());
    return out;
  }
  std::string pending() { return one("SELECT COUNT(*) FROM changes"); }

  // Routes are keyed by their template, braces included, not by the path of one request. The same
  // string sets a fault and finds the recorded requests.
  static constexpr std::string_view kDelete = "DELETE /v1/clips/{clip}/placements/{key}";
  static constexpr std::string_view kPatch = "PATCH /v1/devices/me";
  static constexpr std::string_view kPush = "POST /v1/sync/changes";
};

TEST_F(CloudCommands, RemovingTheCloudCopyAsksTheCloudFirst) {
  // Two copies, so that taking the cloud one away is not refused as removing the last. Events from
  // building the clip are read and dropped before the first command, so that the counts below
  // belong to the commands.
  const auto clip = clip_at({pl::PlacementLocation::device(self_), pl::PlacementLocation::cloud()});
  (void)published();

  cloud_.fault(std::string(kDelete), StandInFault{.reply = StandInResponse::html(502, "<html>Bad Gateway</html>"), .times = 1});
  EXPECT_EQ(refusal(run(remove_cloud_copy(clip.id))),
            std::pair(ErrorCode::unavailable, std::string("Halvane Cloud answered 502 Bad Gateway: Bad Gateway")));
  // The library row goes only after the cloud has agreed. Removing it first would leave a copy in
  // the cloud that the library no longer knows.
  EXPECT_EQ(locations(clip.id).size(), 2u) << "the copy is kept";
  EXPECT_TRUE(published().empty());

  auto removed = run(remove_cloud_copy(clip.id));
  ASSERT_TRUE(removed) << removed.error().text;
  const auto* body = removed->get<api::bodies::Clip>();
  ASSERT_TRUE(body);
  ASSERT_EQ(body->clip.placements.size(), 1u);
  EXPECT_EQ(body->clip.placements[0].location, pl::PlacementLocation::device(self_));
  EXPECT_EQ(locations(clip.id), std::vector<pl::PlacementLocation>{pl::PlacementLocation::device(self_)});
  const auto events = published();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].starts_with(R"({"type":"clipUpdated","clip":{"id":")" + clip.id.to_string())) << events[0];
  // One entry although two DELETE requests went out: the faulted one removed nothing.
  EXPECT_EQ(cloud_.removed_placements(), (std::vector<std::pair<std::string, std::string>>{{clip.id.to_string(), "cloud"}}));
  EXPECT_EQ(cloud_.requests(kDelete).back().header("authorization"), "Bearer " + handle_->link()->token);

  // Now the cloud copy is gone.
  EXPECT_EQ(refusal(run(remove_cloud_copy(clip.id))),
            std::pair(ErrorCode::not_found, fmt::format("clip {} has no copy at cloud", clip.id.to_string())));
}

TEST_F(CloudCommands, TheLastCopyAnUnknownClipAndAnUnlinkedPCAreRefusedBeforeAnyRequest) {
  const auto only = clip_at({pl::PlacementLocation::cloud()});
  // The cloud copy is the only one, so removing it would lose the clip.
  EXPECT_EQ(refusal(run(remove_cloud_copy(only.id))),
            std::pair(ErrorCode::conflict, std::string("this is the last copy of the clip; it can only be moved")));
  const auto unknown = ClipId::generate();
  EXPECT_EQ(refusal(run(remove_cloud_copy(unknown))),
            std::pair(ErrorCode::not_found, fmt::format("clip {} does not exist", unknown.to_string())));
  // This clip exists and has a second copy, so neither of the refusals above applies and the
  // dropped link is the only reason left.
  const auto two = clip_at({pl::PlacementLocation::device(self_), pl::PlacementLocation::cloud()});
  handle_->set_link(std::nullopt);
  EXPECT_EQ(refusal(run(remove_cloud_copy(two.id))),
            std::pair(ErrorCode::unavailable, std::string("this PC is not linked to Halvane Cloud")));
  // Checked once for all three refusals: none of them got as far as the cloud.
  EXPECT_TRUE(cloud_.requests(kDelete).empty());
  EXPECT_EQ(locations(two.id).size(), 2u);
}

TEST_F(CloudCommands, ThePlaybackTablePassesSignalsAndStops) {
  const auto unknown = PlaybackId::generate();
  const auto not_sending = std::pair(ErrorCode::not_found, fmt::format("playback {} is not sending", unknown.to_string()));
  EXPECT_EQ(refusal(run(api::Command(cmd::PlaybackSignal{unknown, "candidate:1"}))), not_sending);
  EXPECT_EQ(refusal(run(api::Command(cmd::RelayPlayback{unknown, 3}))), not_sending);
  // Stopping a playback that is not there succeeds with an empty body, unlike a signal or a relay,
  // so a stop may come late or twice.
  auto stopped = run(api::Command(cmd::StopPlayback{unknown}));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->serialize(), R"({"type":"empty"})");

  auto& table = handle_->playbacks();
  const auto id = PlaybackId::generate();
  // The entry carries the receiving end of the control channel, the stop token and a ticket that
  // tells this insert from later ones of the same id.
  auto entry = table.insert(id);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(table.insert(id)) << "one entry an id; the first stays";
  ASSERT_TRUE(run(api::Command(cmd::PlaybackSignal{id, "candidate:1"})));
  ASSERT_TRUE(run(api::Command(cmd::RelayPlayback{id, 3})));
  // Messages come out in the order the commands ran: the candidate first, then the relay.
  EXPECT_EQ(entry->control.try_recv(), cloud::playback::PlaybackControl(cloud::playback::Candidate{"candidate:1"}));
  EXPECT_EQ(entry->control.try_recv(), cloud::playback::PlaybackControl(cloud::playback::Relay{3}));

  // Removing closes the control channel and leaves the token; stopping cancels it.
  table.remove(id, entry->ticket);
  EXPECT_FALSE(entry->control.try_recv());
  EXPECT_FALSE(entry->stop.is_cancelled());
  auto second = table.insert(id);
  ASSERT_TRUE(second);
  // Stopping also frees the id: the next insert succeeds without a `remove` in between.
  ASSERT_TRUE(run(api::Command(cmd::StopPlayback{id})));
  EXPECT_TRUE(second->stop.is_cancelled());

  // A playback's end takes only its own entry, not a later serve's of the same id.
  auto third = table.insert(id);
  ASSERT_TRUE(third);
  // The second ticket is stale by now, so this removes nothing. Matching on the id alone would cut
  // off the third playback, and the signal below would be refused.
  table.remove(id, second->ticket);
  ASSERT_TRUE(run(api::Command(cmd::PlaybackSignal{id, "candidate:2"})));
  EXPECT_EQ(third->control.try_recv(), cloud::playback::PlaybackControl(cloud::playback::Candidate{"candidate:2"}));
  table.remove(id, third->ticket);
  EXPECT_EQ(refusal(run(api::Command(cmd::RelayPlayback{id, 0}))),
            std::pair(ErrorCode::not_found, fmt::format("playback {} is not sending", id.to_string())));
}

TEST_F(CloudCommands, TheRoleReportSendsCapabilitiesOnceARunAndTheRoleWhenItChanged) {
  ovist_runtime::testing::CapturedLog log("trace");
  ASSERT_TRUE(wait(cloud::report_role(handle_)));
  ASSERT_TRUE(wait(cloud::report_role(handle_)));
  auto patches = cloud_.requests(kPatch);
  // Two reports make one request: once the capabilities are accepted and no role change is marked,
  // there is nothing to send. The body has no `role` key for the same reason.
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].body, R"({"name":null,"capabilities":["playback"]})");
  EXPECT_EQ(cloud_.device(self_)->capabilities, std::vector{ovist_protocol::settings::DeviceCapability::playback});

  // setRole marked the change.
  std::optional<std::string> mark = "1";
  ok(lib().set_meta("cloud_role_dirty", mark));
  // Both steps are needed: the mark in the library says that a role has to be sent, the handle
  // says which one.
  handle_->set_role(DeviceRole::storage_box);
  cloud_.fault(std::string(kPatch), StandInFault{.reply = StandInResponse::empty(500), .times = 1});
  const auto refused = wait(cloud::report_role(handle_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            api::CommandError::unavailable("Halvane Cloud answered 500 Internal Server Error: Internal Server Error"));
  // A refused report keeps the mark, which is what makes the next report try again.
  EXPECT_EQ(meta("cloud_role_dirty"), "1");

  ASSERT_TRUE(wait(cloud::report_role(handle_)));
  patches = cloud_.requests(kPatch);
  // Three requests: the capabilities, the refused role and its retry. The retry leaves the
  // capabilities out, as the first request delivered them.
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[2].body, R"({"name":null,"role":"storageBox"})");
  EXPECT_EQ(meta("cloud_role_dirty"), "<null>");
  EXPECT_EQ(cloud_.device(self_)->role, DeviceRole::storage_box);
  // One line for two attempts: the refused one does not log that the account was told.
  EXPECT_EQ(log.matching({" INFO ovist_recorder::cloud: told the account about this PC's role", "role=storageBox"}).size(), 1u);

  // A reply that is no device record is no report.
  ok(lib().set_meta("cloud_role_dirty", mark));
  cloud_.fault(std::string(kPatch), StandInFault{.reply = StandInResponse::json(200, "{}"), .times = 1});
  EXPECT_EQ(wait(cloud::report_role(handle_)).error().kind, api::CommandErrorKind::unavailable);
  EXPECT_EQ(meta("cloud_role_dirty"), "1");
}

TEST_F(CloudCommands, ARoleChangedWhileTheReportIsOnItsWayStaysMarked) {
  std::optional<std::string> mark = "1";
  ok(lib().set_meta("cloud_role_dirty", mark));
  handle_->set_role(DeviceRole::storage_box);
  // The reply is held until `release()`, which opens a gap between sending the role and hearing
  // that it arrived.
  cloud_.fault(std::string(kPatch), StandInFault{.hold = true, .times = 1});
  auto report = rt_.spawn(cloud::report_role(handle_));
  // The request must be out before the role changes; otherwise the report could read the new role
  // and the test would prove nothing.
  ASSERT_TRUE(cloud_.wait_requests(kPatch, 1, 30s));
  handle_->set_role(DeviceRole::recorder);
  cloud_.release();
  auto done = wait(report.join());
  // The outer value is the joined task, the inner one the report's own result; both must hold.
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(cloud_.requests(kPatch)[0].body, R"({"name":null,"role":"storageBox","capabilities":["playback"]})");
  // The cloud confirmed storageBox, but the handle says recorder by now. Clearing the mark here
  // would leave the account with the old role.
  EXPECT_EQ(meta("cloud_role_dirty"), "1");
  ASSERT_TRUE(wait(cloud::report_role(handle_)));
  EXPECT_EQ(cloud_.requests(kPatch)[1].body, R"({"name":null,"role":"recorder"})");
  EXPECT_EQ(meta("cloud_role_dirty"), "<null>");

  // Unlinked: nothing to report to, whatever the mark says.
  ok(lib().set_meta("cloud_role_dirty", mark));
  handle_->set_link(std::nullopt);
  EXPECT_TRUE(wait(cloud::report_role(handle_)));
  EXPECT_EQ(cloud_.requests(kPatch).size(), 2u);
}

TEST_F(CloudCommands, APushSendsTheLogInPagesAndRemovesWhatTheCloudApplied) {
  // One row more than a page of 500, so the push has to go round twice.
  fill(501);
  ASSERT_TRUE(push());
  EXPECT_EQ(push_sizes(), (std::vector<std::size_t>{500, 1}));
  EXPECT_EQ(pending(), "0");
  const auto first = cloud_.requests(kPush)[0].body;
  EXPECT_TRUE(first.starts_with(R"({"changes":[{"seq":1,"at":1,"change":{"type":"clipPurged","clipId":")")) << first.substr(0, 200);
  EXPECT_EQ(cloud_.requests(kPush)[0].header("authorization"), "Bearer " + handle_->link()->token);
  const auto synced = handle_->last_synced_at();
  ASSERT_TRUE(synced);
  const auto link = wait(cloud::current_link(handle_));
  EXPECT_EQ(link.get<ovist_protocol::status::CloudLink::Linked>()->last_synced_at, synced);

  // 120 rows ending at 820, the cloud applied through 800: 801 to 820 stay.
  fill(319);
  // The first push emptied the log through 501, so the 319 new rows are 502 to 820; trimming
  // through 700 leaves 701 to 820.
  ok(library::changes::trim(lib(), 700));
  cloud_.ack_through(800);
  ASSERT_TRUE(push());
  EXPECT_EQ(push_sizes().back(), 120u);
  EXPECT_EQ(pending(), "20");
  EXPECT_EQ(one("SELECT MIN(seq) FROM changes"), "801");

  // A full page whose acknowledgement removes nothing ends the push instead of sending it again.
  fill(480);
  cloud_.ack_through(0);
  const auto before = cloud_.pushes().size();
  ASSERT_TRUE(push());
  EXPECT_EQ(cloud_.pushes().size(), before + 1);
  EXPECT_EQ(pending(), "500");

  // An acknowledgement beyond the page removes the page only.
  cloud_.ack_through(100'000);
  // Makes 501 rows, so one is still waiting behind the first page when the large acknowledgement
  // arrives.
  fill(1);
  ASSERT_TRUE(push());
  EXPECT_EQ(pending(), "0");
}

TEST_F(CloudCommands, AFailedPushRemovesNothingAndABadRowIsSkipped) {
  ovist_runtime::testing::CapturedLog log("trace");
  fill(3);
  // Status 200 with a body that cannot be read as an acknowledgement counts as a failure; nothing
  // may be trimmed on the strength of the status alone.
  cloud_.fault(std::string(kPush), StandInFault{.reply = StandInResponse::json(200, "{}"), .times = 1});
  const auto refused = push();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, api::CommandErrorKind::unavailable);
  EXPECT_TRUE(refused.error().text.starts_with("Halvane Cloud is unreachable: cannot read the reply: ")) << refused.error().text;
  EXPECT_EQ(pending(), "3");
  EXPECT_FALSE(handle_->last_synced_at());

  cloud_.fault(std::string(kPush), StandInFault{.reply = StandInResponse::empty(503), .times = 1});
  EXPECT_EQ(push().error().text, "Halvane Cloud answered 503 Service Unavailable: Service Unavailable");
  EXPECT_EQ(pending(), "3");

  RawDb raw(db_path());
  // The middle row is spoiled, so there is a good one on either side to show that the page goes on
  // past it.
  ASSERT_EQ(raw.exec("UPDATE changes SET change = '{\"type\":\"nope\"}' WHERE seq = 2"), "");
  ASSERT_TRUE(push());
  const auto pushes = cloud_.pushes();
  ASSERT_EQ(pushes.size(), 1u);
  std::vector<std::uint64_t> sent;
  for (const auto& c : pushes[0].changes) sent.push_back(c.seq);
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 3}));
  // The skipped row leaves the log together with its page, so it is not read and warned about
  // again at each push.
  EXPECT_EQ(pending(), "0");
  EXPECT_EQ(log.matching({" WARN ovist_recorder::cloud: skipping an unreadable catalog change", "seq=2"}).size(), 1u);

  // An empty log is a successful push without a request; unlinked, nothing happens at all.
  ASSERT_TRUE(push());
  EXPECT_EQ(cloud_.pushes().size(), 1u);
  handle_->set_link(std::nullopt);
  fill(2);
  ASSERT_TRUE(push());
  EXPECT_EQ(cloud_.pushes().size(), 1u);
  // The push reports success, yet the rows stay in the log for a time when the PC is linked.
  EXPECT_EQ(pending(), "2");
}

}  // namespace
}  // namespace ovist_recorder::testing
