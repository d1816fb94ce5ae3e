// Copies and moves of a clip's footage between this PC and the cloud, against the stand-in:
// the upload's requests in order and what a move leaves, the download's two requests and its
// checks, and the end of a move whose source is the cloud copy. A real library and volume
// folders; the transfer task's messages are handed to the orchestrator by the test.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "clip_derivatives_support.h"
#include "cloud_stand_in/cloud_stand_in.h"
#include "orchestrator_transfer_support.h"
#include "recorder/checksum.h"
#include "orchestrator_seams.h"
#include "support/captured_log.h"
#include "support/faulty_file_ops.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kSyncPush = "POST /v1/sync/changes";
constexpr std::string_view kPlan = "POST /v1/ingest/clips/{clip}/video/upload";
constexpr std::string_view kVideoComplete = "POST /v1/ingest/clips/{clip}/video/complete";
constexpr std::string_view kStoragePut = "PUT /storage/{object}";
constexpr std::string_view kSetPlan = "POST /v1/ingest/derivatives/upload";
constexpr std::string_view kSetDone = "POST /v1/ingest/derivatives/complete";
constexpr std::string_view kStorageGet = "GET /storage/get/{id}";
constexpr std::string_view kForget = "DELETE /v1/clips/{clip}/placements/{key}";

class CloudTransferTest : public TransferStateTest {
 protected:
  void SetUp() override {
    TransferStateTest::SetUp();
    // The clips made below go into the change log that an upload pushes first.
    record_changes();
    link();
  }

  // Links the state's cloud side to the stand-in.
  void link() {
    // Kept because the tests compare the Authorization header with it; linking again overwrites
    // it.
    token_ = cloud_.add_device(self_);
    std::optional<library::cloud_link::CloudLink> stored = library::cloud_link::CloudLink{cloud_.url(), token_, cloud_.url()};
    // The whole handle is replaced, so calling link() again also restores a link that a test took
    // away with set_link.
    state().cloud_link = cloud::CloudHandle::create(cloud::CloudHandle::Init{
        .lib = lib(),
        .events = events_.sender(),
        .device_id = self_,
        .link = std::move(stored),
        .logs_dir = data_dir() / "logs",
        .sync_clip_list = false,
        .http = nullptr,
        .clock = nullptr,
        .timeouts = cloud::client::Timeouts{std::chrono::milliseconds(10'000), std::chrono::seconds(10)}});
  }

  static std::string video_target(const pl::Clip& c) { return "/v1/ingest/clips/" + c.id.to_string() + "/video"; }
  // The path a download asks for first, before any redirect to storage.
  static std::string video_path(const pl::Clip& c) { return "/v1/clips/" + c.id.to_string() + "/video"; }

  // The clip's two derivative sets, in its derivative folder on volume A.
  void make_derivatives(const pl::Clip& c) { write_clip_derivatives(derivatives::clip_folder(data_dir() / "A", c.id)); }

  // A ready clip whose one copy is in the cloud with `checksum`; no file on this PC.
  pl::Clip cloud_clip(std::uint64_t bytes, std::optional<std::string> checksum) {
    auto c = make_clip(session_);
    c.placements.push_back(
        pl::MediaPlacement{pl::PlacementLocation::cloud(), pl::PlacementState::present, bytes, std::move(checksum), UnixMillis{1}});
    ok(library::clips::insert_clip(lib(), c));
    return c;
  }

  // Sends the command and unwraps the transfer from its answer. Any other answer fails the test
  // but yields an empty transfer, so the caller goes on without a null pointer; ASSERT cannot be
  // used in a function that returns a value.
  pl::Transfer started(api::Command command) {
    auto body = answered(std::move(command));
    const auto* t = body.get<api::bodies::Transfer>();
    EXPECT_NE(t, nullptr);
    return t ? t->transfer : pl::Transfer{};
  }
  // From volume A to the cloud. The default is a move, which removes the source at the end; pass
  // copy to keep it.
  pl::Transfer upload(const pl::Clip& c, pl::TransferKind kind = pl::TransferKind::move) {
    if (kind == pl::TransferKind::move)
      return started(cmd::MovePlacement{{c.id, on(a_), pl::PlacementLocation::cloud(), std::nullopt}});
    return started(cmd::CopyPlacement{{c.id, on(a_), pl::PlacementLocation::cloud(), std::nullopt}});
  }
  // From the cloud to volume B. Here the default is a copy, unlike upload().
  pl::Transfer download(const pl::Clip& c, pl::TransferKind kind = pl::TransferKind::copy) {
    if (kind == pl::TransferKind::move)
      return started(cmd::MovePlacement{{c.id, pl::PlacementLocation::cloud(), on(b_), std::nullopt}});
    return started(cmd::CopyPlacement{{c.id, pl::PlacementLocation::cloud(), on(b_), std::nullopt}});
  }

  // The routes of the upload's requests, in the order they arrived.
  std::vector<std::string> upload_requests() {
    // The plan request of a derivative set is not in the filter, so a set shows up as its storage
    // requests followed by its completion.
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests())
      if (r.route == kSyncPush || r.route == kPlan || r.route == kStoragePut || r.route == kSetDone || r.route == kVideoComplete)
        out.push_back(r.route);
    return out;
  }
  // The clip's placements: key → state.
  std::map<std::string, pl::PlacementState> placements(const ClipId& id) {
    // The map sorts by key, so comparisons do not depend on the order of the placements in the
    // row. A second placement with the same key would not show, as emplace keeps the first.
    std::map<std::string, pl::PlacementState> out;
    for (const auto& p : row(id).clip.placements) out.emplace(p.location.to_key(), p.state);
    return out;
  }
  // "done", or the failure's text.
  std::string outcome(const TransferId& id) {
    // One string for both ends, so a failed comparison prints the reason the transfer gave.
    const auto t = stored(id);
    return t.state.is<pl::TransferDone>() ? "done" : failure_of(t);
  }
  // What the state published of the transfer's progress.
  std::vector<std::uint64_t> progress_of(const std::vector<st::DaemonEvent>& events, const TransferId& id) {
    // Only updates in the running state carry a byte count; the final one is left out, so the last
    // entry is the last progress before the end. The caller passes events it has already taken,
    // and drops older ones by calling published() before the transfer starts.
    std::vector<std::uint64_t> out;
    for (const auto& e : events)
      if (const auto* u = e.get<st::DaemonEventKinds::TransferUpdated>(); u && u->transfer.id == id)
        if (const auto* r = u->transfer.state.get<pl::TransferRunning>()) out.push_back(r->bytes_done);
    return out;
  }

  CloudStandIn cloud_;
  std::string token_;  // the device's, of the last link
  // Starts at info because the line about a skipped derivative is logged at that level.
  ovist_runtime::testing::CapturedLog log_{"info"};
};

TEST_F(CloudTransferTest, AMoveToTheCloudPushesPlansSendsPartsThenDerivativesThenCompletes) {
  const auto clip = footage_clip(1000);
  make_derivatives(clip);
  // No checksum in the library: the file is hashed.
  auto c = row(clip.id).clip;
  // Only the row changes here; the file keeps its 1000 bytes.
  c.placements[0].checksum.reset();
  ok(library::clips::set_placement(lib(), clip.id, c.placements[0]));
  // Path and content are read before the upload, because the move deletes the file and its entry
  // in the row.
  const auto file = *row(clip.id).file;
  const auto content = slurp(file);
  const auto sha = checksum::sha256_hex(content);
  // Two parts for a small file: the second goes with an empty body and still has its ETag.
  cloud_.plan_target(video_target(clip), CloudStandIn::PlanKind::multipart, 2);

  const auto transfer = upload(clip);
  finish_transfers();

  // The first five storage requests in a row are two video parts and three filmstrip files. The
  // filmstrip set is completed before the peaks file is sent, and the video's completion comes
  // last of all.
  const std::string push(kSyncPush), plan(kPlan), storage(kStoragePut), set(kSetDone), complete(kVideoComplete);
  // The video's two parts, the filmstrip's three files, the peaks file, the completion.
  EXPECT_EQ(upload_requests(),
            (std::vector<std::string>{push, plan, storage, storage, storage, storage, storage, set, storage, set, complete}));
  ASSERT_FALSE(cloud_.pushes().empty());
  // The first push must already name the clip, since the plan request that follows it is about
  // that clip.
  EXPECT_NE(ovist_protocol::json::to_json(cloud_.pushes().front()).find(clip.id.to_string()), std::string::npos);
  EXPECT_EQ(cloud_.requests(kPlan).at(0).body,
            R"({"size":1000,"sha256":")" + sha + R"(","partMd5":[")" +
                checksum::part_md5s_of(content, checksum::kUploadPartSize).at(0) + R"("]})");
  EXPECT_EQ(cloud_.requests(kPlan).at(0).header("authorization"), std::optional<std::string>("Bearer " + token_));
  const auto stored = cloud_.object(video_target(clip));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes, content);
  // One ETag for each part, the empty one included.
  EXPECT_EQ(stored->etags.size(), 2u);
  EXPECT_EQ(cloud_.derivative_sets().size(), 2u);

  // The cloud copy is present with the file's checksum; this PC's copy and file are gone.
  const auto after = row(clip.id);
  // A move leaves a single placement: the cloud's is present and volume A's is gone from the row,
  // not merely marked.
  ASSERT_EQ(after.clip.placements.size(), 1u);
  const auto& copy = after.clip.placements[0];
  EXPECT_EQ(copy.location, pl::PlacementLocation::cloud());
  EXPECT_EQ(copy.state, pl::PlacementState::present);
  EXPECT_EQ(copy.bytes, 1000u);
  EXPECT_EQ(copy.checksum, std::optional<std::string>(sha));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(outcome(transfer.id), "done");
}

TEST_F(CloudTransferTest, AKnownChecksumIsSentAsItStandsAndAStoredPlanReportsAllBytesAtOnce) {
  const auto clip = footage_clip(1000);
  // The library's checksum of the copy, not the file's: only a hash of the file would differ.
  const std::string known(64, 'c');
  auto c = row(clip.id).clip;
  c.placements[0].checksum = known;
  ok(library::clips::set_placement(lib(), clip.id, c.placements[0]));
  // With a stored plan there is nothing to send: no storage request follows, but the completion is
  // still required.
  cloud_.plan_target(video_target(clip), CloudStandIn::PlanKind::stored);
  (void)published();

  const auto transfer = upload(clip, pl::TransferKind::copy);
  finish_transfers();

  EXPECT_NE(cloud_.requests(kPlan).at(0).body.find(R"("sha256":")" + known + "\""), std::string::npos);
  EXPECT_TRUE(cloud_.requests(kStoragePut).empty());
  EXPECT_EQ(cloud_.requests(kVideoComplete).size(), 1u);
  // No parts means no steps in between: one update, already at 1000 of 1000 bytes.
  EXPECT_EQ(progress_of(published(), transfer.id), (std::vector<std::uint64_t>{1000}));
  // A copy keeps this PC's copy beside the cloud's.
  EXPECT_EQ(placements(clip.id), (std::map<std::string, pl::PlacementState>{
                                     {on(a_).to_key(), pl::PlacementState::present},
                                     {"cloud", pl::PlacementState::present}}));
  const auto after = row(clip.id);
  const auto* cloud_copy = pl::find_placement(after.clip, pl::PlacementLocation::cloud());
  ASSERT_NE(cloud_copy, nullptr);
  // The cloud copy takes over the checksum that was sent, here the library's.
  EXPECT_EQ(cloud_copy->checksum, std::optional<std::string>(known));
  EXPECT_EQ(outcome(transfer.id), "done");
}

TEST_F(CloudTransferTest, APartReplyWithoutETagFailsTheMoveWithoutCompletion) {
  const auto clip = footage_clip(1000);
  const auto file = *row(clip.id).file;
  cloud_.plan_target(video_target(clip), CloudStandIn::PlanKind::multipart, 2);
  // Only one storage reply lacks its ETag. The status is still 200, so the missing header alone
  // has to stop the upload.
  cloud_.fault(std::string(kStoragePut), StandInFault{.no_etag = true, .times = 1});

  const auto transfer = upload(clip);
  finish_transfers();

  EXPECT_EQ(failure_of(stored(transfer.id)), "cloud storage answered 200 OK: storage answered a part without an ETag");
  // Without a completion the cloud has no finished copy, so the move must keep the source: the
  // placement and the file on volume A stay.
  EXPECT_TRUE(cloud_.requests(kVideoComplete).empty());
  EXPECT_EQ(placements(clip.id), (std::map<std::string, pl::PlacementState>{
                                     {on(a_).to_key(), pl::PlacementState::present}}));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(CloudTransferTest, ARefusedDerivativeIsLoggedAndSkippedButAnUnavailableCloudFailsTheUpload) {
  struct Case {
    unsigned status;
    std::string failure;  // empty: the transfer is done
  };
  // The same request gets the same error body in both cases and only the status differs. 403
  // concerns the derivative alone and the video goes on; 503 ends the whole transfer.
  const std::vector<Case> cases{
      {403, ""},
      {503, "Halvane Cloud answered 503 Service Unavailable: try later"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status);
    const auto clip = footage_clip(1000);
    make_derivatives(clip);
    const auto completions = cloud_.requests(kVideoComplete).size();
    cloud_.fault(std::string(kSetPlan), StandInFault{.reply = StandInResponse::api_error(k.status, "unavailable", "try later")});

    const auto transfer = upload(clip, pl::TransferKind::copy);
    finish_transfers();
    // The fault answers every set request until it is cleared, which is why the 403 case sees both
    // sets refused.
    cloud_.clear_faults();

    // The log also runs through both cases; the clip's id keeps the first case's two lines out of
    // the second case's result.
    const auto skipped = log_.matching({"INFO", "the cloud makes this clip derivative itself", clip.id.to_string()});
    if (k.failure.empty()) {
      EXPECT_EQ(outcome(transfer.id), "done");
      EXPECT_EQ(cloud_.requests(kVideoComplete).size(), completions + 1);
      // Both sets were offered and refused, each logged with the cloud's answer.
      ASSERT_EQ(skipped.size(), 2u);
      EXPECT_NE(skipped[0].find("Halvane Cloud answered 403 Forbidden: try later"), std::string::npos) << skipped[0];
    } else {
      EXPECT_EQ(failure_of(stored(transfer.id)), k.failure);
      // The upload stops at the first set, so the video is never completed and the clip gets no
      // cloud placement, although its own bytes were already sent.
      EXPECT_EQ(cloud_.requests(kVideoComplete).size(), completions);
      EXPECT_TRUE(skipped.empty());
      EXPECT_FALSE(placements(clip.id).contains("cloud"));
    }
  }
}

TEST_F(CloudTransferTest, ACopyFromTheCloudFollowsTheRedirectWithoutTheTokenAndBecomesTheClipsFile) {
  // 2,097,159 bytes: two MiB and seven more, so the body does not end on a round size.
  const auto bytes = footage_bytes((2u << 20) + 7, 3);
  const auto sha = checksum::sha256_hex(bytes);
  const auto clip = cloud_clip(bytes.size(), sha);
  cloud_.add_download(video_path(clip), {bytes, true, {}});
  (void)published();

  const auto transfer = download(clip);
  finish_transfers();

  const auto asked = cloud_.requests("GET " + video_path(clip));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("authorization"), std::optional<std::string>("Bearer " + token_));
  const auto fetched = cloud_.requests(kStorageGet);
  ASSERT_EQ(fetched.size(), 1u);
  // The token belongs to the API. The second request goes to storage and must not carry it.
  EXPECT_FALSE(fetched[0].header("authorization"));

  // The name holds the clip's and the transfer's id, so two transfers of one clip do not write to
  // the same file.
  const auto file = data_dir() / "B" / "clips" / orch::transfers::transfer_file_name(clip.id, transfer.id, "mp4");
  const auto after = row(clip.id);
  EXPECT_EQ(after.file, std::optional<fs::path>(file));
  EXPECT_EQ(slurp(file), bytes);
  EXPECT_EQ(placements(clip.id), (std::map<std::string, pl::PlacementState>{
                                     {"cloud", pl::PlacementState::present},
                                     {on(b_).to_key(), pl::PlacementState::present}}));
  const auto* local = pl::find_placement(after.clip, on(b_));
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->checksum, std::optional<std::string>(sha));
  EXPECT_EQ(local->bytes, bytes.size());
  // The part file became the clip's file by a rename, so none is left beside it.
  EXPECT_TRUE(part_names(data_dir() / "B").empty());
  EXPECT_EQ(outcome(transfer.id), "done");
  // Progress went out while the body came, ending with every byte.
  const auto progress = progress_of(published(), transfer.id);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), bytes.size());
  // Only a move asks the cloud to drop its copy.
  EXPECT_TRUE(cloud_.removed_placements().empty());
}

TEST_F(CloudTransferTest, ADownloadThatFailsItsChecksLeavesNoPartFileAndNoCopyingPlacement) {
  const auto bytes = footage_bytes(300'000, 5);
  const auto sha = checksum::sha256_hex(bytes);
  struct Case {
    std::string name;
    std::optional<std::string> cloud_checksum;  // the cloud copy's, in the library
    std::optional<std::optional<std::string>> header;
    bool redirect;
    std::string failure;
  };
  // Two separate checks, told apart by their texts. The first three cases have the right checksum
  // in the library, so only the header can fail them. The last two have a wrong one there, and a
  // matching header does not make up for it.
  const std::vector<Case> cases{
      {"a wrong header", sha, std::string(64, 'a'), false, "downloaded media does not match its checksum"},
      {"a wrong header behind the redirect", sha, std::string(64, 'a'), true,
       "downloaded media does not match its checksum"},
      {"an upper-case header", sha, [&] {
         // The digits are those of the right checksum; only their case differs, so the header is
         // compared exactly. The cast is needed because toupper is undefined for negative char
         // values.
         auto upper = sha;
         for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return std::optional<std::string>(upper);
       }(), false, "downloaded media does not match its checksum"},
      {"another checksum on the cloud copy", std::string(64, 'b'), std::optional<std::string>(), false,
       "the downloaded file does not match the cloud copy's checksum"},
      {"another checksum on the cloud copy, the header right", std::string(64, 'b'), {}, true,
       "the downloaded file does not match the cloud copy's checksum"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new clip for each case, so no case starts with a local copy or a file left by the one
    // before.
    const auto clip = cloud_clip(bytes.size(), k.cloud_checksum);
    cloud_.add_download(video_path(clip), {bytes, k.redirect, k.header});

    const auto transfer = download(clip);
    finish_transfers();

    EXPECT_EQ(failure_of(stored(transfer.id)), k.failure);
    EXPECT_TRUE(part_names(data_dir() / "B").empty());
    // No file of any name may remain, so a body that failed its check was never given its final
    // name.
    EXPECT_TRUE(files_below(data_dir() / "B" / "clips").empty());
    EXPECT_EQ(placements(clip.id),
              (std::map<std::string, pl::PlacementState>{{"cloud", pl::PlacementState::present}}));
    EXPECT_FALSE(row(clip.id).file);
  }
}

TEST_F(CloudTransferTest, ADownloadWithoutHeaderOrKnownChecksumIsTakenAsWritten) {
  const auto bytes = footage_bytes(5000, 9);
  const auto clip = cloud_clip(bytes.size(), std::nullopt);
  // No header, and the clip has no checksum either: nothing is left to compare the bytes with.
  cloud_.add_download(video_path(clip), {bytes, false, std::optional<std::string>()});

  const auto transfer = download(clip);
  finish_transfers();

  EXPECT_EQ(outcome(transfer.id), "done");
  const auto after = row(clip.id);
  const auto* local = pl::find_placement(after.clip, on(b_));
  ASSERT_NE(local, nullptr);
  // The hash of the received bytes becomes the local copy's checksum, so the clip has one from now
  // on.
  EXPECT_EQ(local->checksum, std::optional<std::string>(checksum::sha256_hex(bytes)));
}

TEST_F(CloudTransferTest, ARefusedOrCutDownloadFailsWithTheCloudsTextAndLeavesNoPartFile) {
  const auto bytes = footage_bytes(400'000, 2);
  struct Case {
    std::string name;
    StandInFault fault;
    std::string failure_start;
  };
  // The refusal has a fixed text. For the cut, 100,000 of 400,000 bytes arrive, and only the start
  // of the text is compared because the rest describes the broken connection.
  const std::vector<Case> cases{
      {"refused", StandInFault{.reply = StandInResponse::api_error(404, "notFound", "no such clip")},
       "Halvane Cloud answered 404 Not Found: no such clip"},
      {"cut short", StandInFault{.cut_after = 100'000}, "Halvane Cloud is unreachable: "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto clip = cloud_clip(bytes.size(), checksum::sha256_hex(bytes));
    cloud_.add_download(video_path(clip), {bytes, false, {}});
    // The fault is tied to this clip's path, so it does not reach the next case and need not be
    // cleared.
    cloud_.fault("GET " + video_path(clip), k.fault);

    const auto transfer = download(clip);
    finish_transfers();

    const auto failure = failure_of(stored(transfer.id));
    EXPECT_TRUE(failure.starts_with(k.failure_start)) << failure;
    EXPECT_TRUE(part_names(data_dir() / "B").empty());
    EXPECT_EQ(placements(clip.id),
              (std::map<std::string, pl::PlacementState>{{"cloud", pl::PlacementState::present}}));
  }
}

TEST_F(CloudTransferTest, ABodyPastTheCloudCopysSizeFailsTheDownloadAndLeavesNoPartFile) {
  // The cloud lists 100,000 bytes and sends more, from the API or from its storage.
  const auto bytes = footage_bytes(300'000, 4);
  for (const bool redirect : {false, true}) {
    SCOPED_TRACE(redirect ? "from storage" : "from the API");
    // 100,000 bytes listed against 300,000 sent. With neither checksum nor header, only the size
    // can stop this download.
    const auto clip = cloud_clip(100'000, std::nullopt);
    cloud_.add_download(video_path(clip), {bytes, redirect, std::optional<std::string>()});

    const auto transfer = download(clip);
    finish_transfers();

    EXPECT_EQ(failure_of(stored(transfer.id)),
              "Halvane Cloud is unreachable: the download runs past the cloud copy's size of 100000 bytes");
    EXPECT_TRUE(part_names(data_dir() / "B").empty());
    EXPECT_TRUE(files_below(data_dir() / "B" / "clips").empty());
    EXPECT_EQ(placements(clip.id),
              (std::map<std::string, pl::PlacementState>{{"cloud", pl::PlacementState::present}}));
    EXPECT_FALSE(row(clip.id).file);
  }
}

// With no size from the cloud or the transfer, the body may take the room on the target's drive
// above the free space kept for recording, and no more: one that fits becomes the clip's file,
// one that runs past fails with what it ran into and leaves nothing behind, also when the drive
// itself would still have held it.
TEST_F(CloudTransferTest, ADownloadOfNoKnownSizeStopsAtTheRoomAboveTheReserve) {
  state().config.min_free_bytes = 40'000;
  // The free space is a fixed reading that a finished download does not lower, so each case has
  // the same room: 140,000 - 40,000 = 100,000 bytes.
  disk_->set_free(data_dir() / "B", 140'000);
  struct Case {
    std::size_t bytes;
    std::string outcome;
  };
  const auto clips = data_dir() / "B" / "clips";
  const auto past = "Halvane Cloud is unreachable: the download has no known size and runs past the 100000 bytes free on " +
                    clips.string();
  // 60,000 fits. 120,000 would still fit on the drive with its 140,000 free, but would eat into
  // the reserve, so it fails like 300,000, which fits neither way.
  const std::vector<Case> cases{{60'000, "done"}, {120'000, past}, {300'000, past}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.bytes);
    const auto body = footage_bytes(k.bytes, 7);
    // A listed size of 0 counts as unknown, not as an empty file; otherwise the first byte would
    // already run past it.
    const auto clip = cloud_clip(0, std::nullopt);
    cloud_.add_download(video_path(clip), {body, false, std::optional<std::string>()});

    const auto transfer = download(clip);
    finish_transfers();

    EXPECT_EQ(outcome(transfer.id), k.outcome);
    EXPECT_TRUE(part_names(data_dir() / "B").empty());
    if (k.outcome == "done") {
      // ASSERT, because the next line dereferences the file.
      ASSERT_TRUE(row(clip.id).file);
      EXPECT_EQ(slurp(*row(clip.id).file), body);
    } else {
      EXPECT_FALSE(row(clip.id).file);
      EXPECT_EQ(placements(clip.id), (std::map<std::string, pl::PlacementState>{{"cloud", pl::PlacementState::present}}));
    }
  }
}

TEST(UnknownSizeLimit, IsTheDrivesRoomAboveTheReserveBelowTheCeilingElseTheCeiling) {
  using orch::transfers::kUnknownSizeCeiling;
  using orch::transfers::unknown_size_limit;
  const fs::path folder = "/media/games/clips";
  struct Case {
    std::optional<std::uint64_t> free;
    std::uint64_t reserve;
    std::uint64_t bytes;
  };
  // The limit is free minus reserve, held between 0 and the ceiling. 7,000 - 2,000 gives 5,000;
  // 1,000 - 2,000 gives 0 where unsigned arithmetic would wrap to a huge number. Ceiling + 10 - 11
  // is one below the ceiling and stays as it is, while four times the ceiling is cut down to it.
  // An unknown free space also gives the ceiling.
  for (const auto& k : {Case{5'000, 0, 5'000}, Case{7'000, 2'000, 5'000}, Case{2'000, 2'000, 0}, Case{1'000, 2'000, 0},
                        Case{kUnknownSizeCeiling - 1, 0, kUnknownSizeCeiling - 1},
                        Case{kUnknownSizeCeiling + 10, 11, kUnknownSizeCeiling - 1},
                        Case{kUnknownSizeCeiling, 0, kUnknownSizeCeiling},
                        Case{kUnknownSizeCeiling * 4, 2'000, kUnknownSizeCeiling},
                        Case{std::nullopt, 2'000, kUnknownSizeCeiling}})
    EXPECT_EQ(unknown_size_limit(k.free, k.reserve, folder).bytes, k.bytes) << k.free.value_or(0) << " " << k.reserve;
  // The text names what set the limit: the drive's room with its folder here, the ceiling of 256
  // GiB below, where the free space is unknown.
  EXPECT_EQ(unknown_size_limit(7'000, 2'000, folder).refusal,
            "the download has no known size and runs past the 5000 bytes free on /media/games/clips");
  EXPECT_EQ(unknown_size_limit(std::nullopt, 2'000, folder).refusal,
            "the download has no known size and runs past 274877906944 bytes, the most taken without one");
}

TEST_F(CloudTransferTest, APartFileThatCannotBeWrittenSyncedOrRenamedFailsTheDownloadAndIsRemoved) {
  namespace ft = ovist_runtime::files::testing;
  const auto bytes = footage_bytes(600'000, 6);
  struct Case {
    ft::Op op;
    int nth;
    bool names_the_part;  // the text is "i/o on {part}: {}", else the system's alone
  };
  // The number says which call of that operation fails. The second write is chosen so that the
  // part file already holds bytes when the error comes; sync and rename fail after the whole body
  // is written.
  const std::vector<Case> cases{{ft::Op::create_new, 1, true}, {ft::Op::write, 2, true}, {ft::Op::sync, 1, true},
                                {ft::Op::rename, 1, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(ft::op_name(k.op));
    const auto clip = cloud_clip(bytes.size(), checksum::sha256_hex(bytes));
    cloud_.add_download(video_path(clip), {bytes, false, {}});
    // Counted from here: the download's own calls.
    state().files = std::make_shared<ft::FaultyFileOps>(k.op, k.nth);

    const auto transfer = download(clip);
    finish_transfers();

    // The part file has the same two ids in its name as the finished file, with another extension.
    const auto part = data_dir() / "B" / "clips" / orch::transfers::transfer_file_name(clip.id, transfer.id, "part");
    // Error 5 is EIO, as the system words it.
    const std::string system = "Input/output error (os error 5)";
    EXPECT_EQ(failure_of(stored(transfer.id)), k.names_the_part ? fmt::format("i/o on {}: {}", part.string(), system) : system);
    EXPECT_TRUE(part_names(data_dir() / "B").empty());
    EXPECT_TRUE(files_below(data_dir() / "B" / "clips").empty());
    EXPECT_EQ(placements(clip.id),
              (std::map<std::string, pl::PlacementState>{{"cloud", pl::PlacementState::present}}));
  }
}

TEST_F(CloudTransferTest, ACancelledDownloadLeavesNoPartFile) {
  // The body comes in 4096-byte pieces every 20 ms: 49 pieces, so about a second in which to
  // cancel.
  const auto bytes = footage_bytes(200'000, 8);
  const auto clip = cloud_clip(bytes.size(), checksum::sha256_hex(bytes));
  cloud_.add_download(video_path(clip), {bytes, false, {}});
  // The body comes slowly, so the part file exists when the cancel comes.
  cloud_.fault("GET " + video_path(clip), StandInFault{.trickle = 4096, .trickle_every = 20ms});

  const auto transfer = download(clip);
  // Waits with pump because the orchestrator's messages are handled by the test itself; the cancel
  // must not come before there is a part file to remove.
  ASSERT_TRUE(pump([&] { return !part_names(data_dir() / "B").empty(); }));
  auto cancelled = answered(cmd::CancelTransfer{transfer.id});
  ASSERT_TRUE(cancelled.is<api::bodies::Transfer>());
  // The answer to the command already says cancelled; the transfer's task need not have ended by
  // then.
  EXPECT_TRUE(cancelled.get<api::bodies::Transfer>()->transfer.state.is<pl::TransferCancelled>());
  // Polled, since the file goes away when the cancelled task winds down, some time after the
  // answer.
  EXPECT_TRUE(eventually_holds([&] { return part_names(data_dir() / "B").empty(); }));
  EXPECT_TRUE(files_below(data_dir() / "B" / "clips").empty());
  EXPECT_EQ(placements(clip.id), (std::map<std::string, pl::PlacementState>{{"cloud", pl::PlacementState::present}}));
  EXPECT_FALSE(row(clip.id).file);
}

TEST_F(CloudTransferTest, AMoveFromTheCloudAsksTheCloudToForgetItsCopy) {
  const auto bytes = footage_bytes(70'000, 4);
  const auto sha = checksum::sha256_hex(bytes);
  struct Case {
    std::string name;
    std::optional<StandInFault> forget_fault;
    // Takes the link away while the download is under way, so the copy arrives but nobody can be
    // asked to forget the cloud's.
    bool unlink_before_the_end;
    std::string failure;  // empty: done
  };
  const std::vector<Case> cases{
      {"the cloud forgets it", std::nullopt, false, ""},
      {"the cloud fails", StandInFault{.reply = StandInResponse::api_error(503, "unavailable", "busy")}, false,
       "copied, but removing the source failed: Halvane Cloud answered 503 Service Unavailable: busy"},
      {"the link is gone", std::nullopt, true, "this PC is no longer linked"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts linked, whatever the one before did to the link.
    link();
    const auto clip = cloud_clip(bytes.size(), sha);
    cloud_.add_download(video_path(clip), {bytes, false, {}});
    // Drops the previous case's fault before this case sets its own.
    cloud_.clear_faults();
    if (k.forget_fault) cloud_.fault(std::string(kForget), *k.forget_fault);
    const auto forgotten = cloud_.requests(kForget).size();
    // Holds the reply back until release(), which fixes the order: request received, link removed,
    // body sent.
    if (k.unlink_before_the_end) cloud_.fault("GET " + video_path(clip), StandInFault{.hold = true});

    const auto transfer = download(clip, pl::TransferKind::move);
    if (k.unlink_before_the_end) {
      // The request has to be there before the link goes. Without a link the download could not
      // have been asked for, and the case would test the start of the move, not its end.
      ASSERT_TRUE(cloud_.wait_requests("GET " + video_path(clip), 1, 30s));
      state().cloud_link->set_link(std::nullopt);
      cloud_.release();
    }
    finish_transfers();

    const auto asked = cloud_.requests(kForget);
    const auto here = on(b_).to_key();
    if (k.failure.empty()) {
      EXPECT_EQ(outcome(transfer.id), "done");
      ASSERT_EQ(asked.size(), forgotten + 1);
      // The cloud copy is named by its placement key, the same "cloud" that the clip's row uses.
      EXPECT_EQ(asked.back().path, "/v1/clips/" + clip.id.to_string() + "/placements/cloud");
      EXPECT_EQ(placements(clip.id),
                (std::map<std::string, pl::PlacementState>{{here, pl::PlacementState::present}}));
    } else {
      EXPECT_EQ(failure_of(stored(transfer.id)), k.failure);
      // A busy cloud was asked once and refused; without a link no request is made at all.
      EXPECT_EQ(asked.size(), forgotten + (k.unlink_before_the_end ? 0 : 1));
      // Both copies stay: the new one is whole, the cloud's was not removed.
      EXPECT_EQ(placements(clip.id), (std::map<std::string, pl::PlacementState>{
                                         {"cloud", pl::PlacementState::present}, {here, pl::PlacementState::present}}));
    }
    const auto file = row(clip.id).file;
    ASSERT_TRUE(file);
    // Holds for all three cases: a move that fails at its last step still leaves a complete local
    // file.
    EXPECT_EQ(slurp(*file), bytes);
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
