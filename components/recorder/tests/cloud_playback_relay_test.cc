// The relay sender against the stand-in: which failures are tried again, 500 ms apart on the
// cloud side's clock, which stop the playback, which fail it and with what reason, and the one
// failure report of the session's end.
#include "recorder/cloud/playback/relay.h"

#include <gtest/gtest.h>

#include "playback_support.h"
#include "recorder/cloud/playback/session.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace cp = cloud::playback;
using ovist_protocol::PlaybackId;
using namespace std::chrono_literals;

// No handle is made in a `SetUp` here. Each test calls `make_handle` with its own clock, because
// one needs pauses that pass by themselves and the other a pause that lasts until it is cancelled.
class PlaybackRelay : public PlaybackTest {
 protected:
  // Two small pieces with their files, hashed.
  std::vector<cp::LocalPiece> pieces(std::size_t n = 2) {
    std::vector<cp::LocalPiece> out;
    for (std::size_t i = 0; i < n; ++i) {
      // The counter keeps file names apart between calls, so a file removed in one case is never
      // one that a later case sends.
      const auto file = data_dir() / "pieces" / fmt::format("p{}-{}.mp4", ++made_, i);
      // Both length and seed depend on the index: the pieces are 1,000 and 1,001 bytes long and
      // have different hashes, so they cannot be mistaken for each other.
      const auto bytes = pattern_bytes(1000 + i, static_cast<unsigned>(i));
      write_file(file, bytes);
      out.push_back(cp::LocalPiece{ps::PlaybackPiece{static_cast<std::uint32_t>(i), ovist_protocol::MediaTime{0},
                                                     ovist_protocol::MediaTime{1}, bytes.size(),
                                                     checksum::sha256_hex(bytes), false},
                                   file});
    }
    return out;
  }
  // A session without a direct peer over `list`, run to its end.
  void run_session(const PlaybackId& id, std::vector<cp::LocalPiece> list) {
    // The session runs under a registered entry: its stop source, control channel and ticket all
    // come from this insert, which yields nothing if the id is already in the table.
    auto entry = handle_->playbacks().insert(id);
    ASSERT_TRUE(entry);
    cp::PlaybackSession s{.client = *cloud::cloud_client(*handle_),
                          .pieces = std::move(list),
                          .work_folder = std::nullopt,
                          .direct = std::nullopt,
                          .direct_wait = 30s,
                          .cloud = handle_,
                          .stop = entry->stop,
                          .control = std::move(entry->control),
                          .playback_id = id,
                          .ticket = entry->ticket};
    // Waits for the whole session, so the failure report and the log lines are complete when the
    // caller looks at them.
    wait(cp::session(std::move(s)));
  }
  std::vector<std::string> fail_bodies(const PlaybackId& id) {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests(kFail))
      if (r.params.at("playback") == id.to_string()) out.push_back(r.body);
    return out;
  }
  // Counts requests for an upload plan, not the PUTs of the bytes. Each attempt at a piece begins
  // with one, so this is the number of attempts over all pieces.
  std::size_t uploads(const PlaybackId& id) {
    std::size_t n = 0;
    for (const auto& r : cloud_.requests(kUpload)) n += r.params.at("playback") == id.to_string();
    return n;
  }
  int made_ = 0;
};

TEST_F(PlaybackRelay, FailuresAreTriedAgainStopTheRelayOrFailItAsTheirKindSays) {
  const auto stored_503 = StandInResponse::api_error(503, "unavailable", "busy");
  struct Case {
    std::string name;
    std::function<void(CloudStandIn&)> script;
    bool file_gone = false;
    std::size_t uploads = 0;
    std::vector<std::string> fails;
    std::vector<std::vector<std::string>> logs;  // each line's parts, in order
    std::size_t pauses = 0;                      // 500 ms sleeps
    bool relayed = false;                        // every piece reached the cloud
  };
  const std::string retry = "WARN ovist_recorder::cloud::playback::transport: sending a playback piece failed; trying again";
  // The space at the end matters: the retry line continues with a semicolon after "failed", so
  // this text cannot match it.
  const std::string gave_up = "WARN ovist_recorder::cloud::playback::transport: sending a playback piece failed ";
  // In the first row 3 + 1 means three attempts for piece 0 (503, 503, 200) and one for piece 1,
  // with a 500 ms pause after each of the two failures.
  const std::vector<Case> cases{
      {"503, 503, 200",
       [&](CloudStandIn& c) { c.fault(std::string(kUpload), StandInFault{.reply = stored_503, .times = 2}); },
       false, 3 + 1, {},
       {{retry, "seq=0", "attempt=1", "Halvane Cloud answered 503 Service Unavailable: busy"}, {retry, "seq=0", "attempt=2"}}, 2, true},
      {"401 gives up at once",
       [&](CloudStandIn& c) {
         // A 401 is not tried again: one attempt, no pause, piece 1 never begun, and one failure
         // report with `sendFailed`.
         c.fault(std::string(kUpload), StandInFault{.reply = StandInResponse::api_error(401, "unauthorized", "no"), .times = 1});
       },
       false, 1, {R"({"reason":"sendFailed"})"}, {{gave_up, "seq=0", "Halvane Cloud answered 401 Unauthorized: no"}}, 0},
      {"404 at the third attempt, each attempt failing at another request",
       [&](CloudStandIn& c) {
         // The three faults are met one after another: attempt 1 fails at the plan, attempt 2 gets
         // a plan and fails at storage, attempt 3 gets as far as the completion. Every attempt
         // asks for a new plan, hence three uploads. The closing 404 counts as a stop, so no
         // failure is reported.
         c.fault(std::string(kUpload), StandInFault{.reply = stored_503, .times = 1});
         c.fault(std::string(kPut), StandInFault{.reply = StandInResponse::storage_error(503, "SlowDown", "Reduce"), .times = 1});
         c.fault(std::string(kComplete), StandInFault{.reply = StandInResponse::api_error(404, "notFound", "gone"), .times = 1});
       },
       false, 3, {},
       {{retry, "attempt=1"}, {retry, "attempt=2", "cloud storage answered 503 Service Unavailable: SlowDown: Reduce"},
        {"INFO ovist_recorder::cloud::playback::transport: the cloud stopped the playback", "Halvane Cloud answered 404 Not Found: gone"}},
       2},
      {"a part without an ETag is tried again",
       [](CloudStandIn& c) {
         // Only a multipart completion needs the ETags, so the plan kind is forced. Piece 0 takes
         // two attempts and piece 1 one, which makes the three uploads.
         c.plan(CloudStandIn::PlanKind::multipart);
         c.fault(std::string(kPut), StandInFault{.no_etag = true, .times = 1});
       },
       false, 3, {}, {{retry, "attempt=1", "storage answered a part without an ETag"}}, 1, true},
      {"the piece's file is gone", [](CloudStandIn&) {}, true, 0, {R"({"reason":"notOnPc"})"},
       {{gave_up, "seq=0", "i/o on "}}, 0},
      {"the failure report is refused",
       [&](CloudStandIn& c) {
         c.fault(std::string(kUpload), StandInFault{.reply = StandInResponse::api_error(403, "forbidden", "no"), .times = 1});
         // The failure report itself gets a 500. It is sent once and only warned about, so `fails`
         // still has a single entry and there is no pause.
         c.fault(std::string(kFail), StandInFault{.reply = StandInResponse::api_error(500, "internal", "oops"), .times = 1});
       },
       false, 1, {R"({"reason":"sendFailed"})"},
       {{gave_up}, {"WARN ovist_recorder::cloud::playback: telling the cloud a playback failed did not work",
                    "Halvane Cloud answered 500 Internal Server Error: oops"}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ovist_runtime::testing::CapturedLog log;
    // With `true` the sleeps end by themselves and are recorded, so the pauses can be checked
    // without waiting for them.
    auto clock = std::make_shared<ManualClock>(true);
    make_handle(true, {}, clock);
    cloud_.clear_faults();
    cloud_.plan(CloudStandIn::PlanKind::automatic);
    c.script(cloud_);
    auto list = pieces();
    // Removed after the piece was hashed: the plan is still good and only the reading fails,
    // before any upload is asked for.
    if (c.file_gone) std::filesystem::remove(list[0].file);
    const auto id = PlaybackId::generate();
    run_session(id, list);

    EXPECT_EQ(uploads(id), c.uploads);
    EXPECT_EQ(fail_bodies(id), c.fails);
    std::vector<std::string> lines;
    for (const auto& l : log.lines())
      if (l.find(id.to_string()) != std::string::npos) lines.push_back(l);
    // An assertion, not an expectation, because the loop below uses the same index for both lists.
    ASSERT_EQ(lines.size(), c.logs.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
      for (const auto& part : c.logs[i]) EXPECT_NE(lines[i].find(part), std::string::npos) << lines[i] << " lacks " << part;
    // The vector is a count and a value: 2 pauses give {500ms, 500ms}, and 0 gives an empty list.
    EXPECT_EQ(clock->sleeps(), std::vector<ManualClock::duration>(c.pauses, 500ms));
    // Pieces go in order, so the last one being stored shows that the relay got through the list,
    // and its absence that the relay ended early.
    EXPECT_EQ(cloud_.object(piece_target(id, 1)).has_value(), c.relayed);
  }
}

TEST_F(PlaybackRelay, APositionPastTheEndRelaysNothingAndAStopInThePauseReturnsAtOnce) {
  // With `false` the retry pause does not end by itself, which leaves the relay asleep until the
  // stop arrives.
  auto clock = std::make_shared<ManualClock>(false);
  make_handle(true, {}, clock);
  const auto list = pieces();
  ovist_runtime::CancellationSource stop;
  cp::RelayJob job{*cloud::cloud_client(*handle_), handle_->pacer(), list, stop.token(), PlaybackId::generate(), clock,
                   &handle_->blocking()};
  // The list has two pieces, so 2 is just past its end and 7 far beyond it. Both return without a
  // failure and without a request.
  for (std::uint32_t from : {2u, 7u}) EXPECT_EQ(wait(cp::relay_pieces(job, from)), std::nullopt);
  EXPECT_TRUE(cloud_.requests(kUpload).empty());

  // Only one fault is set, so a second attempt would succeed and show up as another upload
  // request.
  cloud_.fault(std::string(kUpload), StandInFault{.reply = StandInResponse::api_error(503, "unavailable", "busy"), .times = 1});
  auto relaying = ovist_runtime::spawn(rt_.executor(), cp::relay_pieces(job, 0));
  // The stop must fall into the pause. Cancelling before the relay sleeps would test a stop during
  // the request instead.
  ASSERT_TRUE(clock->wait_sleepers(1));
  stop.cancel();
  const auto ended = wait(relaying.join());
  ASSERT_TRUE(ended);
  // No value means no failure: a stopped relay gives its caller nothing to report.
  EXPECT_EQ(*ended, std::nullopt);
  EXPECT_EQ(cloud_.requests(kUpload).size(), 1u) << "no second attempt";
  EXPECT_EQ(clock->sleeps(), std::vector<ManualClock::duration>{500ms});
}

}  // namespace
}  // namespace ovist_recorder::testing
