// The upload worker against the stand-in cloud: a clip's road (catalog push, plan, parts,
// derivative sets, completion, the cloud copy), refusals and failures sorted into retries,
// plan-limit pauses and network waits, how many uploads run at once, and the pacing of their
// bodies to the upload cap. The worker's clocks are moved by hand except where the rate is
// measured.
#include <gtest/gtest.h>

#include "cloud_upload_support.h"
#include "recorder/checksum.h"
#include "recorder/derivatives/folders.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kClipPlan = "POST /v1/ingest/clips/{clip}/video/upload";
constexpr std::string_view kClipComplete = "POST /v1/ingest/clips/{clip}/video/complete";
constexpr std::string_view kClipPut = "PUT /storage/{object}";
constexpr std::string_view kPush = "POST /v1/sync/changes";
constexpr std::string_view kSets = "POST /v1/ingest/derivatives/complete";

std::string video(const pl::Clip& c) { return "/v1/ingest/clips/" + c.id.to_string() + "/video"; }

class UploadWorker : public UploadTest {
 protected:
  // The clip's filmstrip (index, storyboard, one sheet) and one peaks file.
  void make_derivatives(const pl::Clip& c) { write_clip_derivatives(derivatives::clip_folder(root(), c.id)); }
  std::string clip_row(const pl::Clip& c, const std::string& columns) {
    return q("SELECT " + columns + " FROM upload_clips WHERE clip_id = '" + c.id.to_string() + "'");
  }
  // Moves both clocks and lets the worker see the time.
  void advance(std::chrono::milliseconds d) { clock_->advance(d); }
};

TEST_F(UploadWorker, AnEmptyQueuePublishesTheIdleStatusOnce) {
  linked();
  start_worker();
  ASSERT_TRUE(upload_event(R"("type":"idle")"));
  for (int i = 0; i < 3; ++i) handle_->uploads()->wake();
  // A clip queued after the wake-ups is seen only after the passes they started.
  cloud_.fault(std::string(kClipPlan), StandInFault{.hold = true});
  const auto c = queued_clip(10);
  handle_->uploads()->wake();
  ASSERT_TRUE(upload_event(R"("type":"uploading")"));
  const auto events = upload_events();
  const std::string idle =
      R"({"type":"uploadsChanged","uploads":{"state":{"type":"idle"},"queuedBytes":0,"bytesPerSecond":0,)"
      R"("capKbps":null,"sessions":[],"clips":[]}})";
  EXPECT_EQ(events.front(), idle);
  // (A pass that read the queue just before the clip came and its summary just after may show
  // the clip beside the idle state; that is another status.)
  EXPECT_EQ(std::count(events.begin(), events.end(), idle), 1);
  cloud_.release();
  (void)c;
}

TEST_F(UploadWorker, AClipGoesUpPushPlanPartsDerivativesCompletion) {
  linked();
  record_changes();
  const auto c = queued_clip(1000);
  make_derivatives(c);
  // Two parts for a small file: the second goes with an empty body and still has its ETag.
  cloud_.plan_target(video(c), CloudStandIn::PlanKind::multipart, 2);
  start_worker();
  ASSERT_TRUE(cloud_.wait_requests(kClipComplete, 1, 30s));
  ASSERT_TRUE(eventually([&] { return clip_row(c, "1") == "<null>"; }));

  std::vector<std::string> order;
  for (const auto& r : cloud_.requests())
    if (r.route == kPush || r.route == kClipPlan || r.route == kClipPut || r.route == kSets || r.route == kClipComplete)
      order.push_back(r.route);
  // The video's two parts, the filmstrip's three files, the peaks file.
  const std::string push(kPush), storage(kClipPut), set(kSets);
  EXPECT_EQ(order, (std::vector<std::string>{push, std::string(kClipPlan), storage, storage, storage, storage, storage, set,
                                             storage, set, std::string(kClipComplete)}));
  ASSERT_FALSE(cloud_.pushes().empty());
  EXPECT_NE(ovist_protocol::json::to_json(cloud_.pushes().front()).find(c.id.to_string()), std::string::npos);

  const auto content = bytes(1000);
  const auto sha = checksum::sha256_hex(content);
  const auto plan = cloud_.requests(kClipPlan).at(0);
  EXPECT_EQ(plan.body, R"({"size":1000,"sha256":")" + sha + R"(","partMd5":[")" +
                           checksum::part_md5s_of(content, checksum::kUploadPartSize).at(0) + R"("]})");
  const auto stored = cloud_.object(video(c));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes, content);
  ASSERT_EQ(stored->etags.size(), 2u);
  EXPECT_EQ(stored->etags[0].front(), '"');
  EXPECT_EQ(stored->etags[1], "\"d41d8cd98f00b204e9800998ecf8427e\"");  // the MD5 of no bytes

  const auto sets = cloud_.derivative_sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].set, R"({"type":"clipFilmstrip","clipId":")" + c.id.to_string() + R"(","videoSha256":")" + sha + R"("})");
  EXPECT_EQ(sets[0].files.size(), 3u);
  EXPECT_EQ(sets[1].set, R"({"type":"clipPeaks","clipId":")" + c.id.to_string() + R"(","videoSha256":")" + sha + R"("})");

  // The cloud copy, with the file's bytes and SHA-256, is what clients see.
  const auto row = ok(library::clips::get_clip(lib(), c.id));
  ASSERT_TRUE(row);
  const auto* copy = [&]() -> const pl::MediaPlacement* {
    for (const auto& p : row->clip.placements)
      if (p.location.is<pl::CloudLocation>()) return &p;
    return nullptr;
  }();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->state, pl::PlacementState::present);
  EXPECT_EQ(copy->bytes, 1000u);
  EXPECT_EQ(copy->checksum, std::optional<std::string>(sha));
  ASSERT_TRUE(eventually([&] { return !orchestrator_.notices().empty(); }));
  const auto notices = orchestrator_.notices();
  const auto* uploaded = std::get_if<FakeOrchestrator::Notice::ClipUploaded>(&notices.at(0).value);
  ASSERT_NE(uploaded, nullptr);
  EXPECT_EQ(uploaded->sha256, sha);
  EXPECT_GE(orchestrator_.questions(), 1u);
}

TEST_F(UploadWorker, ProgressThatCameWithinTheSecondIsPublishedOnceTheSecondHasPassed) {
  linked();
  const auto c = queued_clip(1000);
  // The plan waits until the start has been announced; the body is then taken whole and its
  // answer held, so the progress stops at 1,000 bytes.
  cloud_.fault(std::string(kClipPlan), StandInFault{.hold = true, .times = 1});
  cloud_.fault(std::string(kClipPut), StandInFault{.hold = true, .times = 1});
  start_worker();
  ASSERT_TRUE(upload_event(R"("clips":[{"clipId":")" + c.id.to_string() + R"(","bytes":1000,"uploadedBytes":0}])"));
  ASSERT_TRUE(cloud_.wait_requests(kClipPlan, 1, 30s));
  cloud_.release();
  ASSERT_TRUE(cloud_.wait_requests(kClipPut, 1, 30s));

  // 200 ms after that announcement a pass sees the progress: it is kept, not yet announced.
  const std::string sent = R"("uploadedBytes":1000)";
  advance(200ms);
  ASSERT_TRUE(eventually([&] {
    handle_->uploads()->wake();
    return ovist_protocol::json::to_json(handle_->uploads()->status()).find(sent) != std::string::npos;
  }));
  const auto before = upload_events();
  EXPECT_TRUE(std::none_of(before.begin(), before.end(), [&](const std::string& e) { return e.find(sent) != std::string::npos; }));
  // Nothing moves any more; once the second has passed, clients see the progress.
  advance(800ms);
  ASSERT_TRUE(upload_event(sent, 10s));
  cloud_.release();
}

TEST_F(UploadWorker, AStoredPlanSendsNoBytesAndOneCompletion) {
  linked();
  const auto c = queued_clip(500);
  cloud_.plan_target(video(c), CloudStandIn::PlanKind::stored);
  start_worker();
  ASSERT_TRUE(eventually([&] { return clip_row(c, "1") == "<null>"; }));
  EXPECT_EQ(cloud_.requests(kClipPut).size(), 0u);
  EXPECT_EQ(cloud_.requests(kClipComplete).size(), 1u);
}

TEST_F(UploadWorker, ARefusedClipIsMarkedFailedAndNotRetried) {
  linked();
  const auto c = queued_clip(100);
  cloud_.fault(std::string(kClipPlan),
               StandInFault{.reply = StandInResponse::api_error(413, "badRequest", "the clip is too large")});
  start_worker();
  ASSERT_TRUE(eventually([&] { return clip_row(c, "COALESCE(failed, '-')") != "-"; }));
  EXPECT_EQ(clip_row(c, "failed || ' ' || attempts"),
            "Halvane Cloud answered 413 Payload Too Large: the clip is too large 0");
  EXPECT_EQ(log_.matching({"WARN", "the cloud refused a clip", c.id.to_string()}).size(), 1u);
  advance(600s);
  handle_->uploads()->wake();
  EXPECT_FALSE(cloud_.wait_requests(kClipPlan, 2, 300ms));
}

TEST_F(UploadWorker, AClipWhoseFileLeftThisPcIsMarkedFailedAndSaidSo) {
  linked();
  const auto c = queued_clip(100);
  fs::remove(clip_file(c));
  start_worker();
  ASSERT_TRUE(eventually([&] { return clip_row(c, "COALESCE(failed, '-')") != "-"; }));
  EXPECT_EQ(clip_row(c, "failed || ' ' || attempts"), "the clip's file left this PC 0");
  EXPECT_EQ(log_.matching({"WARN", "the clip's file left this PC", "clip_id=" + c.id.to_string()}).size(), 1u);
  EXPECT_TRUE(cloud_.requests(kClipPlan).empty());
  ASSERT_TRUE(upload_event(R"("type":"idle")"));
}

TEST_F(UploadWorker, AStorageLimitPausesUntilTheRetrySucceeds) {
  linked();
  const auto c = queued_clip(100);
  cloud_.fault(std::string(kClipPlan),
               StandInFault{.reply = StandInResponse::json(
                                402, R"({"code":"planLimit","message":"the storage is full",)"
                                     R"("limit":{"type":"storageFull","used":900,"limit":500}})"),
                            .times = 1});
  start_worker();
  ASSERT_TRUE(upload_event(
      R"("state":{"type":"paused","reason":{"type":"planLimit","limit":{"type":"storageFull","used":900,"limit":500}}})"));
  EXPECT_EQ(clip_row(c, "attempts || ' ' || retry_at"), "1 " + std::to_string(kWallStart + 1000));
  EXPECT_EQ(log_.matching({"WARN", "upload failed; retrying", "attempts=1"}).size(), 1u);
  advance(1s);
  ASSERT_TRUE(eventually([&] { return clip_row(c, "1") == "<null>"; }));
  ASSERT_TRUE(upload_event(R"("type":"idle")"));
}

TEST_F(UploadWorker, AFailedUploadWaitsTwoToTheAttemptsAtMostFiveMinutes) {
  linked();
  struct Case {
    int recorded;
    std::int64_t wait_ms;
  };
  for (const auto& k : {Case{4, 16'000}, Case{20, 300'000}}) {
    const auto c = queued_clip(100);
    ASSERT_EQ(RawDb(db_path()).exec("UPDATE upload_clips SET attempts = " + std::to_string(k.recorded)), "");
    cloud_.fault(std::string(kClipPlan), StandInFault{.reply = StandInResponse::api_error(500, "internal", "boom"), .times = 1});
    const auto at = wall().value;
    start_worker();
    ASSERT_TRUE(eventually([&] { return clip_row(c, "attempts") == std::to_string(k.recorded + 1); }));
    EXPECT_EQ(clip_row(c, "retry_at || ' ' || last_error"),
              std::to_string(at + k.wait_ms) + " Halvane Cloud answered 500 Internal Server Error: boom");
    EXPECT_EQ(log_.matching({"WARN", "upload failed; retrying", "item=Clip(" + c.id.to_string() + ")",
                             "attempts=" + std::to_string(k.recorded + 1)})
                  .size(),
              1u);
    stop_worker();
    ASSERT_EQ(RawDb(db_path()).exec("DELETE FROM upload_clips"), "");
  }
}

TEST_F(UploadWorker, AnUnreachableCloudHoldsUploadsBackUntilAGatewayConnects) {
  linked();
  const auto c = queued_clip(100);
  cloud_.fault(std::string(kClipPlan), StandInFault{.reply = StandInResponse::api_error(503, "unavailable", "down"), .times = 2});
  start_worker();
  ASSERT_TRUE(upload_event(R"("reason":{"type":"offline","retryAt":)" + std::to_string(kWallStart + 2000) + "}"));
  EXPECT_EQ(log_.matching({"cloud unreachable; uploads wait", "retry_in=2s"}).size(), 1u);
  EXPECT_EQ(clip_row(c, "attempts"), "0");
  // Before the deadline nothing starts; at it the clip goes again, meets the cloud down again and
  // waits twice as long.
  advance(2s);
  ASSERT_TRUE(eventually([&] { return log_.matching({"cloud unreachable; uploads wait", "retry_in=4s"}).size() == 1; }));
  EXPECT_EQ(cloud_.requests(kClipPlan).size(), 2u);
  // A gateway connection ends the wait without the clock moving.
  handle_->uploads()->cloud_connected();
  ASSERT_TRUE(eventually([&] { return clip_row(c, "1") == "<null>"; }));
  EXPECT_EQ(clip_row(c, "1"), "<null>");
}

TEST_F(UploadWorker, ThreeRunAtOnceOneWhileCapturingNoneWhileAlsoServingAPlayback) {
  linked();
  for (int i = 0; i < 4; ++i) queued_clip(100);
  cloud_.fault(std::string(kClipPlan), StandInFault{.hold = true});
  auto& control = *handle_->uploads();
  control.set_capturing(true);
  control.playback_started();
  start_worker();
  ASSERT_TRUE(upload_event(R"("type":"uploading")"));
  EXPECT_FALSE(cloud_.wait_requests(kClipPlan, 1, 300ms));
  control.playback_ended();
  ASSERT_TRUE(cloud_.wait_requests(kClipPlan, 1, 30s));
  EXPECT_FALSE(cloud_.wait_requests(kClipPlan, 2, 300ms));
  control.set_capturing(false);
  ASSERT_TRUE(cloud_.wait_requests(kClipPlan, 3, 30s));
  EXPECT_FALSE(cloud_.wait_requests(kClipPlan, 4, 300ms));
  cloud_.clear_faults();
  cloud_.release();
  ASSERT_TRUE(eventually([&] { return q("SELECT COUNT(*) FROM upload_clips") == "0"; }));
}

class PacedUploads : public UploadTest {};

TEST_F(PacedUploads, TwoUploadsShareTheCapAndTheStatusShowsIt) {
  make_handle(true, {}, nullptr);
  handle_->uploads()->set_cap(400);
  queued_clip(100'000);
  queued_clip(100'000);
  start_worker();
  ASSERT_TRUE(upload_event(R"("capKbps":400)"));
  ASSERT_TRUE(eventually([&] { return q("SELECT COUNT(*) FROM upload_clips") == "0"; }, 60s));

  const auto puts = cloud_.requests(kClipPut);
  ASSERT_EQ(puts.size(), 2u);
  // Every read of both bodies on one time line, after the first quarter second.
  auto first = std::min(puts[0].timeline.front().first, puts[1].timeline.front().first);
  const auto from = first + 250ms;
  std::vector<std::pair<StandInClock::time_point, std::uint64_t>> reads;
  for (const auto& p : puts) {
    std::uint64_t before = 0;
    for (const auto& [at, total] : p.timeline) {
      reads.emplace_back(at, total - before);
      before = total;
    }
  }
  std::sort(reads.begin(), reads.end());
  std::uint64_t after = 0;
  for (const auto& [at, n] : reads)
    if (at > from) after += n;
  const double seconds = std::chrono::duration<double>(reads.back().first - from).count();
  const double rate = static_cast<double>(after) / seconds;
  EXPECT_NEAR(rate, 50'000.0, 7'500.0) << after << " bytes in " << seconds << " s";
  // The two bodies were read at the same time, not one after the other.
  EXPECT_LT(std::max(puts[0].arrived, puts[1].arrived), std::min(puts[0].finished, puts[1].finished));

  handle_->uploads()->set_cap(std::nullopt);
  ASSERT_TRUE(upload_event(R"("capKbps":null)"));
}

}  // namespace
}  // namespace ovist_recorder::testing
